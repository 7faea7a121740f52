// The padded gradient backdrop, rounded shot corners and drop shadow, the
// canvas geometry, and the two rasters the editor makes of its scene.
#include "annotate/AnnotateWindow.h"

#include "annotate/model/ShotPhotoItem.h"

#include <QAction>
#include <QActionGroup>
#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Upper bound for background presets: 0 means no backdrop, and 1 to 5 each select a row of the
// colour table below.
constexpr int kMaxPreset = 5;
// Upper bound for the corner radius in scene units; onRadiusChanged and applyCanvasChrome clamp to
// 0 to 80.
constexpr int kMaxCornerRadius = 80;
// Upper bound for the shadow amount, which sets the blur radius, the downward offset and part of
// the canvas padding.
constexpr int kMaxShadow = 40;

} // namespace

// Writes the two gradient end colours of a preset into whichever of `from` and `to` are non-null.
void backgroundPresetColors(int preset, QColor* from, QColor* to)
{
    // Five rows, each a start and end colour, indexed by preset - 1; preset 1 reads row 0.
    static const QRgb table[][2] = {
        {0xFF3B30, 0xFF69B4}, {0xFFCC00, 0xFF7A00}, {0x34C759, 0x00C7BE},
        {0x007AFF, 0xAF52DE}, {0xFF2D55, 0x5856D6},
    };
    // Both colours default to fully transparent, so preset 0 and any value above kMaxPreset yield
    // an invisible gradient.
    QColor a(0, 0, 0, 0);
    QColor b(0, 0, 0, 0);
    if (preset >= 1 && preset <= kMaxPreset) {
        a = QColor::fromRgb(table[preset - 1][0]);
        b = QColor::fromRgb(table[preset - 1][1]);
    }
    if (from)
        *from = a;
    if (to)
        *to = b;
}

