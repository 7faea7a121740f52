// Selection handles and gestures of canvas input: where each kind's handles
// are, the hit tests in view pixels, the live move and resize of each kind,
// and the commit of one drag as one undo step.
#include "annotate/CanvasInput.h"

#include "annotate/EditorDocument.h"
#include "annotate/EditorFuzzy.h"
#include "annotate/PhotoOverlay.h"
#include "annotate/TextEditing.h"

#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/GeometryCommands.h"
#include "annotate/model/HighlightChrome.h"

#include <QDebug>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QLineF>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <tuple>

namespace {

// The smallest side a resize leaves a highlight box, and the shortest arrow or line.
constexpr double kMinResizeLength = 8.0;

// Turns a handle into a name for the log by its integer value; a value outside the table gives
// "?".
const char* handleName(SelectHandle h)
{
    static const char* names[] = {"None", "Move", "TopLeft", "TopRight", "BottomLeft", "BottomRight",
                                  "Top", "Bottom", "Left", "Right", "P1", "P2"};
    const int i = int(h);
    return i >= 0 && i < int(std::size(names)) ? names[i] : "?";
}

// The handle rule shared by highlight, text and blur boxes: the grabbed
// corner or side goes to `c`, the opposite one stays.
bool applyHandleRule(QRectF& r, SelectHandle handle, const QPointF& c)
{
    double left = r.left();
    double top = r.top();
    double right = r.left() + r.width();
    double bottom = r.top() + r.height();
    switch (handle) {
    // Only the coordinates of the grabbed corner or side change; every other edge keeps its value
    // from r.
    case SelectHandle::TopLeft:
        left = c.x();
        top = c.y();
        break;
    case SelectHandle::TopRight:
        right = c.x();
        top = c.y();
        break;
    case SelectHandle::BottomLeft:
        left = c.x();
        bottom = c.y();
        break;
    case SelectHandle::BottomRight:
        right = c.x();
        bottom = c.y();
        break;
    case SelectHandle::Top:
        top = c.y();
        break;
    case SelectHandle::Bottom:
        bottom = c.y();
        break;
    case SelectHandle::Left:
        left = c.x();
        break;
    case SelectHandle::Right:
        right = c.x();
        break;
    // None, Move, P1 and P2 are not box handles: r stays as it was and the caller is told with
    // false.
    default:
        return false;
    }
    // Built from two corners without normalizing. Dragging past the opposite side gives a negative
    // width or height, which each caller deals with in its own way.
    r = QRectF(QPointF(left, top), QPointF(right, bottom));
    return true;
}

// True for the handles that move the left edge, which means the right edge is the one that stays.
bool movesLeftSide(SelectHandle h)
{
    return h == SelectHandle::TopLeft || h == SelectHandle::BottomLeft || h == SelectHandle::Left;
}

// True for the handles that move the top edge, which means the bottom edge is the one that stays.
bool movesTopSide(SelectHandle h)
{
    return h == SelectHandle::TopLeft || h == SelectHandle::TopRight || h == SelectHandle::Top;
}

// Kinds that show eight handles on their scene box. Arrows and lines have two end handles instead,
// and any other kind has none.
bool hasBoxHandles(AnnotateKind kind)
{
    return kind == AnnotateKind::Highlight || kind == AnnotateKind::Text || kind == AnnotateKind::Blur
        || kind == AnnotateKind::Photo;
}

// Differences within the editor's fuzzy tolerance are not counted, so rounding noise makes no undo
// step.
bool changed(const QPointF& a, const QPointF& b)
{
    return !editorFuzzyEqual(a, b);
}

// One axis of a highlight resize: the side at `fixed` stays, the grabbed side
// went to `moved`; the span is cut to [lo, hi]. A span under `minLength` grows
// from the side that stays (as cut), towards the pointer (towards the grabbed
// side's own direction when the pointer is on the side that stays), and turns
// back when it would leave [lo, hi].
std::pair<double, double> highlightSpan(double fixed, double moved, bool grabbedIsFar, double lo, double hi,
                                        double minLength)
{
    // The side that stays is pulled into [lo, hi] first. The max guards an empty range where hi is
    // below lo.
    fixed = std::clamp(fixed, lo, std::max(lo, hi));
    // a and b are the span between the two sides in order, cut to [lo, hi].
    const double a = std::max(std::min(fixed, moved), lo);
    const double b = std::min(std::max(fixed, moved), hi);
    if (b - a >= minLength)
        return {a, b};
    // Which way a short span grows: towards the pointer. If the pointer sits exactly on the side
    // that stays, it grows the way the grabbed side faces.
    const bool forward = moved > fixed || (moved == fixed && grabbedIsFar);
    // For example, with lo 0, hi 100 and a minimum of 8: fixed 50 and moved 55 give 50..58. Fixed
    // 96 and moved 98 would pass 100, so they turn back to 88..96. Fixed 3 and moved 1 would pass
    // 0 going back, so they give 3..11.
    if (forward ? fixed + minLength <= hi : fixed - minLength < lo)
        return {fixed, fixed + minLength};
    return {fixed - minLength, fixed};
}

} // namespace

