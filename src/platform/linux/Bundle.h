#pragma once

#include <QString>

// The application folder (the executable lives in its bin/): the same folder
// the configuration reads its Info.plist from.
namespace Bundle {

QString path();
// Points path() elsewhere (tests); empty restores the real folder.
void setPathOverride(const QString& path);

} // namespace Bundle
