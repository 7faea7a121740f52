/*
 * Draws the live camera picture as a child widget that covers its host. Frames come from the
 * module's ICameraFrames object, and its arrival callback only schedules a repaint. Each paint
 * then pulls the latest image, crops it to the widget's aspect ratio, optionally mirrors it, clips
 * it to rounded corners and strokes a border. An event filter on the host keeps the view sized to
 * the host.
 */
#include "imaging/CameraPreviewView.h"

#include "imaging/CameraModuleFactory.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

CameraPreviewView::CameraPreviewView(QWidget* host, const CameraModuleFactory& camera)
    : QWidget(host), m_frames(camera.previewFrames([this] { update(); }))
{
    // Clicks and focus stay with the host window beneath the preview.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Follows the host's size like an autoresizing layer.
    if (host)
        host->installEventFilter(this);
}

CameraPreviewView::~CameraPreviewView() = default;

QVideoSink* CameraPreviewView::videoSink() const
{
    return m_frames->sink();
}

void CameraPreviewView::setMirrored(bool on)
{
    m_mirrored = on;
    update();
}

void CameraPreviewView::fitToParent()
{
    if (QWidget* host = parentWidget())
        setGeometry(host->rect());
}

void CameraPreviewView::setFrameStyle(qreal cornerRadius, int borderWidth, const QColor& borderColor)
{
    m_radius = cornerRadius;
    m_borderWidth = borderWidth;
    m_borderColor = borderColor;
    update();
}

bool CameraPreviewView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitToParent();
    return QWidget::eventFilter(watched, event);
}

void CameraPreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();

    QPainterPath clip;
    clip.addRoundedRect(bounds, m_radius, m_radius);
    p.setClipPath(clip);
    p.fillRect(bounds, Qt::black);

    const QImage image = m_frames->latestImage();
    if (!image.isNull() && bounds.width() > 0 && bounds.height() > 0) {
        // Aspect fill: the centred part of the frame with the view's aspect ratio.
        const qreal scale = std::max(bounds.width() / image.width(), bounds.height() / image.height());
        // For a 400x300 view and a 1280x720 frame, scale is max(0.3125, 0.4167) = 0.4167, so shown
        // is 960x720 and source starts at x 160, y 0: the sides are cut.
        const QSizeF shown(bounds.width() / scale, bounds.height() / scale);
        const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2,
                            shown.width(), shown.height());
        p.save();
        // Translating by the width and then scaling x by -1 flips about the view's centre line, so
        // the image stays inside bounds.
        if (m_mirrored) {
            p.translate(bounds.width(), 0);
            p.scale(-1, 1);
        }
        p.drawImage(bounds, image, source);
        p.restore();
    }

    if (m_borderWidth > 0) {
        // The border lies inside the bounds and follows the rounded corners.
        p.setClipping(false);
        // A pen straddles its path, so insetting by half the width keeps the stroke inside bounds.
        // The radius shrinks by the same amount so the outer edge follows the clip's corners, and
        // it never goes below zero.
        const qreal half = m_borderWidth / 2.0;
        QPen pen(m_borderColor, m_borderWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const qreal r = std::max<qreal>(0, m_radius - half);
        p.drawRoundedRect(bounds.adjusted(half, half, -half, -half), r, r);
    }
}