// Half the side of a handle square in scene units, which is 4 view pixels at any zoom. At scale 2
// it is 2.0 scene units.
double CanvasInput::selectHandleHalfScene() const
{
    return 4.0 / viewScale();
}

bool CanvasInput::hitsScenePoint(const QPointF& target, const QPointF& pos) const
{
    // One more view pixel on each side, so the hit square is 10 view pixels wide while the painted
    // one is 8.
    const double pad = 1.0 / viewScale();
    const double half = selectHandleHalfScene() + pad;
    return QRectF(target - QPointF(half, half), QSizeF(2 * half, 2 * half)).contains(pos);
}

// The view only scales and translates the scene, so view distances are scene
// distances times the scale.
bool CanvasInput::hitsSceneEdge(const QPointF& a, const QPointF& b, const QPointF& pos) const
{
    // Distances are measured in view pixels, so the 10-pixel reach below stays the same at any
    // zoom.
    const double s = viewScale();
    const QPointF va = a * s;
    const QPointF vb = b * s;
    const QPointF vp = pos * s;
    const QPointF d = vb - va;
    const double len2 = QPointF::dotProduct(d, d);
    // When the ends are less than one view pixel apart, the edge is treated as a point. This also
    // avoids dividing by a length near zero.
    if (len2 < 1.0)
        return hitsScenePoint(a, pos);
    // t is where the pointer projects onto the edge, held within the segment. Past an end, the
    // distance is taken to that end.
    const double t = std::clamp(QPointF::dotProduct(vp - va, d) / len2, 0.0, 1.0);
    // A press within 10 view pixels of the edge counts as a hit.
    return QLineF(va + t * d, vp).length() <= 10.0;
}

QRectF CanvasInput::handleBox(QGraphicsItem* item) const
{
    // Box handles are placed on the item's scene box as the document measures it, the same box the
    // resize rules start from.
    return m_doc->itemSceneBox(item);
}

SelectHandle CanvasInput::hitSelectHandle(QGraphicsItem* item, const QPointF& pos) const
{
    if (!item)
        return SelectHandle::None;
    // A photo is recognised by its item type, not its annotation kind, so it gets box handles.
    const AnnotateKind kind = item->type() == AnnotatePhotoItem::Type ? AnnotateKind::Photo : annotateKind(item);
    SelectHandle hit = SelectHandle::None;
    QRectF box;
    if (kind == AnnotateKind::Arrow || kind == AnnotateKind::Line) {
        // P1 is tested first, so when both ends lie under the pointer (a very short line) the
        // press takes P1.
        if (hitsScenePoint(item->mapToScene(annotateP1(item)), pos))
            hit = SelectHandle::P1;
        else if (hitsScenePoint(item->mapToScene(annotateP2(item)), pos))
            hit = SelectHandle::P2;
    } else if (hasBoxHandles(kind)) {
        box = handleBox(item);
        const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
        // Corners come before side midpoints, so on a box smaller than its handles a corner wins.
        const std::pair<QPointF, SelectHandle> points[] = {
            {{x, y}, SelectHandle::TopLeft},         {{x + w, y}, SelectHandle::TopRight},
            {{x, y + h}, SelectHandle::BottomLeft},  {{x + w, y + h}, SelectHandle::BottomRight},
            {{x + w / 2, y}, SelectHandle::Top},     {{x + w / 2, y + h}, SelectHandle::Bottom},
            {{x, y + h / 2}, SelectHandle::Left},    {{x + w, y + h / 2}, SelectHandle::Right},
        };
        for (const auto& [point, handle] : points) {
            if (hitsScenePoint(point, pos)) {
                hit = handle;
                break;
            }
        }
        // Only when no handle square is hit does a press near a side grab that side. It then
        // resizes like that side's midpoint handle.
        if (hit == SelectHandle::None) {
            const std::tuple<QPointF, QPointF, SelectHandle> edges[] = {
                {{x, y}, {x + w, y}, SelectHandle::Top},
                {{x, y + h}, {x + w, y + h}, SelectHandle::Bottom},
                {{x, y}, {x, y + h}, SelectHandle::Left},
                {{x + w, y}, {x + w, y + h}, SelectHandle::Right},
            };
            for (const auto& [a, b, handle] : edges) {
                if (hitsSceneEdge(a, b, pos)) {
                    hit = handle;
                    break;
                }
            }
        }
    }
    if (hit != SelectHandle::None)
        qInfo().noquote() << QStringLiteral("AnnotateWindow: hitSelectHandle %1%2").arg(
                                 kind == AnnotateKind::Photo ? QStringLiteral("photo ") : QString(),
                                 QLatin1String(handleName(hit)))
                          << "box=" << box;
    return hit;
}

