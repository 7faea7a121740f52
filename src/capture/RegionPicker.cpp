#include "capture/RegionPicker.h"

#include "capture/RoundAway.h"
#include "platform/mac/MacPermissions.h"

#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace {

QPoint roundedGlobal(const QMouseEvent* event)
{
    const QPointF p = event->globalPosition();
    return {Capture::roundAway(p.x()), Capture::roundAway(p.y())};
}

// Both points lie inside the result: QRect's corners are inclusive.
QRect spanned(const QPoint& a, const QPoint& b)
{
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

} // namespace

RegionPicker::RegionPicker(const QList<CaptureFreezeFrame>& frames, QWidget* parent)
    : QWidget(parent)
    , frames(frames)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAttribute(Qt::WA_MacAlwaysShowToolWindow, true);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setGeometry(screenUnion());

    qInfo() << "RegionPicker: overlay geometry" << geometry() << " screens=" << QGuiApplication::screens().size()
            << " frames=" << this->frames.size()
            << " alwaysShowTool=" << testAttribute(Qt::WA_MacAlwaysShowToolWindow)
            << " showWithoutActivating=" << testAttribute(Qt::WA_ShowWithoutActivating)
            << " noFocus=" << windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)
            << " quitOnClose=" << testAttribute(Qt::WA_QuitOnClose);
    for (int i = 0; i < this->frames.size(); ++i) {
        const CaptureFreezeFrame& f = this->frames.at(i);
        qInfo() << "RegionPicker: freeze frame" << i << "geo=" << f.geometry << "image=" << f.image.size()
                << "null=" << f.image.isNull();
    }
}

QRect RegionPicker::screenUnion() const
{
    QRect all;
    for (QScreen* screen : QGuiApplication::screens())
        all = all.united(screen->geometry());
    return all;
}

void RegionPicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    installEscapeMonitor();
    MacPermissions::pinCaptureOverlay(this);
    qInfo() << "RegionPicker: showEvent visible=" << isVisible() << " geo=" << geometry()
            << " active=" << isActiveWindow();
}

void RegionPicker::installEscapeMonitor()
{
    QPointer<RegionPicker> self(this);
    MacPermissions::setCaptureEscapeHandler([self] {
        if (self && self->isVisible()) {
            qInfo() << "RegionPicker: cancelled by Escape monitor";
            self->hide();
            emit self->cancelled();
        } else {
            qInfo() << "RegionPicker: Escape monitor skip gone/hidden";
        }
    });
    qInfo() << "RegionPicker: Escape monitor installed visible=" << isVisible();
}

void RegionPicker::hideEvent(QHideEvent* event)
{
    MacPermissions::clearCaptureEscapeHandler();
    if (QWidget::mouseGrabber() == this) {
        releaseMouse();
        qInfo() << "RegionPicker: hideEvent releaseMouse";
    }
    QWidget::hideEvent(event);
    qInfo() << "RegionPicker: hideEvent";
}

void RegionPicker::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (snapping) {
        qInfo() << "RegionPicker: moveEvent skip snap old=" << event->oldPos() << " pos=" << event->pos();
        return;
    }
    const QRect all = screenUnion();
    if (geometry() != all) {
        qWarning() << "RegionPicker: window moved old=" << event->oldPos() << " pos=" << event->pos()
                   << " geo=" << geometry() << " snap=" << all;
        snapping = true;
        setGeometry(all);
        snapping = false;
    } else {
        qInfo() << "RegionPicker: moveEvent already locked geo=" << geometry();
    }
}

void RegionPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    drawFreeze(painter, QRect());
    painter.fillRect(rect(), QColor(0, 0, 0, 90));
    if (!rubber.isNull()) {
        drawFreeze(painter, rubber);
        painter.setPen(QPen(QBrush(Qt::white), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        // A 1-pixel pen strokes one pixel beyond a QRect's right and bottom.
        painter.drawRect(QRect(rubber.topLeft(), QPoint(rubber.right() - 1, rubber.bottom() - 1)));
    }
}

void RegionPicker::drawFreeze(QPainter& painter, const QRect& clip) const
{
    painter.save();
    if (!clip.isNull())
        painter.setClipRect(clip, Qt::IntersectClip);
    for (const CaptureFreezeFrame& frame : frames) {
        if (frame.image.isNull() || frame.geometry.isEmpty()) {
            qWarning() << "RegionPicker: drawFreeze skip empty geo=" << frame.geometry << "null=" << frame.image.isNull();
            continue;
        }
        const QPoint topLeft = mapFromGlobal(frame.geometry.topLeft());
        painter.drawImage(QRectF(topLeft, QSizeF(frame.geometry.size())), frame.image,
                          QRectF(0, 0, frame.image.width(), frame.image.height()));
    }
    painter.restore();
}

void RegionPicker::mousePressEvent(QMouseEvent* event)
{
    MacPermissions::pinCaptureOverlay(this);
    dragging = true;
    originGlobal = roundedGlobal(event);
    grabMouse();
    syncRubberFromGlobal(originGlobal);
    qInfo() << "RegionPicker: press local=" << event->position() << " global=" << originGlobal << " geo=" << geometry()
            << " active=" << isActiveWindow() << " grabMouse=1";
    update();
}

void RegionPicker::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging)
        return;
    syncRubberFromGlobal(roundedGlobal(event));
    update();
}

void RegionPicker::syncRubberFromGlobal(const QPoint& nowGlobal)
{
    rubber = spanned(mapFromGlobal(originGlobal), mapFromGlobal(nowGlobal));
    qInfo() << "RegionPicker: rubber local=" << rubber << " originGlobal=" << originGlobal
            << " nowGlobal=" << nowGlobal << " geo=" << geometry();
}

void RegionPicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging)
        return;
    dragging = false;
    if (QWidget::mouseGrabber() == this) {
        releaseMouse();
        qInfo() << "RegionPicker: releaseMouse";
    }
    const QPoint now = roundedGlobal(event);
    const QRect selection = spanned(originGlobal, now);
    qInfo() << "RegionPicker: release originGlobal=" << originGlobal << " now=" << now << " global=" << selection
            << " geo=" << geometry();
    hide();
    if (selection.width() >= 4 && selection.height() >= 4) {
        emit regionPicked(selection);
    } else {
        qInfo() << "RegionPicker: cancelled tiny global=" << selection;
        emit cancelled();
    }
}

void RegionPicker::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape)
        return;
    qInfo() << "RegionPicker: cancelled by Escape";
    hide();
    emit cancelled();
}

void RegionPicker::yieldInput()
{
    MacPermissions::clearCaptureEscapeHandler();
    if (QWidget::mouseGrabber() == this) {
        releaseMouse();
        qInfo() << "RegionPicker: yieldInput releaseMouse";
    }
    qInfo() << "RegionPicker: yieldInput visible=" << isVisible() << " dragging=" << dragging
            << " active=" << isActiveWindow();
}

void RegionPicker::resumeInput()
{
    if (!isVisible()) {
        qInfo() << "RegionPicker: resumeInput skip hidden";
        return;
    }
    installEscapeMonitor();
    qInfo() << "RegionPicker: resumeInput visible=" << isVisible() << " dragging=" << dragging
            << " active=" << isActiveWindow();
}

QImage RegionPicker::croppedFreeze(const QRect& globalRect) const
{
    return cropFreezeFrames(frames, globalRect);
}
