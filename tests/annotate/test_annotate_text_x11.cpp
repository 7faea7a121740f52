// Text editing and handle drags as a user makes them: pointer and keys played
// through XTEST on the test X server into a real editor window, the undo
// stack and the items checked after each step.
#include "AnnotateWindowTestAccess.h"

#include "annotate/TextEditing.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/ItemCommands.h"
#include "app/XTestKeys.h"
#include "capture/XTestWindows.h"

#include <QAction>
#include <QCursor>
#include <QMouseEvent>
#include <QTest>
#include <QTextCursor>
#include <QUndoStack>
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
    int keyReleases = 0;
    QPoint lastMove;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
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

    void button(bool down)
    {
        const int before = probe->buttons;
        down ? pointer->press() : pointer->release();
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
};

QTEST_MAIN(TestAnnotateTextX11)
#include "test_annotate_text_x11.moc"