bool CanvasInput::tryStartHandleGesture(QGraphicsItem* item, const QPointF& pos)
{
    if (!item) {
        qInfo() << "AnnotateWindow: tryStartHandleGesture null item pos=" << pos;
        return false;
    }
    // Hit-testing the handle first means a press on the body of an item is never started here.
    const SelectHandle handle = hitSelectHandle(item, pos);
    if (handle == SelectHandle::None)
        return false;
    // A photo uses its own scale state and is neither selected here nor recorded as a select
    // gesture. The counter numbers the ChangePhotoScaleCommand that release pushes.
    if (item->type() == AnnotatePhotoItem::Type) {
        auto* photo = static_cast<AnnotatePhotoItem*>(item);
        m_photoScaleGesture += 1;
        m_photoScaleItem = item;
        m_photoScaleHandle = handle;
        m_photoStartScale = photo->photoScale();
        m_photoStartPos = photo->pos();
        m_photoPressPos = pos;
        return true;
    }
    // A caption's resize leaves its box the selection: the box is the annotation.
    QGraphicsItem* parent = item->parentItem();
    QGraphicsItem* selection = parent && annotateKind(parent) != AnnotateKind::None ? parent : item;
    // Read before selecting, so commitSelectGesture can tell a first click on an item from a
    // second one.
    m_wasSelected = selection->isSelected();
    selectAnnotation(selection);
    // The gesture records the grabbed item, not the selection, so a caption's resize changes the
    // caption's own geometry.
    recordGestureStart(item, pos, handle);
    qInfo() << "AnnotateWindow: handle gesture start kind=" << int(handle) << "wasSelected=" << m_wasSelected;
    return true;
}

void CanvasInput::recordGestureStart(QGraphicsItem* item, const QPointF& pos, SelectHandle handle)
{
    // Every field is taken at the press. The commit compares the live item against them to decide
    // whether a step is needed.
    m_gestureItem = item;
    m_gestureHandle = handle;
    m_gesturePressPos = pos;
    m_gestureOldPos = item->pos();
    m_gestureMoved = false;
    m_gestureOnDraft = m_text->isOpenDraft(item);
    // Saved in item coordinates; a highlight resize maps it to the scene on each move.
    if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item))
        m_gestureOldRect = rect->rect();
    // Only arrows and lines have their endpoints compared at commit.
    m_gestureOldP1 = annotateP1(item);
    m_gestureOldP2 = annotateP2(item);
    if (auto* pixmap = qgraphicsitem_cast<QGraphicsPixmapItem*>(item)) {
        // The blur's position and source image are kept together, so undo can restore both.
        m_gestureOldBlurPos = pixmap->pos();
        m_gestureOldBlurSource = pixmap->data(ItemKeyBlurSource).value<QImage>();
    }
    if (item->type() == AnnotateTextItem::Type) {
        auto* text = static_cast<AnnotateTextItem*>(item);
        // A negative text width means the text has no fixed width, so its current bounding width
        // is saved instead.
        m_gestureOldWidth = text->textWidth() < 0 ? text->boundingRect().width() : text->textWidth();
        // What the box asked for, so that undo gives a box that followed its
        // text that back, not a fixed height.
        m_gestureOldHeight = text->requestedBoxHeight();
        // For a text, the saved rect is its scene box rather than an item rect, and the text
        // resize starts from it.
        m_gestureOldRect = text->mapRectToScene(text->boundingRect());
    }
    qInfo() << "AnnotateWindow: gesture start kind=" << int(annotateKind(item)) << "handle=" << int(handle)
            << "wasSelected=" << m_wasSelected;
}

