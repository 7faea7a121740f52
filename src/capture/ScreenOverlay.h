#pragma once

#include "platform/linux/X11Monitors.h"

#include <QPointer>
#include <QScreen>
#include <QRect>
#include <QWidget>

class QPainter;
class RegionPicker;

// One monitor's window of the region picker. It covers exactly that monitor,
// where the server shows it, and paints there in the screen's own device pixels, so every screen keeps its
// own scale factor: the frozen frames pixel for pixel, dimmed, and the
// picker's selection. Mouse and key input goes to the picker in the desktop's
// device pixels.
class ScreenOverlay : public QWidget
{
    Q_OBJECT

public:
    ScreenOverlay(RegionPicker* picker, const X11Monitors::Monitor& monitor, QWidget* parent = nullptr);

    QScreen* overlayScreen() const { return m_monitor.screen; }
    const QString& monitorName() const { return m_monitor.name; }
    // This monitor in the desktop's device pixels (root-window pixels).
    QRect deviceRect() const { return m_monitor.native; }
    // Dims where the frames lie what the mapped window shows, in the X
    // server: while nothing else has drawn since the frames were read, the
    // overlay is seen at once, without sending its pixels. The paint that
    // follows writes the same pixels.
    void dimInServer();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QPoint devicePoint(const QMouseEvent* event) const;
    void drawFreeze(QPainter& painter, const QRect& clip) const;
    // The window's buffer made resident, when it is an image.
    QImage* residentBuffer();

    RegionPicker* m_picker;
    const X11Monitors::Monitor m_monitor;
    bool m_snapping = false;
    // The window buffer last made resident.
    const uchar* m_populated = nullptr;
};
