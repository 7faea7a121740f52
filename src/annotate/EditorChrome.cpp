/*
 * Lays out the annotate window's floating chrome over the canvas view and fits the document's
 * scene into that view. The tools bar, update card, copy hint and photo overlay all come from
 * `parts`, which most methods use without checking the window for null. editorCanvasRect gives the
 * view's rectangle in window coordinates, and the bar geometry helpers place each bar inside it.
 * relayoutEditorChrome lays out the bars before fitShotToWindow, because the fit takes its top and
 * bottom insets from the tools bar's and update card's positions. Toggling the blur sidebar first
 * forces the body layout, then relays out at once and once more from the event loop.
 */
#include "annotate/EditorChrome.h"

#include "annotate/BlurSidebar.h"
#include "annotate/CopyHint.h"
#include "annotate/EditorDocument.h"
#include "annotate/EditorLayoutMath.h"
#include "annotate/EditorView.h"
#include "annotate/PhotoOverlay.h"
#include "annotate/ToolsBar.h"
#include "annotate/UpdateCard.h"
#include "platform/linux/X11Monitors.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyleHints>
#include <QToolButton>

#include <algorithm>

// The rules select QPushButton, so they take effect on push buttons. The log names the widget by
// its text, or by its object name when it is not a push button.
void styleGrayToolbarButton(QWidget* button)
{
    if (!button) {
        qWarning() << "styleGrayToolbarButton: null";
        return;
    }
    button->setAttribute(Qt::WA_StyledBackground, true);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #ffffff; color: #000000; border: none; border-radius: 6px; padding: 4px 10px; }"
        "QPushButton:pressed { background: #e5e5ea; color: #000000; }"
        "QPushButton:disabled { background: #ffffff; color: #8e8e93; }"));
    const auto* push = qobject_cast<QPushButton*>(button);
    qInfo() << "styleGrayToolbarButton title=" << (push ? push->text() : button->objectName());
}

EditorChrome::EditorChrome(QObject* parent)
    : QObject(parent)
{
}

// The view's top-left mapped into the window, with the view's size. A view at window point (0, 40)
// sized 900×600 gives QRect(0, 40, 900, 600). A missing view or a zero-sized one, as before the
// first layout, falls back to the whole window.
QRect EditorChrome::editorCanvasRect() const
{
    QMainWindow* window = parts.window;
    const QRect windowRect(0, 0, window->width(), window->height());
    QGraphicsView* view = parts.view;
    if (!view) {
        qWarning() << "AnnotateWindow: editorCanvasRect missing view window=" << windowRect;
        return windowRect;
    }
    BlurSidebar* sidebar = parts.sidebar;
    const QRect canvas(view->mapTo(window, QPoint(0, 0)), view->size());
    qInfo() << "AnnotateWindow: editorCanvasRect" << canvas << "window=" << windowRect << "viewGeo=" << view->geometry()
            << "sidebarVisible=" << (sidebar && sidebar->isVisible())
            << "sidebarGeo=" << (sidebar ? sidebar->geometry() : QRect());
    if (canvas.width() < 1 || canvas.height() < 1) {
        qWarning() << "AnnotateWindow: editorCanvasRect empty, using window" << windowRect;
        return windowRect;
    }
    return canvas;
}

int EditorChrome::editorChromeBottomInset() const
{
    // Only a status bar that is a direct child of the window and currently visible counts.
    // Otherwise the inset is 0. Here it feeds only the log.
    QStatusBar* bar = parts.window->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    return bar && bar->isVisible() ? bar->height() : 0;
}