void CanvasInput::clampItemToShot(QGraphicsItem* item) const
{
    if (!item)
        return;
    const QRectF e = m_doc->editRect();
    QRectF b = m_doc->itemSceneBox(item);
    QPointF q = item->pos();
    double dx = 0.0;
    double dy = 0.0;
    // Left and top are pushed in first. Then any overhang past the right or bottom pulls back, so
    // an item larger than the edit rect ends flush with its right and bottom. For example, with
    // the edit rect at x 0..100 and an item at x -5..115, dx becomes 5; then 20 over the right
    // gives -15, leaving x -20..100.
    if (b.left() < e.left())
        dx = e.left() - b.left();
    if (b.top() < e.top())
        dy = e.top() - b.top();
    b.translate(dx, dy);
    const double overRight = (b.left() + b.width()) - (e.left() + e.width());
    if (overRight > 0)
        dx -= overRight;
    const double overBottom = (b.top() + b.height()) - (e.top() + e.height());
    if (overBottom > 0)
        dy -= overBottom;
    q += QPointF(dx, dy);
    // Only the position changes; the size is left as it is.
    item->setPos(q);
}

void CanvasInput::applySelectMove(const QPointF& pos)
{
    if (!m_gestureItem) {
        qWarning() << "AnnotateWindow: applySelectMove no item";
        return;
    }
    // The offset is measured from the press, not the last move, so small errors cannot build up
    // over many moves.
    m_gestureItem->setPos(m_gestureOldPos + (pos - m_gesturePressPos));
    clampItemToShot(m_gestureItem);
}

