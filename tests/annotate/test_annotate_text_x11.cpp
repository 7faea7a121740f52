// Text editing and handle drags as a user makes them: pointer and keys played
// through XTEST on the test X server into a real editor window, the undo
// stack and the items checked after each step.
#include "AnnotateWindowTestAccess.h"
#include "support/TimeLimits.h"

#include "annotate/CanvasInput.h"
#include "annotate/TextEditing.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ItemCommands.h"
#include "app/XTestKeys.h"
#include "capture/XTestWindows.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QUndoStack>
#include <QUrl>
#include <X11/keysym.h>

#include <memory>

using A = AnnotateWindowTestAccess;

namespace {

QImage makeShot()
{
    QImage image(1000, 600, QImage::Format_ARGB32);
    image.fill(QColor(40, 90, 220));
    return image;
}

// Sees the input the window receives, so a step waits until Qt has handled
// what the X server sent.
class InputProbe : public QObject {
public:
    explicit InputProbe(QWidget* viewport)
        : m_viewport(viewport)
    {
    }

    int buttons = 0;
    int doubleClicks = 0;
    int keyReleases = 0;
    QPoint lastMove;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            if (watched == m_viewport)
                ++doubleClicks;
            [[fallthrough]];
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            if (watched == m_viewport)
                ++buttons;
            break;
        case QEvent::MouseMove:
            if (watched == m_viewport)
                lastMove = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            break;
        case QEvent::KeyRelease:
            if (watched->isWidgetType())
                ++keyReleases;
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget* m_viewport;
};

// A second click counts as a double click however slowly the server plays it.
class SlowDoubleClicks {
public:
    SlowDoubleClicks()
        : m_interval(QGuiApplication::styleHints()->mouseDoubleClickInterval())
    {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(5000);
    }
    ~SlowDoubleClicks() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(m_interval); }

private:
    int m_interval;
};

