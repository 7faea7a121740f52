// Text editing on the document without a window: commits as undo steps, and
// texts dropped at a commit stay valid for the commands that name them (this
// test also runs under AddressSanitizer).
#include "annotate/EditorDocument.h"
#include "annotate/EditorTypes.h"
#include "annotate/TextEditing.h"

#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ItemCommands.h"
#include "annotate/model/PropertyCommands.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace {

// Fixture with a 400 by 300 grey image as the document and a TextEditing driver over it; the tests
// reach the undo stack and scene through doc.
struct Editor {
    Editor()
    {
        // The image is 400 wide, and that is the right edge the wrap-width rows measure their
        // distances from.
        QImage shot(400, 300, QImage::Format_ARGB32);
        shot.fill(QColor(200, 200, 200));
        doc = std::make_unique<EditorDocument>(shot);
        // TextEditing gets raw pointers to the document and the settings. Members are destroyed in
        // reverse order, so text, declared last, goes before the two it points to.
        text = std::make_unique<TextEditing>(doc.get(), &settings);
    }

    // Pushes the box as one add step, so a test that calls this starts with a stack count of 1.
    // The box is a Fill-text highlight, the style beginFillTextCaption puts a caption into.
    QGraphicsRectItem* addFillTextBox()
    {
        auto* box = new QGraphicsRectItem(50, 50, 200, 100);
        setAnnotateKind(box, AnnotateKind::Highlight);
        setHighlightStyle(box, HighlightStyle::FillText);
        applyHighlightAppearance(box, Qt::red, HighlightStyle::FillText);
        doc->undoStack()->push(new AddItemCommand(doc->scene(), box));
        return box;
    }

    // Undoes everything, redoes everything, then undoes again, so each command runs both ways
    // after the test's own steps. In the sanitizer build, a command still naming a freed text
    // shows up here.
    void walkTheStack()
    {
        QUndoStack* undo = doc->undoStack();
        while (undo->canUndo())
            undo->undo();
        while (undo->canRedo())
            undo->redo();
        while (undo->canUndo())
            undo->undo();
    }

    ToolSettings settings;
    std::unique_ptr<EditorDocument> doc;
    std::unique_ptr<TextEditing> text;
};

} // namespace