void EditorChrome::layoutToolsBar()
{
    ToolsBar* toolsBar = parts.toolsBar;
    if (!toolsBar) {
        qWarning() << "AnnotateWindow: layoutToolsBar missing bar";
        return;
    }
    // adjustSize refreshes the size hint so toolsBarGeometry sees the bar's current contents.
    toolsBar->adjustSize();
    const QSize hint = toolsBar->sizeHint();
    const QRect canvas = editorCanvasRect();
    QRect geo = EditorLayout::toolsBarGeometry(canvas, hint);
    QToolButton* arrow = toolsBar->extensionButton();
    bool expanded = arrow && arrow->isChecked();
    if (expanded && hint.width() <= geo.width()) {
        // Wide enough again: fold the rows back (the click reaches the bar's
        // own layout, which unchecks the arrow and relays the bar out).
        arrow->click();
        expanded = false;
    }
    toolsBar->setGeometry(geo);
    if (expanded && toolsBar->layout()) {
        // The expanded layout wraps its items into rows at this width; the bar
        // takes the rows' height, keeping the same inset below as above.
        toolsBar->layout()->setGeometry(toolsBar->rect());
        // Starting top at the full height lets any visible item lower it. Item geometry is
        // relative to the bar. For example, rows spanning y 6 to 70 give top 6 and bottom 71, so
        // the height becomes 77 with a 6 px margin below. With no visible item, bottom stays 0 and
        // the height is kept.
        int top = geo.height();
        int bottom = 0;
        for (QAction* action : toolsBar->actions()) {
            QWidget* item = toolsBar->widgetForAction(action);
            if (!item || !item->isVisibleTo(toolsBar))
                continue;
            top = std::min(top, item->geometry().top());
            bottom = std::max(bottom, item->geometry().bottom() + 1);
        }
        if (bottom > 0)
            geo.setHeight(std::max(geo.height(), bottom + top));
        toolsBar->setGeometry(geo);
    }
    toolsBar->raise();
    toolsBar->show();
    qInfo() << "AnnotateWindow: tools bar geo=" << geo << "hint=" << hint << "canvas=" << canvas
            << "windowW=" << parts.window->width()
            << "overflow=" << (hint.width() > EditorLayout::cardRoom(canvas.width())) << "expanded=" << expanded;
    // The copy hint is placed after the bar has its final geometry. layoutHint returns at once
    // when no hint is shown.
    if (parts.copyHint)
        parts.copyHint->layoutHint();
}

// Stacks bars upward from yBottom, the lowest row a bar may reach. After placing a bar, yBottom
// moves to that bar's top minus cardMargin, so a next bar would sit above it. Null or hidden bars
// leave yBottom unchanged.
void EditorChrome::placeBottomBar(QWidget* bar, const char* name, const QRect& canvas, int* yBottom)
{
    if (!bar || !bar->isVisible()) {
        qInfo() << "AnnotateWindow: layoutBottomBars skip name=" << name << "null=" << (bar == nullptr);
        return;
    }
    bar->adjustSize();
    const QSize hint = bar->sizeHint();
    const QRect geo = EditorLayout::bottomBarGeometry(canvas, hint, *yBottom);
    bar->setGeometry(geo);
    bar->raise();
    const int before = *yBottom;
    *yBottom = geo.top() - EditorLayout::cardMargin;
    qInfo() << "AnnotateWindow: layoutBottomBars name=" << name << "geo=" << geo << "hint=" << hint
            << "canvas=" << canvas << "window=" << parts.window->size() << "yBottom=" << before
            << "bottomChrome=" << editorChromeBottomInset();
}

void EditorChrome::layoutBottomBars()
{
    const QRect canvas = editorCanvasRect();
    // canvas.bottom() is the last row inside the canvas (top + height − 1), so the first bar ends
    // cardMargin above it.
    int yBottom = canvas.bottom() - EditorLayout::cardMargin;
    placeBottomBar(parts.updateCard, "update", canvas, &yBottom);
}