QIcon backgroundCircleIcon(int preset)
{
    // 44 device pixels at ratio 2.0 is a 22-point icon; the 19-point circle at 1.5 leaves room for
    // the antialiased edge and the 1.5-wide pen.
    QPixmap pixmap(44, 44);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF circle(1.5, 1.5, 19, 19);
    // No background is shown as a grey outlined circle with a diagonal slash across it; any
    // positive preset is filled with its gradient, which is transparent above kMaxPreset.
    if (preset <= 0) {
        painter.setPen(QPen(QColor(180, 180, 180), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
        painter.drawLine(QPointF(5.5, 16.5), QPointF(16.5, 5.5));
    } else {
        QColor from;
        QColor to;
        backgroundPresetColors(preset, &from, &to);
        QLinearGradient gradient(circle.topLeft(), circle.bottomRight());
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(circle);
    }
    painter.end();
    return QIcon(pixmap);
}

QRectF AnnotateWindow::shotRect() const
{
    return QRectF(0, 0, shot.width(), shot.height());
}

// With a background the whole padded canvas is editable; without one, or before the scene has a
// non-empty rect, only the shot is.
QRectF AnnotateWindow::editRect() const
{
    if (bgPreset > 0 && scene) {
        const QRectF r = scene->sceneRect();
        if (r.width() > 0 && r.height() > 0)
            return r;
    }
    return shotRect();
}

// Unlike editRect this ignores the preset, but with no background applyCanvasChrome sets the scene
// rect to the shot's size, so both agree.
QRectF AnnotateWindow::canvasRect() const
{
    if (scene) {
        const QRectF r = scene->sceneRect();
        if (r.width() > 0 && r.height() > 0)
            return r;
    }
    return shotRect();
}

void AnnotateWindow::setBackgroundPreset(int preset)
{
    // Out-of-range presets are clamped, not rejected: 9 becomes 5 and -1 becomes 0; the log shows
    // both the requested and the applied value.
    bgPreset = std::clamp(preset, 0, kMaxPreset);
    qInfo() << "AnnotateWindow: setBackgroundPreset preset=" << preset << "applied=" << bgPreset;
    if (backgroundButton) {
        backgroundButton->setIcon(backgroundCircleIcon(bgPreset));
        backgroundButton->setToolTip(QStringLiteral("Background"));
    }
    if (backgroundGroup) {
        const QList<QAction*> actions = backgroundGroup->actions();
        // Only the action whose data equals the applied preset ends up checked; the blocker keeps
        // these programmatic checks from emitting the actions' signals.
        for (QAction* action : actions) {
            const QSignalBlocker blocker(action);
            action->setChecked(action->data().toInt() == bgPreset);
        }
    }
    applyCanvasChrome();
    // applyCanvasChrome fits on its normal paths too; this call still refits when it returns early
    // for missing items.
    fitShotToWindow();
}

void AnnotateWindow::onRadiusChanged(int radius)
{
    cornerRadius = std::clamp(radius, 0, kMaxCornerRadius);
    qInfo() << "AnnotateWindow: corner radius=" << cornerRadius;
    applyCanvasChrome();
}

void AnnotateWindow::onShadowChanged(int amount)
{
    shadowAmount = std::clamp(amount, 0, kMaxShadow);
    qInfo() << "AnnotateWindow: shadow amount=" << shadowAmount;
    applyCanvasChrome();
}

void AnnotateWindow::applyCanvasChrome()
{
    // Without the shot item, the backdrop or the shadow effect nothing changes, not even the tool
    // bar's slider visibility.
    if (!shotItem || !backdrop || !shotShadow) {
        qWarning() << "AnnotateWindow: applyCanvasChrome missing photo/backdrop";
        return;
    }
    // Values restored from a stored session reach here unchecked.
    cornerRadius = std::clamp(cornerRadius, 0, kMaxCornerRadius);
    shadowAmount = std::clamp(shadowAmount, 0, kMaxShadow);

    const bool on = bgPreset > 0;
    // The radius and shadow controls are hidden and disabled whenever no backdrop is shown, both
    // as tool-bar actions and as widgets.
    for (QAction* action : {radiusLabelAction, radiusSliderAction, shadowLabelAction, shadowSliderAction}) {
        if (action)
            action->setVisible(on);
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{radiusLabel, radiusSlider, shadowLabel, shadowSlider}) {
        if (widget) {
            widget->setVisible(on);
            widget->setEnabled(on);
        }
    }
    // The bar is laid out again because the set of visible controls may have changed.
    layoutToolsBar();

    const double w = shot.width();
    const double h = shot.height();
    // Without a background the corners are square, the shadow is off and the scene shrinks back to
    // exactly the shot.
    if (!on) {
        backdrop->setVisible(false);
        shotItem->setCornerRadius(0);
        shotShadow->setEnabled(false);
        scene->setSceneRect(0, 0, w, h);
        qInfo() << "AnnotateWindow: canvas chrome off scene=" << scene->sceneRect();
        fitShotToWindow();
        return;
    }

    QColor from;
    QColor to;
    backgroundPresetColors(bgPreset, &from, &to);
    // Padding is 12% of the shorter side, at least 48, plus 1.6 per shadow step: a 1000x600 shot
    // with shadow 20 gets 72 + 32 = 104, so the canvas is (-104, -104, 1208, 808); a 300x200 shot
    // with no shadow gets 48.
    const double pad = std::max(0.12 * std::min(w, h), 48.0) + 1.6 * shadowAmount;
    const QRectF canvas(-pad, -pad, w + 2 * pad, h + 2 * pad);
    scene->setSceneRect(canvas);
    backdrop->setRect(canvas);
    QLinearGradient gradient(canvas.topLeft(), canvas.bottomRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    backdrop->setBrush(gradient);
    backdrop->setVisible(true);
    shotItem->setCornerRadius(cornerRadius);
    shotShadow->setBlurRadius(shadowAmount);
    // The shadow falls straight down by 0.35 of the amount, e.g. 7 units for amount 20, and is
    // disabled entirely at 0.
    shotShadow->setOffset(0, 0.35 * shadowAmount);
    shotShadow->setEnabled(shadowAmount > 0);
    qInfo() << "AnnotateWindow: canvas chrome preset=" << bgPreset << "pad=" << pad << "scene=" << canvas
            << "radius=" << cornerRadius << "shadow=" << shadowAmount;
    fitShotToWindow();
}

// Renders the scene's `source` into a transparent image of `size`. The scene's
// selection is lifted for the duration: plain graphics items draw a dashed
// selection frame when selected, which must never end up in an image.
QImage AnnotateWindow::renderScene(const QRectF& source, const QSize& size) const
{
    // Starts fully transparent, so an empty scene, or the margin left when KeepAspectRatio meets a
    // differently shaped `size`, stays transparent.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    if (!scene)
        return image;
    const QList<QGraphicsItem*> selected = scene->selectedItems();
    {
        // The blocker keeps the scene from emitting selection changes for this temporary
        // deselection, so code reacting to selection does not run.
        const QSignalBlocker blocker(scene);
        for (QGraphicsItem* item : selected)
            item->setSelected(false);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    scene->render(&painter, QRectF(0, 0, size.width(), size.height()), source, Qt::KeepAspectRatio);
    painter.end();
    {
        // The same items are reselected afterwards, so the caller's selection is unchanged by the
        // render.
        const QSignalBlocker blocker(scene);
        for (QGraphicsItem* item : selected)
            item->setSelected(true);
    }
    return image;
}

QImage AnnotateWindow::exportedImage() const
{
    const QRectF canvas = canvasRect();
    // One pixel per scene unit, rounded and at least 1: a 1208.4 by 808 canvas exports as
    // 1208x808.
    const int w = std::max(1, int(std::lround(canvas.width())));
    const int h = std::max(1, int(std::lround(canvas.height())));
    QImage image = renderScene(canvas, QSize(w, h));
    qInfo() << "AnnotateWindow: exportedImage canvas=" << canvas << "size=" << image.size();
    return image;
}

QImage AnnotateWindow::shotImage() const
{
    if (shot.isNull())
        return QImage();
    // Renders just the shot's area at its own pixel size, so annotations over the shot are
    // included and the backdrop padding is not.
    return renderScene(shotRect(), shot.size());
}

void AnnotateWindow::paintShotBorder(QPainter* painter) const
{
    if (!painter || !shotItem)
        return;
    painter->save();
    QPen pen(QColor(0x8E, 0x8E, 0x93));
    // A cosmetic pen stays one device pixel wide at any zoom of the view.
    pen.setCosmetic(true);
    pen.setWidth(1);
    pen.setStyle(Qt::SolidLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The half-unit inset centres the one-pixel line on the shot's outermost pixels instead of
    // straddling its edge.
    const QRectF r = shotRect().adjusted(0.5, 0.5, -0.5, -0.5);
    // Corners follow the shot only when a background is on, matching applyCanvasChrome, which sets
    // the radius to 0 otherwise.
    const double radius = bgPreset > 0 ? shotItem->cornerRadius() : 0.0;
    if (radius > 0)
        painter->drawRoundedRect(r, radius, radius, Qt::AbsoluteSize);
    else
        painter->drawRect(r);
    painter->restore();
}
