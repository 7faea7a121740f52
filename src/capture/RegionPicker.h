#pragma once

#include "capture/CaptureFreezeFrame.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QPainter;

// A frameless overlay over every screen that shows the frozen screens dimmed
// and lets the user drag a rectangle. It never takes the keyboard focus;
// Escape reaches it through the platform's capture Escape handler.
class RegionPicker : public QWidget
{
    Q_OBJECT

public:
    explicit RegionPicker(const QList<CaptureFreezeFrame>& frames, QWidget* parent = nullptr);

    // A message box over the picker gets the keyboard and the mouse until
    // resumeInput().
    void yieldInput();
    void resumeInput();

    // The rectangle cut out of the frozen frames (what the user saw).
    QImage croppedFreeze(const QRect& globalRect) const;

signals:
    void regionPicked(QRect screenRect);
    void cancelled();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRect screenUnion() const;
    void syncRubberFromGlobal(const QPoint& nowGlobal);
    void drawFreeze(QPainter& painter, const QRect& clip) const;
    void installEscapeMonitor();

    QList<CaptureFreezeFrame> frames;
    QPoint originGlobal;
    QRect rubber;
    bool dragging = false;
    bool snapping = false;
};
