#pragma once

#include <QList>
#include <QString>

// Camera access from the video devices present: the status numbers of the
// designed platform (2 denied, 3 authorized).
namespace VideoDevices {

// errno of opening each device found (0 for one that opened).
QList<int> openResults(const QString& devDir);
// Denied only when devices exist and every one refuses this user; no device
// at all is not a refusal (the camera itself reports it missing).
int statusFor(const QList<int>& openResults);

} // namespace VideoDevices