void CanvasInput::applySelectResize(const QPointF& pos)
{
    QGraphicsItem* item = m_gestureItem;
    if (!item) {
        qWarning() << "AnnotateWindow: applySelectResize no item";
        return;
    }
    const QRectF e = m_doc->editRect();
    // The pointer is clamped into the edit rect first, so no side can be dragged out of it.
    const QPointF c = clampToShot(pos);
    const SelectHandle handle = m_gestureHandle;
    switch (annotateKind(item)) {
    case AnnotateKind::Highlight: {
        auto* box = qgraphicsitem_cast<QGraphicsRectItem*>(item);
        if (!box) {
            qWarning() << "AnnotateWindow: applySelectResize highlight not rect";
            return;
        }
        // The box at the press: its sides that stay keep their place for the
        // whole drag, also after the box flipped.
        const QRectF old = box->mapRectToScene(m_gestureOldRect);
        QRectF moved = old;
        if (!applyHandleRule(moved, handle, c)) {
            qWarning() << "AnnotateWindow: applySelectResize bad highlight handle=" << int(handle);
            return;
        }
        // The minimum box is 8 x 8, after the cut.
        const auto [left, right] = movesLeftSide(handle)
            ? highlightSpan(old.right(), moved.left(), false, e.left(), e.right(), kMinResizeLength)
            : highlightSpan(old.left(), moved.right(), true, e.left(), e.right(), kMinResizeLength);
        // Each axis is solved on its own. Take edit rect 0..200, old box x 10..60, y 20..70,
        // TopRight dragged to (58, 66). On x, the left edge 10 stays and the right takes 58. On y,
        // the bottom 70 stays and the top at 66 gives a span of 4. That span grows from 70 towards
        // the pointer, so y becomes 62..70.
        const auto [top, bottom] = movesTopSide(handle)
            ? highlightSpan(old.bottom(), moved.top(), false, e.top(), e.bottom(), kMinResizeLength)
            : highlightSpan(old.top(), moved.bottom(), true, e.top(), e.bottom(), kMinResizeLength);
        const QRectF r(QPointF(left, top), QPointF(right, bottom));
        // Mapped back into item coordinates, because the item itself may sit off its origin.
        box->setRect(box->mapRectFromScene(r));
        // The chrome is laid out to the new rect. A Steps highlight also has its badge placed
        // again from the edit rect and the pointer.
        layoutHighlightChrome(box);
        if (highlightStyle(box) == HighlightStyle::Steps)
            placeHighlightStepBadge(box, e, c);
        qInfo() << "AnnotateWindow: select resize highlight" << r;
        return;
    }
    case AnnotateKind::Blur: {
        auto* pixmap = qgraphicsitem_cast<QGraphicsPixmapItem*>(item);
        if (!pixmap) {
            qWarning() << "AnnotateWindow: applySelectResize blur not pixmap";
            return;
        }
        // Unlike a highlight, a blur is resized from its live box on every move.
        // applyBlurSceneRect then normalizes whatever the rule gives.
        QRectF r = m_doc->itemSceneBox(pixmap);
        if (!applyHandleRule(r, handle, c)) {
            qWarning() << "AnnotateWindow: applySelectResize bad blur handle=" << int(handle);
            return;
        }
        applyBlurSceneRect(pixmap, r);
        qInfo() << "AnnotateWindow: select resize blur";
        return;
    }
    case AnnotateKind::Text: {
        if (item->type() != AnnotateTextItem::Type) {
            qWarning() << "AnnotateWindow: applySelectResize text not AnnotateTextItem";
            return;
        }
        auto* text = static_cast<AnnotateTextItem*>(item);
        // Starts from the scene box saved at the press.
        QRectF r = m_gestureOldRect;
        if (r.isEmpty()) {
            r = text->mapRectToScene(text->boundingRect());
            qWarning() << "AnnotateWindow: applySelectResize text empty oldRect, live=" << r;
        }
        if (!applyHandleRule(r, handle, c)) {
            qWarning() << "AnnotateWindow: applySelectResize bad text handle=" << int(handle);
            return;
        }
        // Normalized, so dragging past the opposite side flips the box instead of giving a
        // negative width.
        r = r.normalized();
        const double minW = text->minTextWidth();
        if (r.width() < minW) {
            // When a left-side handle is grabbed, the right side stays and the box grows leftwards
            // to the minimum width.
            if (movesLeftSide(handle))
                r.moveLeft(r.left() + r.width() - minW);
            r.setWidth(minW);
        }
        const double room = e.left() + e.width() - r.x();
        // The width is held between the minimum and the room left up to the edit rect's right
        // edge. For example, with a minimum of 40, a box 120 wide at x 450 and the edit rect
        // ending at 500, the room is 50, so the width is 50.
        text->setTextWidth(std::max(minW, std::min(r.width(), std::max(minW, room))));
        const double minH = text->minTextHeight();
        if (r.height() < minH) {
            // When a top-side handle is grabbed, the bottom stays and the box grows upwards to the
            // minimum height.
            if (movesTopSide(handle))
                r.moveTop(r.top() + r.height() - minH);
            r.setHeight(minH);
        }
        r = r.intersected(e);
        // If clipping to the edit rect leaves the box under either minimum, this move sets no
        // height and no position.
        if (r.width() < minW || r.height() < minH) {
            qWarning() << "AnnotateWindow: applySelectResize text box too small after shot clip=" << r;
            return;
        }
        // The box height is what undo later reads back through requestedBoxHeight.
        text->setBoxHeight(r.height());
        // A caption lives in its box's coordinates: map the scene point through it.
        const QPointF scenePos = r.topLeft() - text->boundingRect().topLeft();
        QGraphicsItem* parent = text->parentItem();
        text->setPos(parent ? parent->mapFromScene(scenePos) : scenePos);
        qInfo() << "AnnotateWindow: select resize text width=" << text->textWidth() << "box=" << r;
        return;
    }
    case AnnotateKind::Arrow:
    case AnnotateKind::Line: {
        if (handle != SelectHandle::P1 && handle != SelectHandle::P2) {
            qWarning() << "AnnotateWindow: applySelectResize bad endpoint handle";
            return;
        }
        // The ends are handled in scene coordinates, so the already clamped pointer can replace
        // one of them directly.
        QPointF p1 = item->mapToScene(annotateP1(item));
        QPointF p2 = item->mapToScene(annotateP2(item));
        (handle == SelectHandle::P1 ? p1 : p2) = c;
        // Shorter, an arrow or line is hard to see and to grab, and at no length
        // at all it has no shape left to click: the end keeps its last place.
        if (QLineF(p1, p2).length() < kMinResizeLength) {
            qInfo() << "AnnotateWindow: select resize endpoints skip short" << p1 << p2;
            return;
        }
        // Both ends are mapped back into item coordinates before they are applied.
        applyEndpoints(item, item->mapFromScene(p1), item->mapFromScene(p2));
        qInfo() << "AnnotateWindow: select resize endpoints";
        return;
    }
    default:
        qWarning() << "AnnotateWindow: applySelectResize unsupported kind=" << int(annotateKind(item));
    }
}

