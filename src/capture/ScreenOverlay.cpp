#include "capture/ScreenOverlay.h"

#include "capture/RegionPicker.h"
#include "capture/RoundAway.h"
#include "platform/linux/ResidentPages.h"
#include "platform/linux/X11Dimming.h"
#include "platform/mac/MacPermissions.h"

#include <QBackingStore>
#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

using Capture::roundAway;

namespace {

// The dimming: black at alpha 90 over an opaque pixel, exactly as Qt's
// raster engine blends it (x * 165 / 255 per channel, its rounding).
constexpr quint32 DimAlpha = 90;

inline quint32 dimmedPixel(quint32 p)
{
    constexpr quint32 keep = 255 - DimAlpha;
    quint32 rb = (p & 0xff00ffu) * keep;
    rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    quint32 ag = ((p | 0xff000000u) >> 8 & 0xff00ffu) * keep;
    ag = (ag + ((ag >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return (DimAlpha << 24) + (ag | rb);
}

// A frame's rows straight into the window's buffer, dimmed on the way: one
// pass over the pixels where drawing and then dimming would take two, each
// slower (the painter blends what it only needs to copy).
void drawDimmed(QImage& buffer, const QImage& frame, const QPoint& at)
{
    const QRect target = QRect(at, frame.size()).intersected(buffer.rect());
    for (int y = target.top(); y <= target.bottom(); ++y) {
        const auto* src = reinterpret_cast<const quint32*>(frame.constScanLine(y - at.y())) + (target.left() - at.x());
        auto* dst = reinterpret_cast<quint32*>(buffer.scanLine(y)) + target.left();
        for (int x = 0; x < target.width(); ++x)
            dst[x] = dimmedPixel(src[x]);
    }
}

bool pixelsOf32Bits(const QImage& image)
{
    return image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32;
}

} // namespace

ScreenOverlay::ScreenOverlay(RegionPicker* picker, const X11Monitors::Monitor& monitor, QWidget* parent)
    : QWidget(parent)
    , m_picker(picker)
    , m_monitor(monitor)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground, false);
    // paintEvent covers every pixel: no background pass before it.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_MacAlwaysShowToolWindow, true);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    // The window takes its screen's factor only when it is made on that screen.
    if (monitor.screen)
        setScreen(monitor.screen);
    if (!monitor.geometry.isEmpty())
        setGeometry(monitor.geometry);
}

void ScreenOverlay::dimInServer()
{
    if (!isVisible() || !windowHandle())
        return;
    const QRect device = deviceRect();
    QList<QRect> covered;
    for (const CaptureFreezeFrame& frame : m_picker->frozenFrames()) {
        if (!frame.image.isNull() && !frame.geometry.isEmpty())
            covered.append(frame.deviceRect().intersected(device).translated(-device.topLeft()));
    }
    if (!X11Dimming::dim(xcb_window_t(winId()), covered, DimAlpha))
        qInfo() << "RegionPicker: no dimming in the server, the first paint shows the overlay";
}

QPoint ScreenOverlay::devicePoint(const QMouseEvent* event) const
{
    // Qt scales a window's local positions by that window's factor alone, also
    // while the grabbed pointer is over another screen, so this undoes it
    // exactly; global positions cannot be trusted across screens of different
    // factors.
    const QPointF local = event->scenePosition();
    const qreal dpr = devicePixelRatioF();
    return deviceRect().topLeft() + QPoint(roundAway(local.x() * dpr), roundAway(local.y() * dpr));
}

void ScreenOverlay::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_snapping) {
        qInfo() << "RegionPicker: moveEvent skip snap old=" << event->oldPos() << " pos=" << event->pos();
        return;
    }
    const QRect home = m_monitor.geometry.isEmpty() ? geometry() : m_monitor.geometry;
    if (geometry() != home) {
        qWarning() << "RegionPicker: window moved old=" << event->oldPos() << " pos=" << event->pos()
                   << " geo=" << geometry() << " snap=" << home;
        m_snapping = true;
        setGeometry(home);
        m_snapping = false;
    } else {
        qInfo() << "RegionPicker: moveEvent already locked geo=" << geometry();
    }
}