bool nearRect(const QRectF& a, const QRectF& b)
{
    // The pointer lands on whole view pixels.
    return qAbs(a.left() - b.left()) < 1 && qAbs(a.top() - b.top()) < 1 && qAbs(a.right() - b.right()) < 1
        && qAbs(a.bottom() - b.bottom()) < 1;
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TestAnnotateTextX11 : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AnnotateWindow> window;
    std::unique_ptr<InputProbe> probe;
    std::unique_ptr<XTestKeys> keys;
    std::unique_ptr<XTestDesk> pointer;

    QUndoStack* undo() { return A::undoStack(window.get()); }
    TextEditing* text() { return A::text(window.get()); }

    // The texts of the steps that are done, oldest first.
    QStringList doneSteps()
    {
        QStringList out;
        for (int i = 0; i < undo()->index(); ++i)
            out << undo()->text(i);
        return out;
    }

    QList<QGraphicsItem*> annotations() { return A::annotations(window.get()); }

    QList<AnnotateTextItem*> captionsOf(QGraphicsItem* box)
    {
        QList<AnnotateTextItem*> out;
        for (QGraphicsItem* child : box->childItems()) {
            if (child->type() == AnnotateTextItem::Type)
                out << static_cast<AnnotateTextItem*>(child);
        }
        return out;
    }

    void trigger(const QString& name) { QVERIFY2(A::trigger(window.get(), name), qPrintable(name)); }

    QPoint onScreen(const QPointF& scenePoint)
    {
        QGraphicsView* view = A::view(window.get());
        return view->viewport()->mapToGlobal(view->mapFromScene(scenePoint));
    }

    void pointerTo(const QPointF& scenePoint)
    {
        const QPoint target = onScreen(scenePoint);
        if (QCursor::pos() == target)
            return;
        pointer->moveTo(target);
        QTRY_COMPARE(probe->lastMove, target);
    }

    void button(bool down, int which = 1)
    {
        const int before = probe->buttons;
        down ? pointer->press(which) : pointer->release(which);
        QTRY_COMPARE(probe->buttons, before + 1);
    }

    void click(const QPointF& at)
    {
        pointerTo(at);
        button(true);
        button(false);
    }

    void drag(const QPointF& from, const QPointF& to, int steps = 6)
    {
        pointerTo(from);
        button(true);
        for (int i = 1; i <= steps; ++i)
            pointerTo(from + (to - from) * i / steps);
        button(false);
    }

    void chord(const QList<quint32>& keysyms)
    {
        const int before = probe->keyReleases;
        QVERIFY(keys->chord(keysyms));
        QTRY_VERIFY(probe->keyReleases >= before + keysyms.size());
    }

    void type(const QString& letters)
    {
        for (QChar c : letters)
            chord({c == QLatin1Char(' ') ? quint32(XK_space) : quint32(XK_a + (c.unicode() - 'a'))});
    }

    void undoKey() { chord({XK_Control_L, XK_z}); }

    // A new text at `at` with the Text tool, open for typing.
    AnnotateTextItem* newText(const QPointF& at)
    {
        trigger(QStringLiteral("Text"));
        click(at);
        return text()->editingText();
    }

    QRectF sceneBox(QGraphicsItem* item) { return A::doc(window.get())->itemSceneBox(item); }

    // A captioned box laid out as the editor lays it out, on the undo stack.
    QGraphicsRectItem* addCaptionedBox(const QRectF& rect)
    {
        auto* box = new QGraphicsRectItem(rect);
        setAnnotateKind(box, AnnotateKind::Highlight);
        setHighlightStyle(box, HighlightStyle::FillText);
        (new AnnotateTextItem(QStringLiteral("Look here")))->setParentItem(box);
        layoutHighlightChrome(box);
        undo()->push(new AddItemCommand(A::scene(window.get()), box));
        return box;
    }

    // A drag and drop of `data` onto a scene point, as the view receives one.
    void dropOn(const QMimeData* data, const QPointF& scenePoint)
    {
        QGraphicsView* view = A::view(window.get());
        const QPoint at = view->mapFromScene(scenePoint);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
    }

    // A point inside a one-line text box, on its line, 3 view pixels in from
    // its right (or left) edge and clear of the handle squares: within the
    // edge's hit distance, right of the last character (left of the first).
    QPointF nearEdge(QGraphicsItem* item, bool left = false)
    {
        const QRectF box = sceneBox(item);
        const double scale = A::view(window.get())->transform().m11();
        return QPointF(left ? box.left() + 3 / scale : box.right() - 3 / scale, box.center().y() + 7 / scale);
    }

private slots:
    void init()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the test X server");
        keys = std::make_unique<XTestKeys>();
        pointer = std::make_unique<XTestDesk>();
        QVERIFY(keys->isOpen() && pointer->isOpen());
        window = std::make_unique<AnnotateWindow>(makeShot(), nullptr, nullptr);
        window->show();
        window->raise();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        keys->focus(xcb_window_t(window->winId()));
        QTRY_VERIFY(window->isActiveWindow());
        probe = std::make_unique<InputProbe>(A::view(window.get())->viewport());
        qApp->installEventFilter(probe.get());
    }

    void cleanup()
    {
        if (pointer)
            pointer->release();
        probe.reset();
        window.reset();
        pointer.reset();
        keys.reset();
    }

    // A new text resized by its handle while it is typed: the resize is no
    // step of its own. Its add is the one step; a blank one leaves nothing.
    // The text freed with the discarded add is then named by no command.
    void aResizedDraftIsOneStepOrNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("typed") << QStringLiteral("abc");
        QTest::newRow("blank") << QString();
    }

    void aResizedDraftIsOneStepOrNothing()
    {
        QFETCH(QString, typed);
        AnnotateTextItem* draft = newText(QPointF(200, 200));
        QVERIFY(draft);
        QTRY_VERIFY(draft->hasFocus());
        type(typed);
        QTRY_COMPARE(draft->toPlainText(), typed);

        const QRectF box = sceneBox(draft);
        const QPointF rightHandle(box.right(), box.center().y());
        drag(rightHandle, rightHandle + QPointF(80, 0));
        // The pointer lands on whole view pixels.
        const double width = draft->textWidth();
        QVERIFY2(qAbs(width - 240) < 1, qPrintable(QString::number(width)));
        QCOMPARE(text()->editingText(), draft);
        QCOMPARE(doneSteps(), QStringList());
        QCOMPARE(undo()->count(), 0);

        chord({XK_Escape});
        QTRY_VERIFY(!text()->editingText());
        if (typed.isEmpty()) {
            QCOMPARE(undo()->count(), 0);
            QVERIFY(annotations().isEmpty());
            return;
        }
        QCOMPARE(doneSteps(), QStringList{"Add annotation"});
        QCOMPARE(annotations(), QList<QGraphicsItem*>{draft});
        QCOMPARE(draft->textWidth(), width);

        undoKey();
        QTRY_COMPARE(undo()->index(), 0);
        QVERIFY(annotations().isEmpty());

        // The arrow's add discards the text's: the text is freed.
        trigger(QStringLiteral("Arrow"));
        drag(QPointF(500, 300), QPointF(650, 380));
        QCOMPARE(doneSteps(), QStringList{"Add annotation"});
        QCOMPARE(undo()->count(), 1);
        QCOMPARE(annotations().size(), 1);
        QCOMPARE(int(annotateKind(annotations().first())), int(AnnotateKind::Arrow));
        undoKey();
        QTRY_COMPARE(undo()->index(), 0);
        QVERIFY(annotations().isEmpty());
        undoKey();
        QCOMPARE(undo()->index(), 0);
        QVERIFY(annotations().isEmpty());
    }

    // A click on the edge zone of the text being typed (nearly all of a
    // one-line box) only moves the caret: a new text stays one add, an
    // existing one's edit stays one step back to the text it had.
    void aClickOnTheOpenTextsEdgeOnlyMovesTheCaret_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("leftEdge");
        QTest::newRow("new text") << false << false;
        QTest::newRow("existing text") << true << false;
        // The caret goes where the text itself was clicked, not where the
        // scene was: there only the right edge and the end coincide.
        QTest::newRow("new text, at its left edge") << false << true;
    }

    void aClickOnTheOpenTextsEdgeOnlyMovesTheCaret()
    {
        QFETCH(bool, existing);
        QFETCH(bool, leftEdge);
        AnnotateTextItem* item = newText(QPointF(300, 200));
        QVERIFY(item);
        QTRY_VERIFY(item->hasFocus());
        type(QStringLiteral("ab"));
        QTRY_COMPARE(item->toPlainText(), QStringLiteral("ab"));
        QStringList steps;
        if (existing) {
            chord({XK_Escape});
            QTRY_VERIFY(!text()->editingText());
            steps << "Add annotation";
            QCOMPARE(doneSteps(), steps);
            const QRectF box = sceneBox(item);
            click(QPointF(box.left() + box.width() * 0.8, box.center().y()));
            QCOMPARE(text()->editingText(), item);
            QTRY_VERIFY(item->hasFocus());
        }
        if (existing || leftEdge) {
            type(QStringLiteral("cd"));
            QTRY_COMPARE(item->toPlainText(), QStringLiteral("abcd"));
        }
        const QString before = item->toPlainText();

        click(nearEdge(item, leftEdge));
        QCOMPARE(text()->editingText(), item);
        QCOMPARE(text()->editingDraft(), !existing);
        QCOMPARE(doneSteps(), steps);
        QCOMPARE(item->toPlainText(), before);
        QCOMPARE(item->textCursor().position(), leftEdge ? 0 : before.size());

        type(QStringLiteral("e"));
        QTRY_COMPARE(item->toPlainText(), leftEdge ? QLatin1Char('e') + before : before + QLatin1Char('e'));
        chord({XK_Escape});
        QTRY_VERIFY(!text()->editingText());
        steps << (existing ? "Edit text" : "Add annotation");
        QCOMPARE(doneSteps(), steps);
        QCOMPARE(annotations(), QList<QGraphicsItem*>{item});

        undoKey();
        QTRY_COMPARE(undo()->index(), steps.size() - 1);
        if (existing) {
            QCOMPARE(item->toPlainText(), QStringLiteral("ab"));
            QCOMPARE(annotations(), QList<QGraphicsItem*>{item});
        } else {
            QVERIFY(annotations().isEmpty());
        }
    }

    // With the Select tool, a first click on the edge of a box that is not
    // selected only selects it; the second opens its caption. Emptied, the
    // caption goes as one step whose undo brings it back with its text.
    void aCaptionOpensOnTheSecondClickAndComesBackWhenEmptied()
    {
        const QRectF rect(100, 100, 240, 120);
        auto* box = new QGraphicsRectItem(rect);
        setAnnotateKind(box, AnnotateKind::Highlight);
        setHighlightStyle(box, HighlightStyle::FillText);
        auto* caption = new AnnotateTextItem(QStringLiteral("hi"));
        caption->setParentItem(box);
        caption->setPos(rect.topLeft() + QPointF(4, 4));
        undo()->push(new AddItemCommand(A::scene(window.get()), box));
        const QStringList added{"Add annotation"};

        trigger(QStringLiteral("Select"));
        // Inside the box, near its bottom edge, clear of the caption; each
        // click somewhere else, so that no two make a double click.
        const auto edge = [&rect](int i) { return QPointF(rect.left() + 40 + 30 * i, rect.bottom() - 2); };
        for (int i : {0, 1, 2})
            QVERIFY(!sceneBox(caption).contains(edge(i)));
        click(edge(0));
        QVERIFY(box->isSelected());
        QVERIFY(!text()->editingText());
        QCOMPARE(doneSteps(), added);

        click(edge(1));
        QCOMPARE(text()->editingText(), caption);
        QTRY_VERIFY(caption->hasFocus());
        chord({XK_Control_L, XK_a});
        chord({XK_BackSpace});
        QTRY_VERIFY(caption->toPlainText().isEmpty());
        chord({XK_Escape});
        QTRY_VERIFY(!text()->editingText());
        QCOMPARE(doneSteps(), (QStringList{"Add annotation", "Remove annotation"}));
        QVERIFY(captionsOf(box).isEmpty());
        QVERIFY(box->isSelected());

        undoKey();
        QTRY_COMPARE(undo()->index(), 1);
        QCOMPARE(captionsOf(box), QList<AnnotateTextItem*>{caption});
        QCOMPARE(caption->toPlainText(), QStringLiteral("hi"));
        QCOMPARE(caption->scenePos(), rect.topLeft() + QPointF(4, 4));
        QCOMPARE(annotations(), QList<QGraphicsItem*>{box});

        // The caption opens again and takes a new text as one step.
        QVERIFY(box->isSelected());
        click(edge(2));
        QCOMPARE(text()->editingText(), caption);
        QTRY_VERIFY(caption->hasFocus());
        type(QStringLiteral("x"));
        QTRY_VERIFY(caption->toPlainText().contains(QLatin1Char('x')));
        chord({XK_Escape});
        QTRY_VERIFY(!text()->editingText());
        QCOMPARE(doneSteps(), (QStringList{"Add annotation", "Edit text"}));
        undoKey();
        QTRY_COMPARE(undo()->index(), 1);
        QCOMPARE(caption->toPlainText(), QStringLiteral("hi"));
    }

    // A highlight box against the edge of the edit rectangle, a handle dragged
    // past that edge: the pointer is held on the side that stays, and the
    // 8 px minimum grows from that side, inside the edit rectangle.
    void aHandleDraggedPastTheEdgeKeepsTheSideThatStays_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<QPointF>("boxAt"); // from the edit rectangle's top-left
        QTest::addColumn<QPointF>("grab"); // from the box's top-left, just inside it
        QTest::addColumn<QRectF>("expected"); // from the edit rectangle's top-left
        for (int preset : {0, 1}) {
            const QString bg = preset ? QStringLiteral(" with background") : QString();
            QTest::newRow(qPrintable(QStringLiteral("Right onto the left side") + bg))
                << preset << QPointF(0, 100) << QPointF(98.5, 40) << QRectF(0, 100, 8, 80);
            QTest::newRow(qPrintable(QStringLiteral("Bottom onto the top side") + bg))
                << preset << QPointF(200, 0) << QPointF(50, 78.5) << QRectF(200, 0, 100, 8);
            QTest::newRow(qPrintable(QStringLiteral("BottomRight onto the top-left corner") + bg))
                << preset << QPointF(0, 0) << QPointF(98.5, 78.5) << QRectF(0, 0, 8, 8);
        }
    }

    void aHandleDraggedPastTheEdgeKeepsTheSideThatStays()
    {
        QFETCH(int, preset);
        QFETCH(QPointF, boxAt);
        QFETCH(QPointF, grab);
        QFETCH(QRectF, expected);
        A::setBackgroundPreset(window.get(), preset);
        QCoreApplication::processEvents();
        const QPointF origin = A::editRect(window.get()).topLeft();
        auto* box = new QGraphicsRectItem(QRectF(origin + boxAt, QSizeF(100, 80)));
        setAnnotateKind(box, AnnotateKind::Highlight);
        undo()->push(new AddItemCommand(A::scene(window.get()), box));
        const QRectF before = box->rect();
        trigger(QStringLiteral("Select"));

        drag(origin + boxAt + grab, origin - QPointF(40, 40));
        QCOMPARE(box->rect(), expected.translated(origin));
        QCOMPARE(doneSteps(), (QStringList{"Add annotation", "Resize annotation"}));
        undoKey();
        QTRY_COMPARE(undo()->index(), 1);
        QCOMPARE(box->rect(), before);
    }

    // Qt hands the second press of a quick double click over as a double
    // click: it is a press all the same, on what the first one selected.
    void aQuickSecondPressIsAPress_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("under"); // what lies at the press point
        QTest::addColumn<QPointF>("dragBy"); // how far the second press drags
        QTest::newRow("double click opens a text") << "Select" << "text" << QPointF();
        QTest::newRow("double click in the open text selects the word") << "Text" << "open text" << QPointF();
        QTest::newRow("click, then drag a box") << "Select" << "box" << QPointF(60, 40);
        QTest::newRow("click, then draw a square") << "Square" << "" << QPointF(80, 60);
    }

    void aQuickSecondPressIsAPress()
    {
        QFETCH(QString, tool);
        QFETCH(QString, under);
        QFETCH(QPointF, dragBy);
        const SlowDoubleClicks slow;
        QPointF at(300, 200);
        QGraphicsItem* item = nullptr;
        if (under == QLatin1String("open text")) {
            AnnotateTextItem* open = newText(at - QPointF(10, 10));
            QVERIFY(open);
            QTRY_VERIFY(open->hasFocus());
            type(QStringLiteral("hello world"));
            QTRY_COMPARE(open->toPlainText(), QStringLiteral("hello world"));
            // On "hello", clear of the box's edges and handles.
            const QRectF box = sceneBox(open);
            at = QPointF(box.left() + box.width() / 5, box.center().y());
            const int doubles = probe->doubleClicks;
            click(at);
            drag(at, at);
            QCOMPARE(probe->doubleClicks, doubles + 1);
            QCOMPARE(text()->editingText(), open);
            QCOMPARE(open->textCursor().selectedText(), QStringLiteral("hello"));
            QVERIFY(!A::scene(window.get())->mouseGrabberItem());
            QCOMPARE(doneSteps(), QStringList());
            return;
        }
        if (under == QLatin1String("text")) {
            item = new AnnotateTextItem(QStringLiteral("hello"));
            item->setPos(at - QPointF(40, 14));
        } else if (under == QLatin1String("box")) {
            item = new QGraphicsRectItem(QRectF(at - QPointF(60, 40), QSizeF(120, 80)));
            setAnnotateKind(item, AnnotateKind::Highlight);
        }
        QStringList steps;
        if (item) {
            undo()->push(new AddItemCommand(A::scene(window.get()), item));
            steps << "Add annotation";
        }
        const QRectF before = item ? sceneBox(item) : QRectF();
        trigger(tool);

        const int doubles = probe->doubleClicks;
        click(at);
        drag(at, at + dragBy);
        QCOMPARE(probe->doubleClicks, doubles + 1);
        QVERIFY(!A::scene(window.get())->mouseGrabberItem());

        if (under == QLatin1String("text")) {
            QCOMPARE(text()->editingText(), item);
            QTRY_VERIFY(item->hasFocus());
            type(QStringLiteral("x"));
            QTRY_VERIFY(text()->editingText()->toPlainText().contains(QLatin1Char('x')));
            QCOMPARE(doneSteps(), steps);
            return;
        }
        if (under == QLatin1String("box")) {
            QVERIFY2(nearRect(sceneBox(item), before.translated(dragBy)), qPrintable(rectText(sceneBox(item))));
            QCOMPARE(doneSteps(), (steps << "Move annotation"));
            return;
        }
        QCOMPARE(annotations().size(), 1);
        const QRectF drawn = sceneBox(annotations().first());
        QVERIFY2(nearRect(drawn, QRectF(at, at + dragBy)), qPrintable(rectText(drawn)));
        QCOMPARE(doneSteps(), QStringList{"Add annotation"});
    }

    // Another button pressed while a text is typed leaves the text its keys
    // and its selection: no menu, no paste of the X selection, no step.
    void anotherButtonLeavesTheTypingAlone_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("onTheText");
        QTest::newRow("right, elsewhere") << 3 << false;
        QTest::newRow("middle, elsewhere") << 2 << false;
        QTest::newRow("right, on the text") << 3 << true;
        QTest::newRow("middle, on the text") << 2 << true;
    }

    void anotherButtonLeavesTheTypingAlone()
    {
        QFETCH(int, which);
        QFETCH(bool, onTheText);
        auto* selection = new QMimeData;
        selection->setHtml(QStringLiteral("<b>XY</b>"));
        selection->setText(QStringLiteral("XY"));
        QGuiApplication::clipboard()->setMimeData(selection, QClipboard::Selection);

        AnnotateTextItem* item = newText(QPointF(300, 200));
        QVERIFY(item);
        QTRY_VERIFY(item->hasFocus());
        type(QStringLiteral("ab"));
        QTRY_COMPARE(item->toPlainText(), QStringLiteral("ab"));

        pointerTo(onTheText ? sceneBox(item).center() : QPointF(600, 400));
        button(true, which);
        button(false, which);
        QCoreApplication::processEvents();
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(text()->editingText(), item);
        QVERIFY(item->isSelected());
        QVERIFY(item->hasFocus());
        QCOMPARE(item->toPlainText(), QStringLiteral("ab"));

        type(QStringLiteral("cd"));
        QTRY_COMPARE(item->toPlainText(), QStringLiteral("abcd"));
        chord({XK_Escape});
        QTRY_VERIFY(!text()->editingText());
        QCOMPARE(doneSteps(), QStringList{"Add annotation"});
    }

    // Another button clicked while a drag selects characters of the open
    // text: the text's grab ends with the left button's release all the
    // same, so the next press goes where it is made.
    void anotherButtonDuringASelectionDragLeavesNoGrab_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("right") << 3;
        QTest::newRow("middle") << 2;
    }

    void anotherButtonDuringASelectionDragLeavesNoGrab()
    {
        QFETCH(int, which);
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        AnnotateTextItem* item = newText(QPointF(200, 200));
        QVERIFY(item);
        QTRY_VERIFY(item->hasFocus());
        type(QStringLiteral("hello world"));
        QTRY_COMPARE(item->toPlainText(), QStringLiteral("hello world"));
        const QRectF box = sceneBox(item);
        const QPointF from(box.left() + box.width() / 10, box.center().y());
        const QPointF to(box.left() + box.width() * 0.7, box.center().y());

        pointerTo(from);
        button(true);
        pointerTo((from + to) / 2);
        button(true, which);
        button(false, which);
        pointerTo(to);
        button(false);
        QVERIFY(!A::scene(window.get())->mouseGrabberItem());
        QCOMPARE(text()->editingText(), item);
        QVERIFY(!item->textCursor().selectedText().isEmpty());

        // The next press is the view's own: it ends the text and starts another.
        AnnotateTextItem* next = newText(QPointF(200, 400));
        QVERIFY(next && next != item);
        QCOMPARE(item->toPlainText(), QStringLiteral("hello world"));
        QCOMPARE(doneSteps(), QStringList{"Add annotation"});
    }

    // Another button pressed and let go while the left one drags, in either
    // order of the releases: the left release ends the gesture where it is
    // let go, the other button ends nothing, and no item keeps the mouse.
    void anotherButtonDuringADragEndsNothing_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("leftFirst"); // the left button is let go before the other one
        const char* gestures[] = {"Square draft", "Steps draft", "Blur draft", "arrow draft", "line draft",
                                  "box move",     "box resize",  "arrow end",  "text move",   "text resize",
                                  "text selection"};
        for (const char* gesture : gestures) {
            for (int which : {3, 2}) {
                for (bool leftFirst : {false, true}) {
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3 released first")
                                                 .arg(QLatin1String(gesture), which == 3 ? "right" : "middle",
                                                      leftFirst ? "left" : "other")))
                        << QString::fromLatin1(gesture) << which << leftFirst;
                }
            }
        }
    }

    void anotherButtonDuringADragEndsNothing()
    {
        QFETCH(QString, gesture);
        QFETCH(int, which);
        QFETCH(bool, leftFirst);
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        QGraphicsScene* scene = A::scene(window.get());
        const QString kind = gesture.section(QLatin1Char(' '), 0, 0);
        const bool draft = gesture.endsWith(QLatin1String("draft"));
        const QRectF boxRect(200, 150, 120, 80);
        QGraphicsItem* item = nullptr;
        QPointF from(200, 150);
        QPointF to(350, 270);
        QStringList steps;
        if (kind == QLatin1String("box")) {
            item = new QGraphicsRectItem(boxRect);
            setAnnotateKind(item, AnnotateKind::Highlight);
        } else if (kind == QLatin1String("arrow") && !draft) {
            item = makeArrow(QPointF(200, 150), QPointF(350, 270), Qt::red);
        } else if (kind == QLatin1String("text") && gesture != QLatin1String("text selection")) {
            item = new AnnotateTextItem(QStringLiteral("hello world"));
            item->setPos(200, 150);
        }
        if (item) {
            undo()->push(new AddItemCommand(scene, item));
            steps << "Add annotation";
        }
        // Another text, for the press that follows the gesture.
        auto* other = new AnnotateTextItem(QStringLiteral("hello world"));
        other->setPos(200, 450);
        undo()->push(new AddItemCommand(scene, other));
        steps << "Add annotation";

        const QRectF before = item ? sceneBox(item) : QRectF();
        const QPointF by(150, 100);
        AnnotateTextItem* open = nullptr;
        if (draft) {
            const QString tool = kind.at(0).isUpper() ? kind : kind.at(0).toUpper() + kind.mid(1);
            trigger(tool);
            steps << "Add annotation";
        } else if (gesture == QLatin1String("text selection")) {
            open = newText(QPointF(200, 150));
            QVERIFY(open);
            QTRY_VERIFY(open->hasFocus());
            type(QStringLiteral("hello world"));
            QTRY_COMPARE(open->toPlainText(), QStringLiteral("hello world"));
            const QRectF box = sceneBox(open);
            from = QPointF(box.left() + box.width() / 10, box.center().y());
            to = QPointF(box.left() + box.width() * 0.7, box.center().y());
        } else {
            trigger(QStringLiteral("Select"));
            if (gesture == QLatin1String("box move") || gesture == QLatin1String("text move")) {
                from = before.center();
                steps << "Move annotation";
            } else if (gesture == QLatin1String("box resize")) {
                from = boxRect.bottomRight() - QPointF(1.5, 1.5);
                steps << "Resize annotation";
            } else if (gesture == QLatin1String("arrow end")) {
                from = QPointF(350, 270);
                steps << "Resize annotation";
            } else if (gesture == QLatin1String("text resize")) {
                // Selected first: the handles are those of the selected text.
                click(before.center());
                QTRY_VERIFY(item->isSelected());
                from = QPointF(before.right(), before.center().y());
                steps << "Resize text";
            }
            to = from + by;
        }

        pointerTo(from);
        button(true);
        pointerTo(from + (to - from) / 4);
        pointerTo(from + (to - from) / 2);
        button(true, which);
        pointerTo(from + (to - from) * 3 / 4);
        if (!leftFirst)
            button(false, which);
        pointerTo(to);
        button(false);
        if (leftFirst) {
            // The gesture is over: moving on with the other button held changes nothing.
            pointerTo(to + QPointF(40, 30));
            button(false, which);
        }
        QVERIFY(!scene->mouseGrabberItem());
        QVERIFY(!QApplication::activePopupWidget());

        if (draft) {
            QCOMPARE(annotations().size(), 2);
            QGraphicsItem* drawn = annotations().last();
            if (kind == QLatin1String("arrow") || kind == QLatin1String("line")) {
                const QRectF ends(annotateP1(drawn), annotateP2(drawn));
                QVERIFY2(nearRect(ends, QRectF(from, to)), qPrintable(rectText(ends)));
            } else {
                QVERIFY2(nearRect(sceneBox(drawn), QRectF(from, to)), qPrintable(rectText(sceneBox(drawn))));
            }
        } else if (gesture == QLatin1String("box move") || gesture == QLatin1String("text move")) {
            QVERIFY2(nearRect(sceneBox(item), before.translated(by)), qPrintable(rectText(sceneBox(item))));
        } else if (gesture == QLatin1String("box resize")) {
            // The corner follows the pointer.
            QVERIFY2(nearRect(sceneBox(item), QRectF(boxRect.topLeft(), to)), qPrintable(rectText(sceneBox(item))));
        } else if (gesture == QLatin1String("arrow end")) {
            const QRectF ends(annotateP1(item), annotateP2(item));
            QVERIFY2(nearRect(ends, QRectF(QPointF(200, 150), to)), qPrintable(rectText(ends)));
        } else if (gesture == QLatin1String("text resize")) {
            const double width = static_cast<AnnotateTextItem*>(item)->textWidth();
            QVERIFY2(qAbs(width - (before.width() + by.x())) < 1, qPrintable(QString::number(width)));
        } else {
            // The selection runs from the press to the left release.
            QCOMPARE(text()->editingText(), open);
            const auto at = [open](const QPointF& p) {
                return open->document()->documentLayout()->hitTest(open->mapFromScene(p), Qt::FuzzyHit);
            };
            QCOMPARE(open->textCursor().anchor(), at(from));
            QCOMPARE(open->textCursor().position(), at(to));
            chord({XK_Escape});
            QTRY_VERIFY(!text()->editingText());
            steps << "Add annotation";
        }
        QCOMPARE(doneSteps(), steps);

        // The next presses go where they are made: a double click on a
        // word of the other text opens it with the word selected.
        const SlowDoubleClicks slow;
        trigger(QStringLiteral("Text"));
        const QRectF otherBox = sceneBox(other);
        const QPointF word(otherBox.left() + otherBox.width() * 0.75, otherBox.center().y());
        click(word);
        drag(word, word);
        QCOMPARE(text()->editingText(), other);
        QCOMPARE(other->textCursor().selectedText(), QStringLiteral("world"));
    }

    // Rich text pasted or dropped into a text comes in as its plain text: no
    // foreign size or colour, and no picture read from a local file.
    void richTextComesInPlain_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+V") << "ctrl+v";
        QTest::newRow("Shift+Insert") << "shift+insert";
        QTest::newRow("drop") << "drop";
    }

    void richTextComesInPlain()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString picturePath = dir.filePath(QStringLiteral("local.png"));
        QImage picture(60, 60, QImage::Format_RGB32);
        picture.fill(QColor(255, 0, 255));
        QVERIFY(picture.save(picturePath));
        auto* rich = new QMimeData;
        rich->setHtml(QStringLiteral("<span style=\"font-size:72px; color:#00ff00\">BIG</span><img src=\"%1\">")
                          .arg(QUrl::fromLocalFile(picturePath).toString()));
        rich->setText(QStringLiteral("BIG"));

        AnnotateTextItem* item = newText(QPointF(200, 200));
        QVERIFY(item);
        QTRY_VERIFY(item->hasFocus());
        if (how == QLatin1String("drop")) {
            dropOn(rich, sceneBox(item).center());
            delete rich;
        } else {
            QGuiApplication::clipboard()->setMimeData(rich, QClipboard::Clipboard);
            if (how == QLatin1String("ctrl+v"))
                chord({XK_Control_L, XK_v});
            else
                chord({XK_Shift_L, XK_Insert});
        }
        QTRY_COMPARE(item->toPlainText(), QStringLiteral("BIG"));
        for (QTextBlock block = item->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                QVERIFY(!format.isImageFormat());
                QCOMPARE(format.font().pixelSize(), item->textSize());
                QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush)
                        || format.foreground().color() == item->defaultTextColor());
            }
        }

        chord({XK_Escape});
        QTRY_VERIFY(!text()->editingText());
        QCOMPARE(doneSteps(), QStringList{"Add annotation"});
        const QImage out = window->exportedImage().convertToFormat(QImage::Format_ARGB32);
        int foreign = 0;
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                const QRgb c = out.pixel(x, y);
                const bool green = qGreen(c) > 200 && qRed(c) < 80 && qBlue(c) < 80;
                const bool magenta = qRed(c) > 200 && qBlue(c) > 200 && qGreen(c) < 80;
                foreign += green || magenta;
            }
        }
        QCOMPARE(foreign, 0);
    }

    // A caption follows its box: where the selected box's handle and its
    // caption's meet, the box's wins and the caption moves with the box; a
    // first press there is one on the box; the caption's own bottom edge,
    // clear of the box's handles, still resizes the caption.
    void aCaptionFollowsItsBox_data()
    {
        QTest::addColumn<bool>("selected"); // the box, before the press
        QTest::addColumn<QString>("grab"); // "left": 6 px inside the box, on the caption's row
        QTest::addColumn<QPointF>("dragBy");
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<double>("captionGrows");
        QTest::addColumn<QStringList>("steps");
        const QRectF rect(100, 100, 240, 120);
        const QStringList resized{"Add annotation", "Resize annotation"};
        QTest::newRow("selected box: its left edge wins")
            << true << "left" << QPointF(-40, 0) << QRectF(66, 100, 274, 120) << 0.0 << resized;
        QTest::newRow("box not selected: a first drag resizes the box")
            << false << "left" << QPointF(-40, 0) << QRectF(66, 100, 274, 120) << 0.0 << resized;
        QTest::newRow("box not selected: a first click selects the box")
            << false << "left" << QPointF() << rect << 0.0 << QStringList{"Add annotation"};
        // Grabbed 1 px above the caption's bottom edge, which goes to the pointer.
        QTest::newRow("selected box: the caption's bottom edge")
            << true << "bottom" << QPointF(0, 30) << rect << 29.0 << QStringList{"Add annotation", "Resize text"};
    }

    void aCaptionFollowsItsBox()
    {
        QFETCH(bool, selected);
        QFETCH(QString, grab);
        QFETCH(QPointF, dragBy);
        QFETCH(QRectF, box);
        QFETCH(double, captionGrows);
        QFETCH(QStringList, steps);
        const QRectF rect(100, 100, 240, 120);
        QGraphicsRectItem* item = addCaptionedBox(rect);
        AnnotateTextItem* caption = captionsOf(item).value(0);
        QVERIFY(caption);
        const QRectF captionBefore = sceneBox(caption);
        trigger(QStringLiteral("Select"));
        if (selected)
            A::selectAnnotation(window.get(), item);

        const QPointF from = grab == QLatin1String("left")
            ? QPointF(rect.left() + 6, captionBefore.center().y())
            : QPointF(captionBefore.center().x(), captionBefore.bottom() - 1);
        drag(from, from + dragBy);
        QVERIFY2(nearRect(item->rect(), box), qPrintable(rectText(item->rect())));
        QCOMPARE(sceneBox(caption).topLeft(), item->rect().topLeft() + QPointF(4, 4));
        QVERIFY2(qAbs(sceneBox(caption).height() - captionBefore.height() - captionGrows) < 1,
                 qPrintable(rectText(sceneBox(caption))));
        QCOMPARE(A::selectedAnnotation(window.get()), item);
        QVERIFY(!text()->editingText());
        QCOMPARE(doneSteps(), steps);
        if (steps.size() == 1)
            return;

        undoKey();
        QTRY_COMPARE(undo()->index(), 1);
        QCOMPARE(item->rect(), rect);
        QCOMPARE(sceneBox(caption), captionBefore);
    }
};

QTEST_MAIN(TestAnnotateTextX11)
#include "test_annotate_text_x11.moc"
