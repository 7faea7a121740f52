#pragma once

#include <QImage>
#include <QRect>
#include <QString>

// Takes one still image of a global rectangle of the desktop.
class ICaptureBackend
{
public:
    virtual ~ICaptureBackend() = default;

    // globalRect is in global logical coordinates (those of QScreen::geometry()).
    // Returns a null image on failure and writes the error code to *error.
    virtual QImage captureRegion(const QRect& globalRect, QString* error) = 0;
};
