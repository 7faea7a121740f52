/*
 * Builds and queries the editor's scene, which stacks a hidden gradient backdrop, the shot item
 * with a disabled drop shadow, and the annotations above them, with an undo stack for the edit
 * history. applyCanvasChrome grows the scene rect by a padding when a background preset is on and
 * sets it back to the shot's size otherwise; editRect and canvasRect read that rect. The hit tests
 * walk scene items topmost first, skip the shot, backdrop and draft, and lift child hits to their
 * annotated parent. exportedImage, shotImage and, through shotImage, commitBlurRect all rasterise
 * through renderScene. Retired items are parked until the destructor has deleted the undo stack.
 */
#include "annotate/EditorDocument.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/ItemCommands.h"
#include "annotate/model/ShotPhotoItem.h"

#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalBlocker>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

void backgroundPresetColors(int preset, QColor* from, QColor* to)
{
    // Preset n reads row n - 1, so the rows must number kMaxPreset, five here.
    static const QRgb table[][2] = {
        {0xFF3B30, 0xFF69B4}, {0xFFCC00, 0xFF7A00}, {0x34C759, 0x00C7BE},
        {0x007AFF, 0xAF52DE}, {0xFF2D55, 0x5856D6},
    };
    QColor a(0, 0, 0, 0);
    QColor b(0, 0, 0, 0);
    if (preset >= 1 && preset <= EditorDocument::kMaxPreset) {
        a = QColor::fromRgb(table[preset - 1][0]);
        b = QColor::fromRgb(table[preset - 1][1]);
    }
    // Either out pointer may be null to take just one colour.
    if (from)
        *from = a;
    if (to)
        *to = b;
}

EditorDocument::EditorDocument(const QImage& shot, QObject* parent)
    : QObject(parent)
    , m_shot(shot.convertToFormat(QImage::Format_ARGB32))
{
    // Shot id: 48 random bits as twelve lower-case hex digits.
    m_fileId.reserve(12);
    // Each generate() gives 32 bits, and shifting by 28 keeps the top four, 0..15, which is one
    // hex digit.
    for (int i = 0; i < 12; ++i)
        m_fileId += QString::number(QRandomGenerator::global()->generate() >> 28, 16);
    qInfo() << "AnnotateWindow: makeShotFileId hash=" << m_fileId;

    m_scene = new QGraphicsScene(this);

    // At z -2 the backdrop sits under the shot at -1, so annotations at z 0 and above draw over
    // both. Taking no mouse buttons lets presses fall through it.
    m_backdrop = new QGraphicsRectItem();
    m_backdrop->setZValue(-2);
    m_backdrop->setPen(Qt::NoPen);
    m_backdrop->setAcceptedMouseButtons(Qt::NoButton);
    m_backdrop->setVisible(false);
    m_scene->addItem(m_backdrop);

    m_shotItem = new ShotPhotoItem(QPixmap::fromImage(m_shot));
    m_shotItem->setZValue(-1);
    m_scene->addItem(m_shotItem);

    // setGraphicsEffect hands the effect to the shot item; it stays disabled until
    // applyCanvasChrome sets a shadow amount above zero.
    m_shotShadow = new QGraphicsDropShadowEffect();
    m_shotShadow->setColor(QColor(0, 0, 0, 140));
    m_shotShadow->setEnabled(false);
    m_shotItem->setGraphicsEffect(m_shotShadow);

    // The scene starts exactly the shot's size, the no-background case.
    m_scene->setSceneRect(0, 0, m_shot.width(), m_shot.height());

    m_undoStack = new QUndoStack(this);
}

EditorDocument::~EditorDocument()
{
    // The stack signals while it clears itself; nobody may hear that any more.
    // It goes first: its commands may name the retired items.
    m_undoStack->blockSignals(true);
    delete m_undoStack;
    m_undoStack = nullptr;
    // Retired items belong to no scene and no parent, so only this list frees them, after the
    // commands that name them are gone.
    qDeleteAll(m_retired);
}

