#include "annotate/EditorView.h"

#include "annotate/CanvasInput.h"
#include "annotate/EditorDocument.h"

#include <QApplication>
#include <QDebug>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A view point in whole pixels: halves away from zero, clamped to int.
QPoint roundViewPoint(const QPointF& p)
{
    const auto toInt = [](double v) {
        const double r = std::round(v);
        return int(std::clamp(r, double(INT_MIN), double(INT_MAX)));
    };
    return QPoint(toInt(p.x()), toInt(p.y()));
}

} // namespace

EditorView::EditorView(EditorDocument* doc, CanvasInput* input)
    : QGraphicsView(doc->scene())
    , m_doc(doc)
    , m_input(input)
{
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setDragMode(QGraphicsView::NoDrag);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MouseTracking);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setFrameShape(QFrame::NoFrame);
    QPalette pal = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, Qt::black);
        pal.setColor(group, QPalette::Window, Qt::black);
    }
    setPalette(pal);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(true);
    setBackgroundBrush(QBrush(Qt::black));
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The fit keeps the whole canvas inside the viewport, so scroll bars would
    // only ever show rounding slack.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

EditorView::~EditorView() = default;

bool EditorView::clearFitViewportMargins()
{
    const QMargins margins = viewportMargins();
    if (margins.isNull())
        return false;
    qInfo() << "EditorView: setFitViewportMargins" << margins;
    setViewportMargins(0, 0, 0, 0);
    return true;
}

bool EditorView::handleKey(QKeyEvent* event)
{
    const int key = event->key();
    bool canvasFocused = true;
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus != this && focus != viewport()) {
            canvasFocused = false;
            qInfo() << "AnnotateWindow: delete skipped, focus=" << focus->metaObject()->className();
        }
    }
    return m_input->keyPress(key, canvasFocused);
}

QPointF EditorView::scenePoint(const QMouseEvent* event) const
{
    return mapToScene(roundViewPoint(event->position()));
}

bool EditorView::inputPress(QMouseEvent* event)
{
    const QPointF scenePos = scenePoint(event);
    qInfo() << "EditorView: mousePress" << scenePos << "double=" << (event->type() == QEvent::MouseButtonDblClick);
    return m_input->press(scenePos, event->button());
}

void EditorView::mousePressEvent(QMouseEvent* event)
{
    if (inputPress(event))
        QGraphicsView::mousePressEvent(event);
}

// Qt delivers the second press of a quick double click only as this event:
// it is a press like any other, and the scene sees it as the double click it is.
void EditorView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (inputPress(event))
        QGraphicsView::mouseDoubleClickEvent(event);
}

void EditorView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF scenePos = scenePoint(event);
    qInfo() << "EditorView: mouseRelease" << scenePos;
    if (m_input->release(scenePos, event->button(), event->buttons()))
        QGraphicsView::mouseReleaseEvent(event);
    // The scene lets an item's grab go only on a release it is given with no
    // button left down; when the left button went up first, the last release
    // is another button's, which the scene is never given.
    if (!event->buttons() && scene()) {
        if (QGraphicsItem* grabber = scene()->mouseGrabberItem()) {
            qInfo() << "EditorView: last button up, grab ended";
            grabber->ungrabMouse();
        }
    }
}

void EditorView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF scenePos = scenePoint(event);
    if (m_input->move(scenePos))
        QGraphicsView::mouseMoveEvent(event);
}

void EditorView::keyPressEvent(QKeyEvent* event)
{
    qInfo() << "EditorView: keyPress key=" << event->key();
    if (!handleKey(event))
        QGraphicsView::keyPressEvent(event);
}

void EditorView::drawForeground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawForeground(painter, rect);
    m_doc->paintShotBorder(painter);
    m_input->paintSelectHandles(painter);
}