void EditorChrome::fitShotToWindow()
{
    QMainWindow* window = parts.window;
    QGraphicsView* view = parts.view;
    EditorDocument* doc = parts.doc;
    if (!view || !doc || doc->shot().isNull()) {
        qWarning() << "AnnotateWindow: fitShot skipped, view or source missing";
        return;
    }
    const int bgPreset = doc->bgPreset;
    const QImage& shot = doc->shot();

    int topInset = 0;
    ToolsBar* toolsBar = parts.toolsBar;
    // A top inset exists only with a background preset of 1 or more. It is the tools bar's last
    // pixel row mapped into viewport coordinates plus cardMargin, floored at 0.
    if (bgPreset >= 1 && toolsBar && toolsBar->isVisible()) {
        const QPoint barBottom = toolsBar->mapTo(window, QPoint(0, toolsBar->height() - 1));
        const int inView = view->viewport()->mapFrom(window, barBottom).y();
        topInset = std::max(inView + EditorLayout::cardMargin, 0);
        qInfo() << "AnnotateWindow: fit bg+shot toolbar inset topMargin=" << topInset;
    } else {
        qInfo() << "AnnotateWindow: fit shot no toolbar inset bg=" << bgPreset;
    }

    int bottomInset = 0;
    UpdateCard* updateCard = parts.updateCard;
    if (updateCard && updateCard->isVisible()) {
        const int barTop = updateCard->geometry().top();
        const int inViewY = view->viewport()->mapFrom(window, QPoint(0, barTop)).y();
        // The inset is the distance from the update card's top to the viewport's bottom, plus
        // cardMargin. For example, a 700 px viewport with the card top at viewport y 640 gives 60
        // + cardMargin.
        bottomInset = std::max(view->viewport()->height() - inViewY + EditorLayout::cardMargin, 0);
        qInfo() << "AnnotateWindow: fit bottom bars inset bottomMargin=" << bottomInset
                << "updateGeo=" << updateCard->geometry() << "barTopY=" << barTop << "inViewY=" << inViewY;
    }

    // The static_cast relies on parts.view being an EditorView.
    if (static_cast<EditorView*>(view)->clearFitViewportMargins())
        qInfo() << "AnnotateWindow: cleared viewportMargins so Window palette is not a strip";

    const QSize windowSize = window->size();
    const QSize viewportSize = view->viewport()->size();
    // Both sizes are checked before anything is scaled by them.
    if (windowSize.width() < 1 || windowSize.height() < 1 || viewportSize.width() < 1 || viewportSize.height() < 1) {
        qInfo() << "AnnotateWindow: fitShot skipped empty window=" << windowSize << "view=" << viewportSize;
        return;
    }

    // A scene rect with positive size takes precedence over the shot's own rectangle.
    QRectF canvas = QRectF(shot.rect());
    QGraphicsScene* scene = doc->scene();
    if (scene->sceneRect().width() > 0 && scene->sceneRect().height() > 0)
        canvas = scene->sceneRect();
    if (canvas.width() < 1 || canvas.height() < 1) {
        qWarning() << "AnnotateWindow: fitShot skipped empty canvas=" << canvas;
        return;
    }

    const bool bg = bgPreset >= 1;
    const EditorLayout::ShotFit fit = EditorLayout::fitShot(windowSize, viewportSize, canvas, bg, topInset, bottomInset);
    // s80 and sFit only feed this log line; the scale used is fit.scale.
    if (fit.s80 > fit.sFit)
        qInfo() << "AnnotateWindow: canvas 80% exceeds view, clamp scale" << fit.s80 << fit.sFit;
    if (!fit.ok) {
        qWarning() << "AnnotateWindow: fitShot skipped non-positive scale=" << fit.scale << "avail=" << fit.availH;
        return;
    }

    view->setTransform(QTransform::fromScale(fit.scale, fit.scale));
    // QGraphicsView ignores centerOn while the whole scene fits the viewport;
    // a view rectangle the size of the viewport around the focus point puts
    // the canvas exactly where the fit wants it.
    const QSizeF visible(viewportSize.width() / fit.scale, viewportSize.height() / fit.scale);
    // For example, a 1000×600 viewport at scale 0.5 gives a 2000×1200 scene rectangle centred on
    // fit.center.
    view->setSceneRect(QRectF(fit.center - QPointF(visible.width() / 2, visible.height() / 2), visible));
    view->centerOn(fit.center);
    if (bg) {
        qInfo() << "AnnotateWindow: shot scale=" << fit.scale << "window=" << windowSize << "view=" << viewportSize
                << "canvas=" << canvas << "shot=" << shot.size() << "bg=" << bgPreset << "topMargin=" << topInset
                << "bottomMargin=" << bottomInset << "avail=" << fit.availH
                << "visualCenterY=" << (topInset + fit.availH / 2.0) << "focus=" << fit.center;
    } else {
        qInfo() << "AnnotateWindow: shot scale=" << fit.scale << "window=" << windowSize << "view=" << viewportSize
                << "canvas=" << canvas << "shot=" << shot.size() << "bg=" << bgPreset << "topMargin=" << topInset
                << "bottomMargin=" << bottomInset;
    }
}

