#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

// Takes one still image of a global rectangle of the desktop.
class ICaptureBackend
{
public:
    // A capture's limit: one that has no answer by then has failed.
    static constexpr int DefaultTimeoutMs = 10000;

    virtual ~ICaptureBackend() = default;

    // This backend's limit, which the whole capture keeps to.
    virtual int timeoutMs() const { return DefaultTimeoutMs; }

    // globalRect is in global logical coordinates (those of QScreen::geometry()).
    // Returns a null image on failure and writes the error code to *error.
    virtual QImage captureRegion(const QRect& globalRect, QString* error) = 0;

    // Every rectangle at once, results in the same order (errors too, empty
    // where the image came). A backend that cannot overlap its captures takes
    // them one after the other.
    virtual QList<QImage> captureRegions(const QList<QRect>& globalRects, QStringList* errors)
    {
        QList<QImage> images;
        errors->clear();
        for (const QRect& rect : globalRects) {
            QString error;
            images.append(captureRegion(rect, &error));
            errors->append(error);
        }
        return images;
    }
};
