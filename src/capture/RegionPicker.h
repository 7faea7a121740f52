#pragma once

#include "capture/CaptureFreezeFrame.h"
#include "capture/ScreenOverlay.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include <memory>
#include <vector>

// The region pick over every monitor: the frozen frames, one shared selection
// and its rules (minimum size, Escape, yielding input to a message box). Its
// own window is the first monitor's overlay and it keeps one more overlay for
// every other monitor, shown, pinned and hidden with it. Selections are in the
// desktop's device pixels, the space the frames and the cropping share. It
// never takes the keyboard focus; Escape reaches it through the platform's
// capture Escape handler.
class RegionPicker : public ScreenOverlay
{
    Q_OBJECT

public:
    // One window for each of Qt's screens.
    explicit RegionPicker(const QList<CaptureFreezeFrame>& frames, QWidget* parent = nullptr);
    // One window for each monitor, where it is given.
    RegionPicker(const QList<CaptureFreezeFrame>& frames, const QList<X11Monitors::Monitor>& monitors,
                 QWidget* parent = nullptr);
    ~RegionPicker() override;

    // A message box over the picker gets the keyboard and the mouse until
    // resumeInput().
    void yieldInput();
    void resumeInput();

    // The rectangle cut out of the frozen frames (what the user saw).
    QImage croppedFreeze(const QRect& deviceRect) const;

    // Every window of the picker, this one first.
    QList<ScreenOverlay*> overlays() const;
    // ScreenOverlay::dimInServer on every window.
    void dimAllInServer();

signals:
    // The chosen rectangle in the desktop's device pixels, normalised; both
    // the press and the release point lie inside it.
    void regionPicked(QRect screenRect);
    void cancelled();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class ScreenOverlay;

    // Input from the overlays, in the desktop's device pixels.
    void pressAt(ScreenOverlay* overlay, const QPoint& device, const QPointF& local);
    void moveTo(const QPoint& device);
    void releaseAt(const QPoint& device);
    void cancelByEscapeKey();

    const QList<CaptureFreezeFrame>& frozenFrames() const { return frames; }
    QRect selection() const { return rubber; }

    void syncRubber(const QPoint& nowDevice);
    void updateOverlays();
    void releaseGrab(const char* logLine);
    void installEscapeMonitor();

    QList<CaptureFreezeFrame> frames;
    std::vector<std::unique_ptr<ScreenOverlay>> others;
    QPoint originDevice;
    QRect rubber;
    int minimumPixels = 4;
    bool dragging = false;
};