void CanvasInput::applyBlurSceneRect(QGraphicsPixmapItem* item, const QRectF& sceneRect)
{
    if (!item) {
        qWarning() << "AnnotateWindow: applyBlurSceneRect null";
        return;
    }
    // Rounded to whole pixels, normalized and cut to the shot rect, because the source is copied
    // from the shot image pixel by pixel. Less than 8 pixels on either side leaves the item's box
    // as it was.
    const QRect r = sceneRect.toRect().normalized().intersected(m_doc->shotRect().toRect());
    if (r.width() < 8 || r.height() < 8) {
        qInfo() << "AnnotateWindow: applyBlurSceneRect skip tiny" << r;
        return;
    }
    item->setVisible(false);
    const QImage source = m_doc->shotImage().copy(r);
    item->setVisible(true);
    item->setPos(r.topLeft());
    // The new source is blurred again at the item's current radius.
    setBlurSource(item, source);
    applyBlurRadius(item, blurRadius(item));
    qInfo() << "AnnotateWindow: applyBlurSceneRect" << r << "source=" << source.size();
}

void CanvasInput::applyPhotoScaleFromHandle(AnnotatePhotoItem* photo, const QPointF& pos)
{
    if (!photo) {
        qWarning() << "AnnotateWindow: applyPhotoScaleFromHandle null";
        return;
    }
    const double W = photo->pixmap().width();
    const double H = photo->pixmap().height();
    // A pixmap with no size would make every scale below a division by zero.
    if (W < 1 || H < 1) {
        qWarning() << "AnnotateWindow: applyPhotoScaleFromHandle empty pixmap";
        return;
    }
    const QRectF E = m_doc->editRect();
    const double El = E.left(), Et = E.top(), Er = E.left() + E.width(), Eb = E.top() + E.height();
    const QPointF c = clampToShot(pos);
    const double X = m_photoStartPos.x(), Y = m_photoStartPos.y();
    const double s0 = m_photoStartScale;
    // R and B are the right and bottom edges at the press. Together with X and Y they stay fixed
    // for the whole drag, and each move scales again from them.
    const double R = X + W * s0, B = Y + H * s0;
    double raw = 0.0;
    double largest = 0.0;
    switch (m_photoScaleHandle) {
    case SelectHandle::TopLeft:
        // raw is the scale that puts the grabbed edge at the pointer. largest is the scale at
        // which the photo, grown from its fixed corner, reaches the edit rect on either axis.
        raw = (R - c.x()) / W;
        largest = std::min((R - El) / W, (B - Et) / H);
        break;
    case SelectHandle::TopRight:
        raw = (c.x() - X) / W;
        largest = std::min((Er - X) / W, (B - Et) / H);
        break;
    case SelectHandle::BottomLeft:
        raw = (R - c.x()) / W;
        largest = std::min((R - El) / W, (Eb - Y) / H);
        break;
    case SelectHandle::BottomRight:
        raw = (c.x() - X) / W;
        largest = std::min((Er - X) / W, (Eb - Y) / H);
        break;
    // A side handle scales by its own axis, and the aspect ratio is kept. The other axis grows
    // from its left or top edge, because neither movesLeftSide nor movesTopSide holds for it.
    case SelectHandle::Top:
        raw = (B - c.y()) / H;
        largest = std::min((Er - X) / W, (B - Et) / H);
        break;
    case SelectHandle::Bottom:
        raw = (c.y() - Y) / H;
        largest = std::min((Er - X) / W, (Eb - Y) / H);
        break;
    case SelectHandle::Left:
        raw = (R - c.x()) / W;
        largest = std::min((R - El) / W, (Eb - Y) / H);
        break;
    case SelectHandle::Right:
        raw = (c.x() - X) / W;
        largest = std::min((Er - X) / W, (Eb - Y) / H);
        break;
    default:
        qWarning() << "AnnotateWindow: applyPhotoScaleFromHandle bad handle=" << int(m_photoScaleHandle);
        return;
    }
    const double m = photo->minScale();
    largest = std::max(largest, m);
    // The scale never goes below the photo's minimum. largest is raised to that minimum first, so
    // the clamp cannot invert. For example, with W 200 and H 100 at (10, 10), scale 1, edit rect
    // 0..410 by 0..160, and BottomRight dragged to x 310: raw is 1.5, largest is min(2, 1.5) =
    // 1.5, so the scale is 1.5.
    const double s = std::max(m, std::min(largest, raw));
    // A left or top handle moves the position so that the right or bottom edge stays where it was
    // at the press.
    const double x = movesLeftSide(m_photoScaleHandle) ? R - W * s : X;
    const double y = movesTopSide(m_photoScaleHandle) ? B - H * s : Y;
    photo->setPhotoScale(s);
    photo->setPos(x, y);
    // When there is an overlay, it clamps the scaled photo back into the shot.
    if (m_photo)
        m_photo->clampPhotoToShot(photo);
    qInfo() << "AnnotateWindow: photo scale live handle=" << int(m_photoScaleHandle) << "scale=" << s
            << "pos=" << photo->pos() << "raw=" << raw << "largest=" << largest;
}

