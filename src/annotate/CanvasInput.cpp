/*
 * Turns the view's mouse and key events into canvas edits. press decides what the pointer starts:
 * a handle drag, a body move, a photo scale or move, a text edit, or a new draft. move applies
 * that live, and release turns it into one undo step. All three share state held on this object:
 * the draft flag and start, the select gesture fields, the photo scale and move items, and whether
 * the open text owns the mouse. A true return marks an event that goes to the open text edit.
 */
#include "annotate/CanvasInput.h"

#include "annotate/EditorDocument.h"
#include "annotate/EditorFuzzy.h"
#include "annotate/PhotoOverlay.h"
#include "annotate/TextEditing.h"

#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/GeometryCommands.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ItemColor.h"
#include "annotate/model/ItemCommands.h"

#include <QDebug>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLineF>
#include <QPen>
#include <QUndoStack>

#include <algorithm>

namespace {

// The pen shared by arrows and lines: 3 wide, with round caps and joins.
QPen annotationLinePen(const QColor& color)
{
    return QPen(QBrush(color), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Each axis is clamped on its own, so a point beyond a corner goes to that corner.
QPointF clampInto(const QRectF& r, const QPointF& p)
{
    return QPointF(std::clamp(p.x(), r.left(), r.left() + r.width()),
                   std::clamp(p.y(), r.top(), r.top() + r.height()));
}

// Cursors over the text being edited: side and corner handles resize, and anything else (None,
// Move or an endpoint) shows the text beam.
Qt::CursorShape cursorForHandle(SelectHandle handle)
{
    switch (handle) {
    case SelectHandle::TopLeft:
    case SelectHandle::BottomRight:
        return Qt::SizeFDiagCursor;
    case SelectHandle::TopRight:
    case SelectHandle::BottomLeft:
        return Qt::SizeBDiagCursor;
    case SelectHandle::Top:
    case SelectHandle::Bottom:
        return Qt::SizeVerCursor;
    case SelectHandle::Left:
    case SelectHandle::Right:
        return Qt::SizeHorCursor;
    default:
        return Qt::IBeamCursor;
    }
}

// The tools that draft a shape by dragging. Select and Text do not.
bool isDrawingTool(AnnotateTool tool)
{
    return tool == AnnotateTool::Highlight || tool == AnnotateTool::Arrow || tool == AnnotateTool::Line
        || tool == AnnotateTool::Blur;
}

} // namespace

// Returns a new arrow that is in no scene yet; the caller adds it and owns it.
QGraphicsPathItem* makeArrow(const QPointF& from, const QPointF& to, const QColor& color)
{
    auto* item = new QGraphicsPathItem();
    setAnnotateKind(item, AnnotateKind::Arrow);
    item->setPen(annotationLinePen(color));
    item->setBrush(QBrush(color));
    setArrowEndpoints(item, from, to);
    qInfo() << "makeArrow: from=" << from << "to=" << to << "color=" << color;
    return item;
}

QGraphicsLineItem* makeLine(const QPointF& from, const QPointF& to, const QColor& color)
{
    auto* item = new QGraphicsLineItem(QLineF(from, to));
    setAnnotateKind(item, AnnotateKind::Line);
    item->setPen(annotationLinePen(color));
    setAnnotateEndpoints(item, from, to);
    qInfo() << "makeLine: from=" << from << "to=" << to << "color=" << color;
    return item;
}

CanvasInput::CanvasInput(EditorDocument* doc, ToolSettings* settings, TextEditing* text, PhotoOverlay* photo,
                         QObject* parent)
    : QObject(parent)
    , m_doc(doc)
    , m_settings(settings)
    , m_text(text)
    , m_photo(photo)
{
}

double CanvasInput::viewScale() const
{
    // m_viewScale is an optional callback. When it is missing or gives a non-positive value, the
    // scale is 1, so handle sizes never divide by zero.
    const double s = m_viewScale ? m_viewScale() : 1.0;
    return s > 0.0 ? s : 1.0;
}

bool CanvasInput::isOnShot(const QPointF& p) const
{
    return m_doc->editRect().contains(p);
}

QPointF CanvasInput::clampToShot(const QPointF& p) const
{
    return clampInto(m_doc->editRect(), p);
}

QRectF CanvasInput::clipDraftToShot(const QPointF& a, const QPointF& b) const
{
    // Normalized first, so a drag up or to the left still gives a positive rect.
    return QRectF(a, b).normalized().intersected(m_doc->editRect());
}

void CanvasInput::discardDraft()
{
    QGraphicsItem* draft = m_doc->draftItem();
    if (!draft)
        return;
    // The document forgets the draft before it is deleted, so it never holds a dangling pointer.
    m_doc->setDraftItem(nullptr);
    if (draft->scene())
        draft->scene()->removeItem(draft);
    delete draft;
}

void CanvasInput::beginEditTextAt(AnnotateTextItem* item, const QPointF& p)
{
    QGraphicsItem* parent = item->parentItem();
    // A text whose parent has the plain rect type is edited as that rect's caption.
    auto* box = parent && parent->type() == QGraphicsRectItem::Type ? static_cast<QGraphicsRectItem*>(parent) : nullptr;
    m_text->beginEditText(item, false, p, box);
}

bool CanvasInput::press(const QPointF& p, Qt::MouseButton button)
{
    AnnotateTool& tool = m_settings->tool;
    if (button != Qt::LeftButton) {
        // Kept from the scene too: its press handling would clear the
        // selection and take the keyboard from a text being typed.
        qInfo() << "AnnotateWindow: viewPress ignore non-left";
        return false;
    }
    // Presses are ignored while a photo flash runs.
    if (m_photo && m_photo->isFlashing()) {
        qInfo() << "AnnotateWindow: viewPress ignored during photo flash";
        return false;
    }
    // Any left press deselects the picture-in-picture photo.
    if (m_photo && m_photo->pipSelected())
        m_photo->setPipSelected(false);
    // A draft whose release never came (a modal box took it) is no annotation:
    // left on the scene, no undo step could ever remove it.
    discardDraft();

    // Nothing can be drawn outside the edit rect, but the open text is committed. A selected
    // highlight or blur can still be grabbed there, since a handle square on a side along the edit
    // rect reaches past it.
    if (!isOnShot(p)) {
        qInfo() << "AnnotateWindow: press outside edit tool=" << int(tool) << "style=" << int(m_settings->currentStyle)
                << "p=" << p << "editRect=" << m_doc->editRect() << "shotRect=" << m_doc->shotRect()
                << "bg=" << m_doc->hasBackground();
        if (m_text->editingText())
            m_text->commitTextEdit();
        QGraphicsItem* selected = m_doc->selectedAnnotation();
        const AnnotateKind selectedKind = annotateKind(selected);
        if ((selectedKind == AnnotateKind::Highlight || selectedKind == AnnotateKind::Blur)
            && tryStartHandleGesture(selected, p)) {
            m_drafting = false;
            return false;
        }
        // These tools switch to Select, and the press then goes on as a Select press below,
        // because tool is a reference to the setting.
        if (tool == AnnotateTool::Arrow || tool == AnnotateTool::Line || tool == AnnotateTool::Text) {
            tool = AnnotateTool::Select;
            m_drafting = false;
            emit selectToolWanted();
        }
    }

    // Handles of a text box win for every tool, except over the handles of
    // the selected box it captions: a caption follows its box, so it is
    // reached through its box, and the box's own handles come first.
    AnnotateTextItem* text = m_text->editingText();
    if (!text) {
        QGraphicsItem* selected = m_doc->selectedAnnotation();
        if (selected && selected->type() == AnnotateTextItem::Type)
            text = static_cast<AnnotateTextItem*>(selected);
        else
            text = m_doc->textItemAt(p);
        if (QGraphicsItem* box = text ? text->parentItem() : nullptr) {
            if (!box->isSelected())
                text = nullptr;
            else if (tryStartHandleGesture(box, p)) {
                m_drafting = false;
                return false;
            }
        }
    }
    // A text resize is the canvas's own gesture, so the view does not own the mouse.
    if (text && tryStartHandleGesture(text, p)) {
        m_drafting = false;
        m_viewOwnsMouse = false;
        return false;
    }

    if (tool == AnnotateTool::Select) {
        // Any open edit is committed before anything is selected.
        m_text->commitTextEdit();
        // Handles of the current selection are tried before the item under the pointer.
        if (QGraphicsItem* selected = m_doc->selectedAnnotation(); selected && tryStartHandleGesture(selected, p)) {
            m_drafting = false;
            return false;
        }
        if (QGraphicsItem* q = m_doc->annotationItemAt(p)) {
            const bool wasSelected = q->isSelected();
            m_wasSelected = wasSelected;
            selectAnnotation(q);
            if (tryStartHandleGesture(q, p)) {
                // That call finds the item selected by this very press: a
                // first click on an edge only selects, as one on the body does.
                m_wasSelected = wasSelected;
            } else if (q->type() == AnnotatePhotoItem::Type) {
                startPhotoMove(q, p);
            } else {
                recordGestureStart(q, p, SelectHandle::Move);
            }
            m_drafting = false;
            return false;
        }
        // A press on empty canvas clears the selection.
        m_wasSelected = false;
        selectAnnotation(nullptr);
        m_drafting = false;
        return false;
    }

    if (AnnotateTextItem* editing = m_text->editingText()) {
        // A press inside the open text goes to the text edit; a press anywhere else commits it.
        if (m_doc->textItemAt(p) == editing) {
            m_viewOwnsMouse = true;
            return true;
        }
        m_text->commitTextEdit();
    }
    // Any tool other than Select opens the text under the pointer for editing instead of drawing
    // over it.
    if (AnnotateTextItem* hitText = m_doc->textItemAt(p)) {
        beginEditTextAt(hitText, p);
        m_viewOwnsMouse = false;
        return false;
    }
    // A selected photo's handles come before any photo under the pointer, since a handle may lie
    // over another item.
    if (QGraphicsItem* selected = m_doc->selectedAnnotation();
        selected && selected->type() == AnnotatePhotoItem::Type && tryStartHandleGesture(selected, p)) {
        return false;
    }
    // With any drawing tool, pressing on a photo moves or scales it instead of drawing.
    if (QGraphicsItem* photo = m_doc->photoItemAt(p)) {
        m_text->commitTextEdit();
        if (!tryStartHandleGesture(photo, p))
            startPhotoMove(photo, p);
        return false;
    }
    // With Highlight or Blur, the handles of a box of that same kind resize it: first the selected
    // box, then the one under the pointer. Boxes of other kinds are drawn over.
    if (tool == AnnotateTool::Highlight || tool == AnnotateTool::Blur) {
        const AnnotateKind wanted = tool == AnnotateTool::Highlight ? AnnotateKind::Highlight : AnnotateKind::Blur;
        QGraphicsItem* selected = m_doc->selectedAnnotation();
        bool resizing = selected && annotateKind(selected) == wanted && tryStartHandleGesture(selected, p);
        if (!resizing) {
            QGraphicsItem* hit = m_doc->annotationItemAt(p);
            resizing = hit && annotateKind(hit) == wanted && tryStartHandleGesture(hit, p);
        }
        if (resizing) {
            m_drafting = false;
            return false;
        }
    }
    if (tool == AnnotateTool::Text) {
        m_text->beginNewText(p);
        m_viewOwnsMouse = true;
        return true;
    }
    // A drawing tool starts a draft. Its item is made only on the first move that gives it size.
    m_drafting = true;
    m_draftStart = p;
    m_doc->setDraftItem(nullptr);
    qInfo() << "AnnotateWindow: press tool=" << int(tool) << p;
    return false;
}

void CanvasInput::startPhotoMove(QGraphicsItem* photo, const QPointF& p)
{
    // The move counter numbers the ChangePhotoPosCommand that release pushes.
    m_moveGesture += 1;
    m_photoMoveItem = photo;
    m_photoStartPos = photo->pos();
    m_photoPressPos = p;
    qInfo() << "AnnotateWindow: photo move start gesture=" << m_moveGesture << "pos=" << m_photoStartPos;
}

bool CanvasInput::move(const QPointF& p)
{
    if (m_gestureItem) {
        // The item left the scene mid-drag: the release drops the drag.
        if (m_gestureItem->scene() != m_doc->scene())
            return false;
        // Until the pointer has gone 3 scene units from the press, the gesture is still a click.
        // After the first applied move, every later move applies.
        if (!m_gestureMoved && QLineF(m_gesturePressPos, p).length() < 3.0) {
            qInfo() << "AnnotateWindow: select move ignore tiny dist=" << QLineF(m_gesturePressPos, p).length();
            return false;
        }
        m_gestureMoved = true;
        if (m_gestureHandle == SelectHandle::Move)
            applySelectMove(p);
        else
            applySelectResize(p);
        emit repaintWanted();
        return false;
    }
    if (m_photoScaleItem) {
        // The photo is scaled from its press state on every move.
        applyPhotoScaleFromHandle(static_cast<AnnotatePhotoItem*>(m_photoScaleItem), p);
        emit repaintWanted();
        return false;
    }
    if (m_photoMoveItem) {
        // Offset from the press; a photo is then kept in the shot by the overlay.
        m_photoMoveItem->setPos(m_photoStartPos + (p - m_photoPressPos));
        if (m_photo && m_photoMoveItem->type() == AnnotatePhotoItem::Type)
            m_photo->clampPhotoToShot(static_cast<AnnotatePhotoItem*>(m_photoMoveItem));
        qInfo() << "AnnotateWindow: photo move live" << m_photoMoveItem->pos();
        return false;
    }
    // With a text open, a move only sets the cursor. Over a resize handle, the view does not own
    // the move.
    if (AnnotateTextItem* editing = m_text->editingText()) {
        const SelectHandle h = hitSelectHandle(editing, p);
        emit cursorWanted(cursorForHandle(h));
        if (h == SelectHandle::None || h == SelectHandle::Move)
            return m_viewOwnsMouse;
        return false;
    }
    // Clamped so a draft never reaches past the edit rect.
    onSceneMoved(clampToShot(p));
    return false;
}

void CanvasInput::onSceneMoved(const QPointF& p)
{
    const AnnotateTool tool = m_settings->tool;
    // Moves only shape a draft that a press began with a drawing tool.
    if (!m_drafting || !isDrawingTool(tool))
        return;
    QGraphicsScene* scene = m_doc->scene();

    if (tool == AnnotateTool::Arrow || tool == AnnotateTool::Line) {
        const QPointF from = clampToShot(m_draftStart);
        // The start is clamped too. When the line is under one unit long, the previous draft stays
        // as it was.
        if (QLineF(from, p).length() < 1.0) {
            qInfo() << "AnnotateWindow: line clip too short tool=" << int(tool) << "from=" << from << "to=" << p;
            return;
        }
        // Arrows and lines are rebuilt on every move rather than edited in place.
        discardDraft();
        QGraphicsItem* draft = nullptr;
        if (tool == AnnotateTool::Arrow)
            draft = makeArrow(from, p, m_settings->annotateColor);
        else
            draft = makeLine(from, p, m_settings->annotateColor);
        scene->addItem(draft);
        m_doc->setDraftItem(draft);
        return;
    }

    QRectF clip;
    // A highlight is clipped to the edit rect; a blur is clipped to the shot rect, which its
    // pixels come from.
    if (tool == AnnotateTool::Highlight)
        clip = clipDraftToShot(m_draftStart, p);
    else
        clip = QRectF(m_draftStart, p).normalized().intersected(m_doc->shotRect());

    auto* rectDraft = qgraphicsitem_cast<QGraphicsRectItem*>(m_doc->draftItem());
    if (m_doc->draftItem() && !rectDraft) {
        // A line or arrow draft left over from a tool switch mid-drag.
        discardDraft();
    }
    // A clip under one unit hides the draft instead of deleting it. Release then drops a highlight
    // draft that is hidden.
    if (clip.width() < 1.0 || clip.height() < 1.0) {
        if (rectDraft)
            rectDraft->setVisible(false);
        return;
    }
    // Created once per drag, taking its style, stroke, fill and color from the current settings.
    // draftStarted is sent only at that moment.
    if (!rectDraft) {
        rectDraft = new QGraphicsRectItem();
        if (tool == AnnotateTool::Highlight) {
            setAnnotateKind(rectDraft, AnnotateKind::Highlight);
            setHighlightStyle(rectDraft, m_settings->currentStyle);
            setHighlightStrokeWidth(rectDraft, m_settings->strokeWidth);
            setHighlightFillAlpha(rectDraft, m_settings->fillAlpha);
        } else {
            setAnnotateKind(rectDraft, AnnotateKind::Blur);
        }
        applyItemColor(rectDraft, m_settings->annotateColor);
        scene->addItem(rectDraft);
        m_doc->setDraftItem(rectDraft);
        qInfo() << "AnnotateWindow: draft created tool=" << int(tool) << "clip=" << clip;
        emit draftStarted();
    }
    rectDraft->setVisible(true);
    rectDraft->setRect(clip);
}

bool CanvasInput::release(const QPointF& p, Qt::MouseButton button, Qt::MouseButtons stillDown)
{
    // Every gesture, draft and text hand-over is the left button's, and only
    // its release ends one: another button let go while it is down would
    // cut the drag short where that button was clicked.
    if (button != Qt::LeftButton && (stillDown & Qt::LeftButton)) {
        qInfo() << "AnnotateWindow: viewRelease ignore non-left while left is down";
        return false;
    }
    // The first active gesture wins, in this order: select gesture, photo scale, photo move, open
    // text, then draft.
    if (m_gestureItem) {
        commitSelectGesture();
        return false;
    }
    QUndoStack* undo = m_doc->undoStack();
    if (m_photoScaleItem) {
        auto* photo = static_cast<AnnotatePhotoItem*>(m_photoScaleItem);
        const double s = photo->photoScale();
        const QPointF q = photo->pos();
        // A scale or move that ends where it began pushes no step.
        if (!(editorFuzzyEqual(s, m_photoStartScale) && editorFuzzyEqual(q, m_photoStartPos)))
            undo->push(new ChangePhotoScaleCommand(photo, m_photoStartScale, s, m_photoStartPos, q, m_photoScaleGesture));
        qInfo() << "AnnotateWindow: photo scale commit scale=" << s << "pos=" << q;
        m_photoScaleItem = nullptr;
        m_photoScaleHandle = SelectHandle::None;
        return false;
    }
    if (m_photoMoveItem) {
        const QPointF q = m_photoMoveItem->pos();
        if (!editorFuzzyEqual(q, m_photoStartPos))
            undo->push(new ChangePhotoPosCommand(m_photoMoveItem, m_photoStartPos, q, m_moveGesture));
        qInfo() << "AnnotateWindow: photo move commit pos=" << q;
        m_photoMoveItem = nullptr;
        return false;
    }
    if (m_text->editingText()) {
        // Mouse ownership lasts one press-release pair, so it is cleared here for the next one.
        const bool owned = m_viewOwnsMouse;
        m_viewOwnsMouse = false;
        return owned;
    }
    onSceneReleased(clampToShot(p));
    return false;
}

void CanvasInput::onSceneReleased(const QPointF& p)
{
    QGraphicsItem* draft = m_doc->draftItem();
    // With the Text tool, or when the press never made a draft, the release only ends drafting.
    if (m_settings->tool == AnnotateTool::Text || !draft) {
        m_drafting = false;
        qInfo() << "AnnotateWindow: release without draft";
        return;
    }
    QGraphicsScene* scene = m_doc->scene();
    auto* rectDraft = qgraphicsitem_cast<QGraphicsRectItem*>(draft);

    if (annotateKind(draft) == AnnotateKind::Blur && rectDraft) {
        // The blur draft only marked the area. It is deleted, and the document makes the blur from
        // the whole-pixel rect within the shot, as a manual blur at the default radius; a blur
        // that comes back is selected.
        const QRect r = rectDraft->rect().toRect().intersected(m_doc->shotRect().toRect());
        discardDraft();
        if (QGraphicsPixmapItem* blur =
                m_doc->commitBlurRect(r, m_settings->defaultBlurRadius, SensitiveKind::Manual, true))
            selectAnnotation(blur);
        m_drafting = false;
        return;
    }

    // From here on the draft is an annotation, so the document stops treating it as a draft.
    m_doc->setDraftItem(nullptr);
    if (rectDraft) {
        const QRectF clip = rectDraft->rect().intersected(m_doc->editRect());
        // Hidden means the last move left it under one unit.
        if (clip.width() < 1.0 || clip.height() < 1.0 || !rectDraft->isVisible()) {
            scene->removeItem(rectDraft);
            delete rectDraft;
            m_drafting = false;
            qInfo() << "AnnotateWindow: discard empty highlight clip=" << clip;
            return;
        }
        rectDraft->setRect(clip);
        rectDraft->setVisible(true);
    }

    const bool steps = rectDraft && annotateKind(rectDraft) == AnnotateKind::Highlight
        && highlightStyle(rectDraft) == HighlightStyle::Steps;
    // A Steps highlight gets the next step number, the text size and outline from the settings,
    // and its badge placed near the release point. The counter then moves on, so each Steps box
    // gets its own number.
    if (steps) {
        attachHighlightStepBadge(rectDraft, m_settings->annotateColor, m_doc->nextStepSeq, m_doc->editRect(), p);
        applyAnnotateTextSize(rectDraft, m_settings->textSize);
        applyAnnotateTextOutline(rectDraft, m_settings->textOutline);
        placeHighlightStepBadge(rectDraft, m_doc->editRect(), p);
        m_doc->nextStepSeq += 1;
        qInfo() << "AnnotateWindow: highlight Steps seq assigned next=" << m_doc->nextStepSeq;
    } else {
        qInfo() << "AnnotateWindow: commit removed from scene before undo add kind=" << int(annotateKind(draft));
        // Only a draft that is not a Steps highlight is taken off the scene before the add command
        // is pushed. QUndoStack::push runs that command's redo straight away.
        scene->removeItem(draft);
    }
    m_doc->undoStack()->push(new AddItemCommand(scene, draft));
    m_drafting = false;
    qInfo() << "AnnotateWindow: committed item tool=" << int(m_settings->tool) << "style=" << int(highlightStyle(draft));

    // A FillText highlight opens its caption for typing right after it is added.
    if (rectDraft && annotateKind(rectDraft) == AnnotateKind::Highlight
        && highlightStyle(rectDraft) == HighlightStyle::FillText)
        m_text->beginFillTextCaption(rectDraft);
}

bool CanvasInput::keyPress(int key, bool canvasFocused)
{
    // Delete and Backspace belong to the open text while one is being edited, and they act here
    // only when the canvas has focus. True marks the key as used.
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        if (m_text->editingText())
            return false;
        if (!canvasFocused)
            return false;
        qInfo() << "AnnotateWindow: delete key=" << key;
        deleteSelectedAnnotation();
        return true;
    }
    if (key == Qt::Key_Escape) {
        // Escape first stops a running photo cycle, then ends a text edit. Otherwise it is left to
        // other handlers.
        if (m_photo && m_photo->cycleRunning()) {
            qInfo() << "AnnotateWindow: Escape cancels photo cycle";
            m_photo->abortCycle(true, true);
            return true;
        }
        if (m_text->editingText()) {
            qInfo() << "AnnotateWindow: Escape commits text";
            m_text->commitTextEdit();
            return true;
        }
    }
    return false;
}

void CanvasInput::deleteSelectedAnnotation()
{
    // A photo under the pointer counts as a gesture too: removed mid-drag, its
    // release would add a move of an item no longer there.
    if (m_text->editingText() || dragging()) {
        qInfo() << "AnnotateWindow: delete skipped edit=" << (m_text->editingText() != nullptr)
                << "gesture=" << dragging();
        return;
    }
    // When the pip is selected while its cycle runs, delete stops the cycle instead of removing an
    // annotation.
    if (m_photo && m_photo->pipSelected() && m_photo->cycleRunning()) {
        qInfo() << "AnnotateWindow: delete turns off selected photo pip";
        m_photo->abortCycle(true, true);
        return;
    }
    QGraphicsItem* a = m_doc->selectedAnnotation();
    if (!a) {
        qInfo() << "AnnotateWindow: delete skipped, no selection";
        return;
    }
    qInfo() << "AnnotateWindow: delete selected kind=" << int(annotateKind(a));
    // The selection is cleared first, and selectionChanged reports null before the remove step is
    // pushed.
    selectAnnotation(nullptr);
    m_doc->undoStack()->push(new RemoveItemCommand(m_doc->scene(), a));
}

void CanvasInput::selectAnnotation(QGraphicsItem* item)
{
    // The document holds the selection; the signal tells listeners about the change.
    m_doc->select(item);
    emit selectionChanged(item);
}