void EditorDocument::retire(QGraphicsItem* item)
{
    // Null and repeated calls are ignored, so each item is listed and later deleted once.
    if (!item || m_retired.contains(item))
        return;
    if (item->scene())
        item->scene()->removeItem(item);
    // Detached so that deleting its former parent cannot delete it too.
    item->setParentItem(nullptr);
    item->setVisible(false);
    m_retired.append(item);
}

QRectF EditorDocument::shotRect() const
{
    return QRectF(0, 0, m_shot.width(), m_shot.height());
}

QRectF EditorDocument::editRect() const
{
    // Without a background this is the shot rect whatever the scene rect holds; canvasRect, by
    // contrast, takes the scene rect whenever it has area.
    if (bgPreset > 0) {
        const QRectF r = m_scene->sceneRect();
        if (r.width() > 0 && r.height() > 0)
            return r;
    }
    return shotRect();
}

QRectF EditorDocument::canvasRect() const
{
    const QRectF r = m_scene->sceneRect();
    if (r.width() > 0 && r.height() > 0)
        return r;
    return shotRect();
}

void EditorDocument::applyCanvasChrome()
{
    // Values restored from a stored session reach here unchecked.
    bgPreset = std::clamp(bgPreset, 0, kMaxPreset);
    cornerRadius = std::clamp(cornerRadius, 0, kMaxCornerRadius);
    shadowAmount = std::clamp(shadowAmount, 0, kMaxShadow);

    const double w = m_shot.width();
    const double h = m_shot.height();
    // Preset 0 strips radius, shadow and backdrop and shrinks the scene back to the shot.
    if (bgPreset <= 0) {
        m_backdrop->setVisible(false);
        m_shotItem->setCornerRadius(0);
        m_shotShadow->setEnabled(false);
        m_scene->setSceneRect(0, 0, w, h);
        qInfo() << "AnnotateWindow: canvas chrome off scene=" << m_scene->sceneRect();
        return;
    }

    QColor from;
    QColor to;
    backgroundPresetColors(bgPreset, &from, &to);
    // Example: a 1000x600 shot with shadow 18 gives max(72, 48) + 28.8 = 100.8, so the canvas is
    // (-100.8, -100.8, 1201.6 x 801.6); for a 200x100 shot 0.12 * 100 = 12, so the 48 floor
    // applies.
    const double pad = std::max(0.12 * std::min(w, h), 48.0) + 1.6 * shadowAmount;
    const QRectF canvas(-pad, -pad, w + 2 * pad, h + 2 * pad);
    m_scene->setSceneRect(canvas);
    m_backdrop->setRect(canvas);
    QLinearGradient gradient(canvas.topLeft(), canvas.bottomRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    m_backdrop->setBrush(gradient);
    m_backdrop->setVisible(true);
    m_shotItem->setCornerRadius(cornerRadius);
    m_shotShadow->setBlurRadius(shadowAmount);
    // The shadow drops downward by 35 % of its blur; an amount of 0 turns the effect off.
    m_shotShadow->setOffset(0, 0.35 * shadowAmount);
    m_shotShadow->setEnabled(shadowAmount > 0);
    qInfo() << "AnnotateWindow: canvas chrome preset=" << bgPreset << "pad=" << pad << "scene=" << canvas
            << "radius=" << cornerRadius << "shadow=" << shadowAmount;
}

bool EditorDocument::isNonAnnotation(const QGraphicsItem* item) const
{
    // Children of an item count as parts of it, not annotations of their own; null also counts as
    // non-annotation.
    return !item || item == m_shotItem || item == m_backdrop || item == m_draft || item->parentItem()
        || annotateKind(item) == AnnotateKind::None;
}

QGraphicsItem* EditorDocument::selectedAnnotation() const
{
    // Returns the first qualifying item in the order the scene hands them back.
    const QList<QGraphicsItem*> selected = m_scene->selectedItems();
    for (QGraphicsItem* item : selected) {
        if (!isNonAnnotation(item))
            return item;
    }
    return nullptr;
}

QGraphicsItem* EditorDocument::annotationItemAt(const QPointF& p) const
{
    // Topmost first, so the highest annotation under the point wins. A hit child is lifted only
    // one level: if its direct parent carries no kind the hit is skipped.
    const QList<QGraphicsItem*> hits = m_scene->items(p, Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform());
    qInfo() << "AnnotateWindow: annotationItemAt hits=" << hits.size();
    for (QGraphicsItem* item : hits) {
        if (item == m_shotItem || item == m_backdrop || item == m_draft)
            continue;
        if (QGraphicsItem* parent = item->parentItem()) {
            if (annotateKind(parent) != AnnotateKind::None)
                return parent;
            continue;
        }
        if (annotateKind(item) != AnnotateKind::None)
            return item;
    }
    return nullptr;
}

QGraphicsItem* EditorDocument::lastAnnotationItem() const
{
    // Reversing ascending order visits the topmost item first; unlike annotationItemAt, the draft
    // is not skipped here.
    const QList<QGraphicsItem*> items = m_scene->items(Qt::AscendingOrder);
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QGraphicsItem* item = *it;
        if (item == m_shotItem || item == m_backdrop || item->parentItem())
            continue;
        if (annotateKind(item) != AnnotateKind::None)
            return item;
    }
    return nullptr;
}

