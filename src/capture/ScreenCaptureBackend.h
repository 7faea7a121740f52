#pragma once

#include "capture/ICaptureBackend.h"

// Captures the desktop through the X server: an image of the root window,
// read on a worker thread over Qt's own X connection, while the caller waits
// in a nested event loop for at most timeoutMs. Several rectangles are read
// by as many workers at once, within one wait. While the program holds the
// server (X11ServerGrab) the caller waits without an event loop, and no
// longer than the grab.
class ScreenCaptureBackend : public ICaptureBackend
{
public:
    // How the pixels travel from the server. SharedMemory: the server writes
    // them into memory this process maps (MIT-SHM), falling back to the
    // socket where the server has no MIT-SHM or refuses the segment.
    // Socket: always the plain request.
    enum class Transfer { SharedMemory, Socket };

    // timeoutMs other than the default is for tests that need a short wait.
    explicit ScreenCaptureBackend(int timeoutMs = DefaultTimeoutMs, Transfer transfer = Transfer::SharedMemory);

    int timeoutMs() const override { return m_timeoutMs; }
    QImage captureRegion(const QRect& globalRect, QString* error) override;
    QList<QImage> captureRegions(const QList<QRect>& globalRects, QStringList* errors) override;

private:
    int m_timeoutMs;
    Transfer m_transfer;
};
