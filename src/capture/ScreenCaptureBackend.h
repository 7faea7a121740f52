#pragma once

#include "capture/ICaptureBackend.h"

// Captures the desktop through the X server: an image of the root window,
// read on a worker thread over Qt's own X connection, while the caller waits
// in a nested event loop for at most timeoutMs.
class ScreenCaptureBackend : public ICaptureBackend
{
public:
    static constexpr int DefaultTimeoutMs = 10000;

    // timeoutMs other than the default is for tests that need a short wait.
    explicit ScreenCaptureBackend(int timeoutMs = DefaultTimeoutMs);

    QImage captureRegion(const QRect& globalRect, QString* error) override;

private:
    int m_timeoutMs;
};