// Returns a new undo command for the finished drag, or null when nothing changed beyond the fuzzy
// tolerance. The caller owns the command.
QUndoCommand* CanvasInput::gestureCommand(QGraphicsItem* item)
{
    const AnnotateKind kind = annotateKind(item);
    // A body drag of any kind is undone as a change of position, and each such drag gets the next
    // move number.
    if (m_gestureHandle == SelectHandle::Move) {
        const QPointF now = item->pos();
        if (!changed(now, m_gestureOldPos))
            return nullptr;
        m_moveGesture += 1;
        qInfo() << "AnnotateWindow: select move committed from=" << m_gestureOldPos << "to=" << now;
        return new ChangePhotoPosCommand(item, m_gestureOldPos, now, m_moveGesture);
    }
    if (kind == AnnotateKind::Highlight) {
        auto* box = qgraphicsitem_cast<QGraphicsRectItem*>(item);
        // Compared in item coordinates, the same way the rect was saved.
        if (!box || editorFuzzyEqual(box->rect(), m_gestureOldRect))
            return nullptr;
        qInfo() << "AnnotateWindow: select rect committed";
        return new ChangeRectCommand(box, m_gestureOldRect, box->rect());
    }
    if (kind == AnnotateKind::Arrow || kind == AnnotateKind::Line) {
        const QPointF p1 = annotateP1(item);
        const QPointF p2 = annotateP2(item);
        if (!changed(p1, m_gestureOldP1) && !changed(p2, m_gestureOldP2))
            return nullptr;
        qInfo() << "AnnotateWindow: select endpoints committed";
        return new ChangeEndpointsCommand(item, m_gestureOldP1, m_gestureOldP2, p1, p2);
    }
    if (kind == AnnotateKind::Text && item->type() == AnnotateTextItem::Type) {
        auto* text = static_cast<AnnotateTextItem*>(item);
        const double width = text->textWidth();
        const double height = text->requestedBoxHeight();
        // One is added to both sides because qFuzzyCompare does not treat values near zero as
        // equal.
        const bool widthChanged = !qFuzzyCompare(width + 1, m_gestureOldWidth + 1);
        const bool heightChanged = !qFuzzyCompare(height + 1, m_gestureOldHeight + 1);
        const bool posChanged = changed(text->pos(), m_gestureOldPos);
        if (!widthChanged && !heightChanged && !posChanged)
            return nullptr;
        // The group parents up to three child commands, so width, height and position are undone
        // in one step.
        auto* group = new QUndoCommand(QStringLiteral("Resize text"));
        if (widthChanged)
            new ChangeTextWidthCommand(text, m_gestureOldWidth, width, group);
        if (heightChanged)
            new ChangeTextHeightCommand(text, m_gestureOldHeight, height, group);
        if (posChanged)
            new ChangePhotoPosCommand(text, m_gestureOldPos, text->pos(), m_moveGesture + 1, group);
        qInfo() << "AnnotateWindow: select text box committed width=" << width << "height=" << height;
        return group;
    }
    if (auto* pixmap = qgraphicsitem_cast<QGraphicsPixmapItem*>(item); pixmap && kind == AnnotateKind::Blur) {
        const QImage source = pixmap->data(ItemKeyBlurSource).value<QImage>();
        // A blur counts as changed when it moved or when its source image changed size.
        if (!changed(pixmap->pos(), m_gestureOldBlurPos) && source.size() == m_gestureOldBlurSource.size())
            return nullptr;
        qInfo() << "AnnotateWindow: select blur box committed";
        return new ChangeBlurBoxCommand(pixmap, m_gestureOldBlurPos, m_gestureOldBlurSource, pixmap->pos(), source);
    }
    return nullptr;
}