void ScreenOverlay::paintEvent(QPaintEvent*)
{
    const QRect device = deviceRect();
    const QRect all(QPoint(0, 0), device.size());
    QImage* buffer = residentBuffer();
    // Black only where no frame lies: a frame covers its pixels whole.
    QRegion uncovered(all);
    // Written directly only when this paint goes to the window's buffer, at
    // its origin (a grab paints elsewhere).
    QPoint offset;
    bool direct = buffer && redirected(&offset) == buffer && offset.isNull() && buffer->size() == device.size()
        && pixelsOf32Bits(*buffer);
    for (const CaptureFreezeFrame& frame : m_picker->frozenFrames()) {
        if (frame.image.isNull() || frame.geometry.isEmpty())
            continue;
        uncovered -= frame.deviceRect().translated(-device.topLeft());
        direct = direct && pixelsOf32Bits(frame.image);
    }
    if (direct) {
        for (const CaptureFreezeFrame& frame : m_picker->frozenFrames()) {
            if (frame.image.isNull() || frame.geometry.isEmpty())
                qWarning() << "RegionPicker: drawFreeze skip empty geo=" << frame.geometry << "null=" << frame.image.isNull();
            else
                drawDimmed(*buffer, frame.image, frame.deviceRect().topLeft() - device.topLeft());
        }
    }
    QPainter painter(this);
    // Everything below is in this screen's device pixels: the frames are drawn
    // one to one, whatever the screen's factor.
    const qreal dpr = devicePixelRatioF();
    painter.setWorldTransform(QTransform::fromScale(1.0 / dpr, 1.0 / dpr));
    // Black stays black under the dimming.
    for (const QRect& r : uncovered)
        painter.fillRect(r, Qt::black);
    if (!direct) {
        drawFreeze(painter, QRect());
        painter.fillRect(all, QColor(0, 0, 0, DimAlpha));
    }

    const QRect band = m_picker->selection().translated(-device.topLeft());
    if (band.isNull() || !band.intersects(all))
        return;
    drawFreeze(painter, band);
    // A one-point white outline over the band's outermost pixels.
    const int t = std::max(1, int(dpr));
    painter.fillRect(QRect(band.left(), band.top(), band.width(), t), Qt::white);
    painter.fillRect(QRect(band.left(), band.bottom() - t + 1, band.width(), t), Qt::white);
    painter.fillRect(QRect(band.left(), band.top(), t, band.height()), Qt::white);
    painter.fillRect(QRect(band.right() - t + 1, band.top(), t, band.height()), Qt::white);
}

QImage* ScreenOverlay::residentBuffer()
{
    QBackingStore* store = backingStore();
    if (!store || !store->paintDevice() || store->paintDevice()->devType() != QInternal::Image)
        return nullptr;
    auto* buffer = static_cast<QImage*>(store->paintDevice());
    // The window's buffer is fresh memory on the first paint and is written
    // whole: resident in one pass rather than a fault per page.
    if (buffer->constBits() != m_populated) {
        m_populated = buffer->constBits();
        ResidentPages::populate(buffer->constBits(), size_t(buffer->sizeInBytes()));
    }
    return buffer;
}

void ScreenOverlay::drawFreeze(QPainter& painter, const QRect& clip) const
{
    painter.save();
    if (!clip.isNull())
        painter.setClipRect(clip, Qt::IntersectClip);
    const QRect device = deviceRect();
    for (const CaptureFreezeFrame& frame : m_picker->frozenFrames()) {
        if (frame.image.isNull() || frame.geometry.isEmpty()) {
            qWarning() << "RegionPicker: drawFreeze skip empty geo=" << frame.geometry << "null=" << frame.image.isNull();
            continue;
        }
        const QRect pixels = frame.deviceRect();
        if (pixels.intersects(device))
            painter.drawImage(pixels.topLeft() - device.topLeft(), frame.image);
    }
    painter.restore();
}

void ScreenOverlay::mousePressEvent(QMouseEvent* event)
{
    MacPermissions::pinCaptureOverlay(this);
    m_picker->pressAt(this, devicePoint(event), event->scenePosition());
}

void ScreenOverlay::mouseMoveEvent(QMouseEvent* event)
{
    m_picker->moveTo(devicePoint(event));
}

void ScreenOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    m_picker->releaseAt(devicePoint(event));
}

void ScreenOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        m_picker->cancelByEscapeKey();
}