void EditorChrome::setBlurSidebarVisible(bool on)
{
    BlurSidebar* sidebar = parts.sidebar;
    QGraphicsView* view = parts.view;
    if (!sidebar) {
        qWarning() << "AnnotateWindow: setBlurSidebarVisible missing sidebar on=" << on;
        return;
    }
    QWidget* body = parts.window->centralWidget();
    qInfo() << "AnnotateWindow: setBlurSidebarVisible on=" << on << "hidden=" << sidebar->isHidden()
            << "geo=" << sidebar->geometry() << "viewGeo=" << (view ? view->geometry() : QRect())
            << "body=" << (body ? body->geometry() : QRect());
    // The body layout is invalidated and activated synchronously. This lets the view take its new
    // width before relayoutEditorChrome reads editorCanvasRect.
    sidebar->setVisible(on);
    if (body && body->layout()) {
        QLayout* layout = body->layout();
        layout->invalidate();
        body->updateGeometry();
        layout->activate();
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            QWidget* widget = item ? item->widget() : nullptr;
            if (!widget)
                continue;
            const QRect itemGeo = item->geometry();
            qInfo() << "AnnotateWindow: blur sidebar body item i=" << i << "name=" << widget->objectName()
                    << "itemGeo=" << itemGeo << "widgetGeo=" << widget->geometry() << "visible=" << widget->isVisible();
            // Any visible widget whose geometry differs from its non-empty layout cell is moved
            // onto that cell.
            if (widget->isVisible() && itemGeo.right() >= itemGeo.left() && itemGeo.bottom() >= itemGeo.top()
                && widget->geometry() != itemGeo) {
                widget->setGeometry(itemGeo);
                qInfo() << "AnnotateWindow: blur sidebar force geometry";
            }
        }
        qInfo() << "AnnotateWindow: blur sidebar layout activated on=" << on;
    }
    if (on)
        sidebar->raise();
    relayoutEditorChrome();
    // A second relayout runs from the event loop after pending resize events, when the view's and
    // viewport's geometry have settled. Because `this` is the context object, the call is dropped
    // if this object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, on] {
            BlurSidebar* sidebar = parts.sidebar;
            QGraphicsView* view = parts.view;
            qInfo() << "AnnotateWindow: blur sidebar queued relayout on=" << on
                    << "sidebarGeo=" << (sidebar ? sidebar->geometry() : QRect())
                    << "viewGeo=" << (view ? view->geometry() : QRect())
                    << "viewVp=" << (view ? view->viewport()->geometry() : QRect());
            relayoutEditorChrome();
        },
        Qt::QueuedConnection);
}

void EditorChrome::relayoutEditorChrome()
{
    layoutToolsBar();
    layoutUpdateCard();
    fitShotToWindow();
    // The photo overlay is laid out last, after the scene transform has been set by the fit.
    if (parts.photo) {
        parts.photo->layoutOverlay();
        parts.photo->layoutChoice();
    }
    qInfo() << "AnnotateWindow: relayout editor chrome view=" << (parts.view ? parts.view->size() : QSize());
}

void EditorChrome::applyWindowScreenLayout()
{
    QMainWindow* window = parts.window;
    QScreen* screen = window->screen();
    // Falls back to the primary screen when the window has no screen yet.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        qWarning() << "AnnotateWindow: no screen for 80% layout";
        return;
    }
    // Where the server shows the screen: Qt may keep it where it was before
    // the monitor left of it went away, and the window would open off-screen.
    const QRect avail = X11Monitors::onServer(screen->availableGeometry(), screen);
    const QRect geo = EditorLayout::screenLayoutRect(avail);
    window->setGeometry(geo);
    qInfo() << "AnnotateWindow: window 80% screen geo=" << geo << "avail=" << avail;
}

void EditorChrome::applyAnnotateChromeTheme()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // The scheme value only goes to the log; the buttons get the same style under either scheme.
    const int scheme = int(QGuiApplication::styleHints()->colorScheme());
#else
    // Before Qt 6.5 the scheme shows only in the palette: a dark window colour is the dark scheme.
    const int scheme = QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? 2 : 1;
#endif
    qInfo() << "AnnotateWindow: applyAnnotateChromeTheme scheme=" << scheme << "grayButtons=whiteBlack";
    if (parts.toolsBar)
        styleGrayToolbarButton(parts.toolsBar->saveButton());
    if (parts.photo) {
        styleGrayToolbarButton(parts.photo->pictureButton());
        styleGrayToolbarButton(parts.photo->timerButton());
    }
    // The new style sheets can change the buttons' size hints, so both bar areas are laid out
    // again.
    layoutToolsBar();
    layoutBottomBars();
}