class TestTextEditing : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the typed text and the number of undo steps its commit should leave. Text
    // made only of spaces and newlines counts as empty.
    void draftCommitsAsOneStepOrLeavesNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("steps");
        QTest::newRow("text") << "hello" << 1;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("white space") << " \n " << 0;
    }

    void draftCommitsAsOneStepOrLeavesNothing()
    {
        QFETCH(QString, typed);
        QFETCH(int, steps);
        Editor e;
        e.text->beginNewText(QPointF(100, 100));
        AnnotateTextItem* draft = e.text->editingText();
        // A new text starts as a draft, and nothing is on the stack until the commit.
        QVERIFY(draft && e.text->editingDraft());
        draft->setPlainText(typed);
        e.text->commitTextEdit();
        QVERIFY(!e.text->editingText());
        QCOMPARE(e.doc->undoStack()->count(), steps);
        // A kept draft is on the document's scene; a discarded one must not be.
        QCOMPARE(draft->scene() == e.doc->scene(), steps == 1);
        if (steps) {
            // Undoing the single add step takes the draft off the scene again.
            e.doc->undoStack()->undo();
            QVERIFY(!draft->scene());
        }
    }

    // The rows expect the wrap width to be the distance to the right edge at x 400, held between
    // 40 and 160: 375 leaves 25 and gets 40, 300 leaves 100 and keeps it, and 20 leaves 380 and
    // gets 160.
    void newTextWrapsAtTheEditRectangle_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::newRow("25 from the edge") << 375.0 << 40.0;
        QTest::newRow("100 from the edge") << 300.0 << 100.0;
        QTest::newRow("far left") << 20.0 << 160.0;
        QTest::newRow("past the edge") << 450.0 << 40.0;
    }

    void newTextWrapsAtTheEditRectangle()
    {
        QFETCH(double, x);
        QFETCH(double, width);
        Editor e;
        e.text->beginNewText(QPointF(x, 100));
        QCOMPARE(e.text->editingText()->textWidth(), width);
        // A start beyond the edge still gets the minimum width and must end at x 400 or less.
        QVERIFY(e.text->editingText()->pos().x() <= 400);
    }

    // An existing text emptied and committed is removed in one step; undo
    // brings it back with the text it had, not empty.
    void anEmptiedTextComesBackWithItsText()
    {
        Editor e;
        auto* item = new AnnotateTextItem(QStringLiteral("keep me"));
        setAnnotateKind(item, AnnotateKind::Text);
        item->setPos(40, 40);
        e.doc->undoStack()->push(new AddItemCommand(e.doc->scene(), item));
        e.text->beginEditText(item, false, QPointF(45, 45));
        item->setPlainText(QString());
        e.text->commitTextEdit();
        // The add is one step and the removal at commit is the second.
        QCOMPARE(e.doc->undoStack()->count(), 2);
        QVERIFY(!item->scene());
        e.doc->undoStack()->undo();
        QCOMPARE(item->scene(), e.doc->scene());
        QCOMPARE(item->toPlainText(), QStringLiteral("keep me"));
        // Runs the add and the removal both ways with the restored text in place.
        e.walkTheStack();
    }

    // A commit that changes nothing adds no step. A trailing space is a change, even though text
    // made only of white space counts as empty for a new draft.
    void unchangedTextAddsNoStepAWhiteSpaceChangeDoes()
    {
        Editor e;
        auto* item = new AnnotateTextItem(QStringLiteral("same"));
        setAnnotateKind(item, AnnotateKind::Text);
        // Added to the scene directly, not through a command, so the stack starts empty.
        e.doc->scene()->addItem(item);
        e.text->beginEditText(item, false, QPointF(1, 1));
        e.text->commitTextEdit();
        QCOMPARE(e.doc->undoStack()->count(), 0);
        e.text->beginEditText(item, false, QPointF(1, 1));
        item->setPlainText(QStringLiteral("same "));
        e.text->commitTextEdit();
        QCOMPARE(e.doc->undoStack()->count(), 1);
        e.doc->undoStack()->undo();
        QCOMPARE(item->toPlainText(), QStringLiteral("same"));
    }

    // A caption edited twice, its size changed, then emptied: it leaves the
    // box in one step whose undo puts it back with its text, and every
    // command that names it still works.
    void aBlankCaptionStaysValidForItsCommands()
    {
        Editor e;
        QGraphicsRectItem* box = e.addFillTextBox();
        e.text->beginFillTextCaption(box);
        AnnotateTextItem* caption = e.text->editingText();
        QCOMPARE(caption->parentItem(), box);
        caption->setPlainText(QStringLiteral("first"));
        e.text->commitTextEdit();
        // The box's add step plus the caption's first commit.
        QCOMPARE(e.doc->undoStack()->count(), 2);

        // Edits the committed caption again, naming the box it belongs to.
        e.text->beginEditText(caption, false, caption->scenePos(), box);
        // The size and colour steps are pushed while the caption is being edited, giving four
        // steps before the commit.
        e.doc->undoStack()->push(new ChangeTextSizeCommand(caption, 30, 1));
        e.doc->undoStack()->push(new ChangeColorCommand(box, Qt::blue, 2));
        caption->setPlainText(QStringLiteral("  "));
        e.text->commitTextEdit();
        QVERIFY(!caption->scene());
        QVERIFY(box->childItems().isEmpty());
        QCOMPARE(box->scene(), e.doc->scene());
        // Add, first commit, size, colour and the blank caption's removal.
        QCOMPARE(e.doc->undoStack()->count(), 5);
        // Undoes only the removal, which must restore both the parent and the text committed
        // before it.
        e.doc->undoStack()->undo();
        QCOMPARE(caption->parentItem(), box);
        QCOMPARE(caption->toPlainText(), QStringLiteral("first"));
        // Replays the size command on the caption and the colour command on the box in both
        // directions, with the caption in and out of the box.
        e.walkTheStack();
    }
};

QTEST_MAIN(TestTextEditing)
#include "test_text_editing.moc"