void CanvasInput::commitSelectGesture()
{
    QGraphicsItem* item = m_gestureItem;
    if (!item)
        return;
    qInfo() << "AnnotateWindow: commitSelectGesture kind=" << int(m_gestureHandle) << "didMove=" << m_gestureMoved
            << "wasSelected=" << m_wasSelected;
    const bool openText = item == m_text->editingText();

    // A drag needs more than 3 scene units of movement (see move); anything shorter is handled
    // below as a click.
    if (m_gestureMoved && m_gestureOnDraft) {
        // A new text is not on the stack yet: a step of its own would come
        // before its add and name an item that add alone owns. The resize
        // stays on the item, as typing does, and its add takes it in.
        qInfo() << "AnnotateWindow: draft text resized without a step";
    } else if (m_gestureMoved) {
        if (QUndoCommand* command = gestureCommand(item)) {
            // QUndoStack::push runs the command's redo at once.
            if (item->scene() == m_doc->scene()) {
                m_doc->undoStack()->push(command);
            } else {
                // The item left mid-drag (Escape ended the edit of a text the
                // user had emptied): the step that took it off is to bring it
                // back as it was, so the drag is dropped and no step names it.
                qInfo() << "AnnotateWindow: drag of an item that left the scene dropped";
                // Undo returns the item to its press state. The command is then deleted here,
                // because no stack owns it.
                command->undo();
                delete command;
            }
        }
    } else if (openText) {
        // A click on the open text's edge: only the caret moves, the edit goes on.
        qInfo() << "AnnotateWindow: click on the open text places the caret";
        m_text->placeCaret(m_gesturePressPos);
    } else if (m_wasSelected) {
        if (item->type() == AnnotateTextItem::Type) {
            qInfo() << "AnnotateWindow: select second click edits text";
            beginEditTextAt(static_cast<AnnotateTextItem*>(item), m_gesturePressPos);
        } else if (item->type() == QGraphicsRectItem::Type) {
            const QList<QGraphicsItem*> children = item->childItems();
            for (QGraphicsItem* child : children) {
                if (child->type() == AnnotateTextItem::Type) {
                    qInfo() << "AnnotateWindow: select second click edits fill+text caption";
                    m_text->beginEditText(static_cast<AnnotateTextItem*>(child), false, m_gesturePressPos,
                                          static_cast<QGraphicsRectItem*>(item));
                    break;
                }
            }
        }
    }

    // The gesture state is cleared on every path, so the next press starts from nothing.
    m_gestureHandle = SelectHandle::None;
    m_gestureMoved = false;
    m_wasSelected = false;
    m_gestureOnDraft = false;
    m_gestureItem = nullptr;
    emit repaintWanted();
}

void CanvasInput::paintSelectHandles(QPainter* painter) const
{
    if (!painter)
        return;
    QGraphicsItem* item = m_gestureItem;
    // The item is chosen in this order: the one being dragged, then the text being edited, then
    // the selection.
    if (!item)
        item = m_text->editingText();
    if (!item)
        item = m_doc->selectedAnnotation();
    if (!item)
        return;
    const AnnotateKind kind = item->type() == AnnotatePhotoItem::Type ? AnnotateKind::Photo : annotateKind(item);
    QList<QPointF> points;
    if (kind == AnnotateKind::Arrow || kind == AnnotateKind::Line) {
        points << item->mapToScene(annotateP1(item)) << item->mapToScene(annotateP2(item));
    } else if (hasBoxHandles(kind)) {
        const QRectF b = handleBox(item);
        const double x = b.x(), y = b.y(), w = b.width(), h = b.height();
        points << QPointF(x, y) << QPointF(x + w, y) << QPointF(x, y + h) << QPointF(x + w, y + h)
               << QPointF(x + w / 2, y) << QPointF(x + w / 2, y + h) << QPointF(x, y + h / 2) << QPointF(x + w, y + h / 2);
    }
    if (points.isEmpty())
        return;
    // The same square size as the hit test, without its one-pixel pad.
    const double half = selectHandleHalfScene();
    QList<QRectF> squares;
    for (const QPointF& p : std::as_const(points))
        squares << QRectF(p - QPointF(half, half), QSizeF(2 * half, 2 * half));
    painter->save();
    // A pen width of 0 is cosmetic in Qt: it draws one device pixel wide at any zoom.
    QPen pen(Qt::white, 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(QColor(40, 40, 40, 220));
    painter->drawRects(squares);
    painter->restore();
}