AnnotateTextItem* EditorDocument::textItemAt(const QPointF& scenePos) const
{
    // Every item is checked against its mapped bounding box, not its shape, and annotateKind is
    // not consulted, so any item of the text type qualifies, topmost first.
    const QList<QGraphicsItem*> items = m_scene->items(Qt::DescendingOrder);
    for (QGraphicsItem* item : items) {
        if (item->type() != AnnotateTextItem::Type)
            continue;
        const QRectF box = item->mapRectToScene(item->boundingRect());
        if (box.contains(scenePos)) {
            qInfo() << "AnnotateWindow: textItemAt hit box=" << box;
            return static_cast<AnnotateTextItem*>(item);
        }
    }
    qInfo() << "AnnotateWindow: textItemAt none at" << scenePos;
    return nullptr;
}

// Only the topmost item and its parents count: an annotation lying over a
// photo hides it from the press.
QGraphicsItem* EditorDocument::photoItemAt(const QPointF& scenePos) const
{
    const QList<QGraphicsItem*> hits = m_scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform());
    // value(0) yields null on an empty list, so the loop then never runs.
    for (QGraphicsItem* item = hits.value(0); item; item = item->parentItem()) {
        if (item->type() == AnnotatePhotoItem::Type)
            return item;
    }
    return nullptr;
}

QRectF EditorDocument::itemSceneBox(QGraphicsItem* item) const
{
    if (!item)
        return QRectF(0, 0, 0, 0);
    // Rect items are measured by their rect, without the half pen width their bounding rect adds.
    if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item))
        return rect->mapRectToScene(rect->rect());
    return item->mapRectToScene(item->boundingRect());
}

void EditorDocument::select(QGraphicsItem* item)
{
    m_scene->clearSelection();
    if (item) {
        item->setSelected(true);
        qInfo() << "AnnotateWindow: selected kind=" << int(annotateKind(item));
    } else {
        qInfo() << "AnnotateWindow: selection cleared";
    }
}

QGraphicsPixmapItem* EditorDocument::commitBlurRect(const QRect& rect, int radius, SensitiveKind kind, bool pushUndo)
{
    // Example: (-10, -10, 50, 50) on a 100x100 shot becomes (0, 0, 40, 40).
    const QRect r = rect.intersected(QRect(0, 0, m_shot.width(), m_shot.height()));
    if (r.isEmpty()) {
        qInfo() << "AnnotateWindow: commitBlurRect skip empty" << rect << "shot=" << m_shot.size()
                << "kind=" << int(kind);
        return nullptr;
    }
    // The patch comes from shotImage, the rendered scene over the shot, so annotations already
    // lying under the box are blurred in as well.
    const QImage source = shotImage().copy(r);
    const QImage blurred = boxBlur(source, effectiveBlurRadius(radius, int(kind)));
    if (blurred.isNull()) {
        qWarning() << "AnnotateWindow: commitBlurRect blur failed" << r << "radius=" << radius;
        return nullptr;
    }
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(blurred));
    item->setPos(r.topLeft());
    setAnnotateKind(item, AnnotateKind::Blur);
    setBlurSource(item, source);
    // The radius is stored as given; only the pixels use effectiveBlurRadius for the kind.
    item->setData(ItemKeyBlurRadius, radius);
    setBlurRedactKind(item, int(kind));
    // QUndoStack::push runs the command's redo at once, so both branches put the item on the
    // scene.
    if (pushUndo)
        m_undoStack->push(new AddItemCommand(m_scene, item));
    else
        m_scene->addItem(item);
    qInfo() << "AnnotateWindow: commitBlurRect" << r << "radius=" << radius << "kind=" << int(kind);
    return item;
}

// Renders the scene's `source` into a transparent image of `size`. The scene's
// selection is lifted for the duration: plain graphics items draw a dashed
// selection frame when selected, which must never end up in an image. A shape
// still being drawn is left out too: it is no annotation until it is let go,
// so neither an export nor the patch under a new blur box holds it.
QImage EditorDocument::renderScene(const QRectF& source, const QSize& size) const
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const QList<QGraphicsItem*> selected = m_scene->selectedItems();
    // Only a visible draft is hidden, so restoring it cannot reveal one that was already hidden.
    QGraphicsItem* const draft = m_draft && m_draft->isVisible() ? m_draft : nullptr;
    {
        // Blocking keeps the temporary deselection from emitting scene signals; the second block
        // restores selection and draft the same way after painting.
        const QSignalBlocker blocker(m_scene);
        for (QGraphicsItem* item : selected)
            item->setSelected(false);
        if (draft)
            draft->setVisible(false);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The whole target: a size rounded from a fractional scene rectangle keeps
    // its aspect within a pixel, and keeping it exactly would leave the last
    // row or column partly transparent.
    m_scene->render(&painter, QRectF(0, 0, size.width(), size.height()), source, Qt::IgnoreAspectRatio);
    painter.end();
    {
        const QSignalBlocker blocker(m_scene);
        if (draft)
            draft->setVisible(true);
        for (QGraphicsItem* item : selected)
            item->setSelected(true);
    }
    return image;
}

QImage EditorDocument::exportedImage() const
{
    const QRectF canvas = canvasRect();
    // Each side is rounded and kept at least 1 px; 1201.6 x 801.6 becomes 1202 x 802.
    const int w = std::max(1, int(std::lround(canvas.width())));
    const int h = std::max(1, int(std::lround(canvas.height())));
    QImage image = renderScene(canvas, QSize(w, h));
    qInfo() << "AnnotateWindow: exportedImage canvas=" << canvas << "size=" << image.size();
    return image;
}

QImage EditorDocument::shotImage() const
{
    if (m_shot.isNull())
        return QImage();
    // Rendering over the shot rect at the shot's own size keeps one scene unit per pixel, so blur
    // patches line up with the shot.
    return renderScene(shotRect(), m_shot.size());
}

void EditorDocument::paintShotBorder(QPainter* painter) const
{
    if (!painter)
        return;
    painter->save();
    QPen pen(QColor(0x8E, 0x8E, 0x93));
    pen.setCosmetic(true);
    pen.setWidth(1);
    pen.setStyle(Qt::SolidLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // A half-pixel inset puts the cosmetic 1 px line on pixel centres inside the shot's edge;
    // being cosmetic, it stays one device pixel at any zoom.
    const QRectF r = shotRect().adjusted(0.5, 0.5, -0.5, -0.5);
    // Rounded only with a background, matching applyCanvasChrome, which sets radius 0 without one.
    const double radius = bgPreset > 0 ? m_shotItem->cornerRadius() : 0.0;
    if (radius > 0)
        painter->drawRoundedRect(r, radius, radius, Qt::AbsoluteSize);
    else
        painter->drawRect(r);
    painter->restore();
}
