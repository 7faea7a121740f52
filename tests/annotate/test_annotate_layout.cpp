// Chrome layout arithmetic, the window's size on its screen, the shot id, the
// update card and the window's close rules.
#include "AnnotateWindowTestAccess.h"

#include "annotate/EditorLayoutMath.h"
#include "support/ModalAnswerer.h"

#include <QCloseEvent>
#include <QDir>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using A = AnnotateWindowTestAccess;

namespace {

// Every pixel gets the same colour, so only the size of the returned shot matters to the tests
// below.
QImage makeShot(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(90, 140, 200));
    return image;
}

} // namespace

// Qt Test runs each private slot as one test; a slot named with "_data" feeds rows to the slot of
// the same name without it, and QFETCH reads the current row's columns.
class TestAnnotateLayout : public QObject {
    Q_OBJECT

private slots:
    void toolsBarAndBottomBarGeometry_data()
    {
        QTest::addColumn<QRect>("canvas");
        QTest::addColumn<QSize>("hint");
        QTest::addColumn<QRect>("bar");
        // 200 is too narrow for the 400 hint, so the bar is cut to 200 − 2 × 12 = 176 and starts
        // 12 in from the canvas's left edge at 30, giving 42.
        QTest::newRow("narrow canvas cuts the bar") << QRect(30, 0, 200, 500) << QSize(400, 36)
                                                    << QRect(42, 12, 176, 36);
        // 20 − 24 would be negative, so the expected width is a floor of 1 rather than zero or
        // less.
        QTest::newRow("20 wide canvas") << QRect(0, 0, 20, 500) << QSize(400, 36) << QRect(12, 12, 1, 36);
        // (1000 − 601) / 2 = 199.5 centres the bar, and the expected 199 is the integer part.
        QTest::newRow("centred") << QRect(0, 0, 1000, 700) << QSize(601, 36) << QRect(199, 12, 601, 36);
    }

    void toolsBarAndBottomBarGeometry()
    {
        QFETCH(QRect, canvas);
        QFETCH(QSize, hint);
        QFETCH(QRect, bar);
        QCOMPARE(EditorLayout::toolsBarGeometry(canvas, hint), bar);
        // A bottom bar takes the same width and centre, its lower edge 12 above the canvas's.
        const QRect bottom = EditorLayout::bottomBarGeometry(canvas, hint, canvas.bottom() - 12);
        QCOMPARE(bottom.x(), bar.x());
        QCOMPARE(bottom.width(), bar.width());
        // Taking the "centred" row, canvas.bottom() is 699, so 699 − 12 − 36 = 651 is the top;
        // when the canvas is shorter than the bar, canvas.top() + 12 becomes the floor instead.
        QCOMPARE(bottom.y(), std::max(canvas.bottom() - 12 - hint.height(), canvas.top() + 12));
    }

    void copyHintStaysInsideTheWindow()
    {
        // The card is centred under the point, so x is the point's x minus half the card's width,
        // clamped between 8 and window width − card width − 8, and y is the point's y clamped the
        // same way. For 790 that is 690, cut to 800 − 200 − 8 = 592. In the 100 × 30 window both
        // upper bounds come out negative (−108 and −18), and 8 is applied last, so it wins.
        const QSize window(800, 600);
        const QSize card(200, 40);
        // Under a button at the right edge: ends 8 inside.
        QCOMPARE(EditorLayout::copyHintPosition(QPoint(790, 50), card, window), QPoint(592, 50));
        // Centred under a button in the middle.
        QCOMPARE(EditorLayout::copyHintPosition(QPoint(400, 50), card, window), QPoint(300, 50));
        // Window smaller than the card: the lower bound 8 wins.
        QCOMPARE(EditorLayout::copyHintPosition(QPoint(50, 50), card, QSize(100, 30)), QPoint(8, 8));
    }

    void screenLayoutIsEightyPercentCentred()
    {
        // 80 % of 1440 is 1152, which leaves (1440 − 1152) / 2 = 144 on each side; 80 % of 875 is
        // 700, and the 87.5 margin truncates to 87.
        QCOMPARE(EditorLayout::screenLayoutRect(QRect(0, 0, 1440, 875)), QRect(144, 87, 1152, 700));
        // The screen's own origin at (1920, 25) is added to the margins: 1055 × 0.8 = 844, and
        // (1055 − 844) / 2 = 105.5 truncates to 105.
        QCOMPARE(EditorLayout::screenLayoutRect(QRect(1920, 25, 1920, 1055)), QRect(1920 + 192, 25 + 105, 1536, 844));
    }

    void fitScaleAndCentre_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<QRectF>("canvas");
        QTest::addColumn<bool>("background");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("center");
        // 0.8 × 1000 / 400 = 2.0 is the smaller of the width and height ratios, so the 400 × 300
        // shot is doubled; the centre stays on the shot's middle.
        QTest::newRow("small shot enlarged") << QSize(1000, 800) << QSize(1000, 760) << QRectF(0, 0, 400, 300) << false
                                             << 0 << 0 << 2.0 << QPointF(200, 150);
        // The expected 0.548 equals (760 − 212) / 1000, the viewport height left above the 212
        // reserved at the bottom, divided by the canvas height.
        QTest::newRow("update card clamps") << QSize(1000, 800) << QSize(1000, 760) << QRectF(0, 0, 1000, 1000)
                                            << false << 0 << 212 << 0.548 << QPointF(500, 500);
        // The expected 1.384 equals 0.8 × (760 − 68) / 400. The centre moves up by half of the 68
        // reserved at the top, in scene units: 34 view pixels / 1.384.
        QTest::newRow("background under the bar") << QSize(1000, 800) << QSize(1000, 760) << QRectF(0, 0, 500, 400)
                                                   << true << 68 << 0 << 1.384
                                                   << QPointF(250, 200 - 34 / 1.384);
    }

    void fitScaleAndCentre()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, viewport);
        QFETCH(QRectF, canvas);
        QFETCH(bool, background);
        QFETCH(int, top);
        QFETCH(int, bottom);
        QFETCH(double, scale);
        QFETCH(QPointF, center);
        const EditorLayout::ShotFit fit = EditorLayout::fitShot(window, viewport, canvas, background, top, bottom);
        QVERIFY(fit.ok);
        // The exact 1e-9 tolerance means the expected scales must be the same double expressions,
        // not rounded values.
        QVERIFY2(qAbs(fit.scale - scale) < 1e-9, qPrintable(QString::number(fit.scale)));
        QVERIFY(qAbs(fit.center.x() - center.x()) < 1e-9);
        QVERIFY(qAbs(fit.center.y() - center.y()) < 1e-9);
    }

    void fitRefusesEmptySizes()
    {
        // A zero window width makes the fit fail instead of producing a zero or infinite scale.
        QVERIFY(!EditorLayout::fitShot(QSize(0, 800), QSize(10, 10), QRectF(0, 0, 10, 10), false, 0, 0).ok);
        QVERIFY(!EditorLayout::fitShot(QSize(800, 800), QSize(10, 0), QRectF(0, 0, 10, 10), false, 0, 0).ok);
        // A canvas only half a unit wide counts as empty, just like a zero size.
        QVERIFY(!EditorLayout::fitShot(QSize(800, 800), QSize(10, 10), QRectF(0, 0, 0.5, 10), false, 0, 0).ok);
    }

    void windowTakesEightyPercentOfItsScreenOnce()
    {
        AnnotateWindow window(makeShot(400, 300), nullptr, nullptr);
        const QRect avail = window.screen()->availableGeometry();
        const QRect expected = EditorLayout::screenLayoutRect(avail);
        // The constructor already gives the 80 % size before show(); only the position is checked
        // after the window is exposed.
        QCOMPARE(window.geometry().size(), expected.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.geometry(), expected);

        // Later shows never re-centre or resize the window.
        window.setGeometry(QRect(expected.topLeft() + QPoint(10, 10), QSize(500, 400)));
        // setGeometry() moves the window and gives it a size different from the 80 % one, so a
        // re-fit on the next show would be detectable.
        const QRect moved = window.geometry();
        window.hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.geometry(), moved);
    }

    void toolsBarFloatsOverTheCanvasAndTheShotIsFitted()
    {
        AnnotateWindow window(makeShot(400, 300), nullptr, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Lets queued layout and fit work run before the bar and the view transform are read.
        QCoreApplication::processEvents();
        QWidget* bar = A::toolsBar(&window);
        const QRect canvas = A::editorCanvasRect(&window);
        // The bar's geometry must come from the same helper the test above checks, fed with the
        // live canvas rect and the bar's own size hint.
        QCOMPARE(bar->geometry(), EditorLayout::toolsBarGeometry(canvas, bar->sizeHint()));
        QVERIFY(bar->isVisible());

        QGraphicsView* view = A::view(&window);
        // m11() is the view's horizontal scale. With no background the shot gets 80 % of the
        // window's width or height, whichever ratio is smaller.
        const double expected = std::min(0.8 * window.width() / 400.0, 0.8 * window.height() / 300.0);
        QVERIFY(qAbs(view->transform().m11() - expected) < 1e-9);
        // The shot sits in the middle of the viewport.
        const QPoint mid = view->mapFromScene(QPointF(200, 150));
        // mapFromScene rounds to whole pixels, so a difference of one pixel from the viewport's
        // middle is allowed.
        QVERIFY(qAbs(mid.x() - view->viewport()->width() / 2) <= 1);
        QVERIFY(qAbs(mid.y() - view->viewport()->height() / 2) <= 1);

        // With a background the canvas centres in the band below the bar.
        A::setBackgroundPreset(&window, 1);
        // After the background preset is set, the scene rect is read again, since the area to be
        // shown is taken to be the whole scene.
        const QRectF sceneRect = A::scene(&window)->sceneRect();
        const QRect shown = view->mapFromScene(sceneRect).boundingRect();
        // The bar's bottom-left corner is mapped from window coordinates into the view, so the bar
        // and the shown rect are compared in one coordinate space.
        const int barBottomInView = view->mapFrom(&window, bar->geometry().bottomLeft()).y();
        QVERIFY2(shown.top() > barBottomInView, qPrintable(QStringLiteral("%1 %2").arg(shown.top()).arg(barBottomInView)));
        // The band starts 12 below the bar and runs to the viewport's bottom; its middle is where
        // the canvas is expected to centre, within 2 pixels for rounding.
        const int band = view->viewport()->height() - (barBottomInView + 12);
        QVERIFY(qAbs((shown.top() + shown.bottom()) / 2.0 - (barBottomInView + 12 + band / 2.0)) <= 2.0);
    }

    // A window narrower than the tools bar squeezes the bar's buttons; the
    // ones with a text beside the icon must still show their icon (the Blur
    // tool had been squeezed to its padding alone and vanished).
    void squeezedToolsBarKeepsEveryButtonsIcon()
    {
        AnnotateWindow window(makeShot(400, 300), nullptr, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // 700 is narrower than the bar's hint, which the next check confirms, so the bar has to
        // squeeze its buttons.
        window.resize(700, 500);
        QCoreApplication::processEvents();
        QWidget* bar = A::toolsBar(&window);
        QVERIFY(bar->sizeHint().width() > bar->width());
        int texted = 0;
        // Only direct children are searched, so the bar's own buttons are checked and no nested
        // widgets are.
        for (QToolButton* button : bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Hidden buttons and the tool bar's extension arrow, which Qt names
            // "qt_toolbar_ext_button", are not tool buttons of the editor.
            if (!button->isVisible() || button->objectName() == QLatin1String("qt_toolbar_ext_button"))
                continue;
            if (button->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
                ++texted;
            // The icon and the 6-pixel side padding of the bar's style sheet.
            QVERIFY2(button->width() >= button->iconSize().width() + 12,
                     qPrintable(QStringLiteral("%1 is %2 wide").arg(button->text()).arg(button->width())));
        }
        QCOMPARE(texted, 3); // Blur, Color, Background
    }

    // The words beside the bar's icons read light on the dark bar: the Color
    // button's as well as the others.
    void textButtonsReadLightOnTheDarkBar_data()
    {
        QTest::addColumn<QString>("name");
        // One row per text-beside-icon button, named by the text it shows.
        for (const char* name : {"Blur", "Color", "Background"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void textButtonsReadLightOnTheDarkBar()
    {
        QFETCH(QString, name);
        AnnotateWindow window(makeShot(400, 300), nullptr, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Wide enough that no button is squeezed to its icon.
        window.resize(2000, 900);
        // Lets the resize reach the bar before its width is compared with its hint.
        QCoreApplication::processEvents();
        QWidget* bar = A::toolsBar(&window);
        QVERIFY(bar->width() >= bar->sizeHint().width());
        QToolButton* button = nullptr;
        // A button counts only when its text matches and it shows text beside the icon; if several
        // match, the last one is kept.
        for (QToolButton* b : bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (b->text() == name && b->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
                button = b;
        }
        QVERIFY(button && button->isVisible());
        // grab() renders the bar into a pixmap, so the pixels are read in the bar's own
        // coordinates, the same ones as button->geometry().
        const QImage shown = bar->grab().toImage();
        // The grab is written to the system temp directory; the test never reads it back.
        shown.save(QDir::temp().filePath(QStringLiteral("tavrinel-tools-bar.png")));

        // The word: right of the icon and its padding, inside the button.
        QRect word = button->geometry();
        // The area to the right of the icon plus 8 pixels is where the word is drawn.
        word.setLeft(word.left() + button->iconSize().width() + 8);
        int brightest = 0;
        for (int y = word.top(); y <= word.bottom(); ++y) {
            for (int x = word.left(); x <= word.right(); ++x)
                brightest = std::max(brightest, qGray(shown.pixel(x, y)));
        }
        // qGray gives 0–255, and above 200 means at least one pixel of the word is near white.
        QVERIFY2(brightest > 200, qPrintable(QStringLiteral("brightest %1").arg(brightest)));
    }

    // Outside a tool-bar area nothing gives the expanded bar room; the editor
    // must grow the bar into rows itself, or the arrow is a dead control.
    void extensionArrowShowsTheCutOffControls()
    {
        AnnotateWindow window(makeShot(400, 300), nullptr, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // At 500 wide the bar cannot fit one row, so Qt shows its extension arrow.
        window.resize(500, 500);
        QCoreApplication::processEvents();
        QToolBar* bar = qobject_cast<QToolBar*>(A::toolsBar(&window));
        QVERIFY(bar);
        // The collapsed rect is the reference for position, width and the geometry the bar returns
        // to.
        const QRect collapsed = bar->geometry();
        auto* arrow = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(arrow && arrow->isVisible());

        QTest::mouseClick(arrow, Qt::LeftButton);
        // QTRY_VERIFY polls the event loop, because the bar grows after the click through queued
        // layout.
        QTRY_VERIFY(bar->height() > collapsed.height());
        // The bar grows downwards only: its top-left corner and its width stay as they were.
        QCOMPARE(bar->pos(), collapsed.topLeft());
        QCOMPARE(bar->width(), collapsed.width());
        for (QAction* action : bar->actions()) {
            if (!action->isVisible())
                continue;
            // widgetForAction gives the button the bar made for an action; each visible action's
            // button must lie fully inside the expanded bar.
            QWidget* shown = bar->widgetForAction(action);
            QVERIFY(shown);
            QVERIFY2(shown->isVisible() && bar->rect().contains(shown->geometry()),
                     qPrintable(action->text() + QStringLiteral(" at %1,%2 %3x%4")
                                                     .arg(shown->x()).arg(shown->y())
                                                     .arg(shown->width()).arg(shown->height())));
        }

        // A second click folds the bar back to one row.
        QTest::mouseClick(arrow, Qt::LeftButton);
        // A second click must restore exactly the one-row rect, not just its height.
        QTRY_COMPARE(bar->geometry(), collapsed);

        // Expanded, then widened past the hint: one row again, arrow released.
        QTest::mouseClick(arrow, Qt::LeftButton);
        QTRY_VERIFY(bar->height() > collapsed.height());
        // 100 beyond the hint leaves room for every button, so no extension is needed any more.
        window.resize(bar->sizeHint().width() + 100, 500);
        QTRY_COMPARE(bar->height(), collapsed.height());
        // The arrow is a checkable button; it has to be unchecked by the window itself, because no
        // one clicked it.
        QVERIFY(!arrow->isChecked());
        // The bar again follows the standard floating geometry for the new canvas.
        QCOMPARE(bar->geometry(), EditorLayout::toolsBarGeometry(A::editorCanvasRect(&window), bar->sizeHint()));
    }

    void shotIdsAreTwelveFreshHexDigits()
    {
        // Exactly twelve lowercase hexadecimal digits, anchored at both ends.
        const QRegularExpression form(QStringLiteral("^[0-9a-f]{12}$"));
        QSet<QString> seen;
        // Four windows are built one after another, each destroyed at the end of its loop turn.
        for (int i = 0; i < 4; ++i) {
            AnnotateWindow window(makeShot(20, 20), nullptr, nullptr);
            QVERIFY2(form.match(window.shotFileId()).hasMatch(), qPrintable(window.shotFileId()));
            seen.insert(window.shotFileId());
        }
        // Four distinct entries in the set means no two windows got the same id.
        QCOMPARE(seen.size(), 4);
    }

    void updateCardStatesAndPlacement()
    {
        // A 1000 × 1000 shot makes height the limit on the fit, so reserving room for the card has
        // to shrink the scale.
        AnnotateWindow window(makeShot(1000, 1000), nullptr, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The card is found by its object name and starts hidden; its progress bar and button are
        // found by type inside it.
        auto* card = window.findChild<QFrame*>(QStringLiteral("UpdateBar"));
        QVERIFY(card);
        QVERIFY(!card->isVisible());
        auto* bar = card->findChild<QProgressBar*>();
        auto* button = card->findChild<QPushButton*>();
        QSignalSpy requested(&window, &AnnotateWindow::updateRequested);
        // The scale before the card is shown; hiding the card must restore this exact value.
        const double scaleBefore = A::view(&window)->transform().m11();

        window.showUpdateOffer();
        // The offer state shows the button and hides the progress bar.
        QVERIFY(card->isVisible() && button->isVisible() && !bar->isVisible());
        const QRect canvas = A::editorCanvasRect(&window);
        // QRect::bottom() is top + height − 1, so 12 clear pixels below the card put its bottom at
        // canvas.bottom() − 12 − 1.
        QCOMPARE(card->geometry().bottom(), canvas.bottom() - 12 - 1);
        QVERIFY(A::view(&window)->transform().m11() <= scaleBefore);
        // Clicking the card's button emits updateRequested exactly once.
        button->click();
        QCOMPARE(requested.count(), 1);

        // Each row gives bytes received and expected, then the progress range and value the bar
        // should show.
        const struct {
            qint64 received, expected;
            int min, max, value;
        } rows[] = {{0, 0, 0, 0, 0}, {50, 100, 0, 1000, 500}, {150, 100, 0, 1000, 1000}, {-5, 100, 0, 1000, 0}};
        // In order, the rows check: 0 of 0 gives the 0..0 range, which a QProgressBar shows as
        // busy; 50 of 100 maps to 500 of 1000; 150 of 100 is clamped to 1000; and −5 is clamped to
        // 0.
        for (const auto& row : rows) {
            // Each progress call switches the card to the bar and hides the button.
            window.showUpdateProgress(row.received, row.expected, QStringLiteral("Downloading\u2026"));
            QVERIFY(!button->isVisible() && bar->isVisible());
            QCOMPARE(bar->minimum(), row.min);
            QCOMPARE(bar->maximum(), row.max);
            // The value is compared only for rows with a real range; in the busy state it has no
            // meaning.
            if (row.max > 0)
                QCOMPARE(bar->value(), row.value);
        }
        // The fraction is scaled to per-mille: 0.2501 × 1000 = 250.1, shown as 250.
        window.showUpdateExtracting(0.2501);
        QCOMPARE(bar->value(), 250);
        // A fraction above 1 is clamped to the maximum of 1000.
        window.showUpdateExtracting(7.0);
        QCOMPARE(bar->value(), 1000);
        // Installing has no known progress, so the range drops back to 0..0, the busy state.
        window.showUpdateInstalling();
        QCOMPARE(bar->maximum(), 0);
        // Resetting returns the card from progress to the offer, with the button visible again.
        window.resetUpdateOffer();
        QVERIFY(button->isVisible() && !bar->isVisible());
        // Hiding removes the card and must give back the room reserved for it.
        window.hideUpdateCard();
        QVERIFY(!card->isVisible());
        QVERIFY(qAbs(A::view(&window)->transform().m11() - scaleBefore) < 1e-9);
        // Going through every state leaves a single card, so no step adds a second frame.
        QCOMPARE(window.findChildren<QFrame*>(QStringLiteral("UpdateBar")).size(), 1);
    }

    void closeIsRefusedWhileSharingAndOtherwiseDeletesTheWindow()
    {
        // QPointer becomes null when the window is deleted, so the test can see WA_DeleteOnClose
        // take effect.
        QPointer<AnnotateWindow> window = new AnnotateWindow(makeShot(200, 100), nullptr, nullptr);
        // With WA_DeleteOnClose set, an accepted close schedules the window's deletion.
        window->setAttribute(Qt::WA_DeleteOnClose);
        // WA_QuitOnClose is off, so closing this window does not end the test application.
        QVERIFY(!window->testAttribute(Qt::WA_QuitOnClose));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        QSignalSpy ended(window.data(), &AnnotateWindow::photoCycleEnded);
        // The redact generation number is saved, so a refused close can be shown to have left it
        // alone.
        const int generation = A::redactGeneration(window.data());

        A::setShareBusyFlag(window.data(), true);
        // close() returns false when the close event is ignored, and the window stays visible.
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        // The refused close must neither touch the redact generation nor leave the undo stack's
        // signals blocked.
        QCOMPARE(A::redactGeneration(window.data()), generation);
        QVERIFY(!A::undoStack(window.data())->signalsBlocked());

        A::setShareBusyFlag(window.data(), false);
        QSignalSpy destroyed(window.data(), &QObject::destroyed);
        // Once sharing is no longer busy, the close is accepted.
        QVERIFY(window->close());
        QCOMPARE(ended.count(), 0); // no photo cycle was running
        // Deletion is deferred, so the check polls until the QPointer clears; destroyed fires
        // exactly once.
        QTRY_VERIFY(window.isNull());
        QCOMPARE(destroyed.count(), 1);
    }

    // The error box waits in its own event loop; the editor may be closed
    // (a new capture replaces it) before the box is answered.
    void editorClosedWhileItsErrorBoxIsOpen()
    {
        // The window is heap-allocated so that its deletion on close can be observed.
        QPointer<AnnotateWindow> window = new AnnotateWindow(makeShot(200, 100), nullptr, nullptr);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        // ModalAnswerer answers each modal dialog with the handler; here the handler closes the
        // editor from inside the dialog's event loop.
        ModalAnswerer modals;
        modals.handleWith([&window](QDialog*) {
            window->close();
            return QStringLiteral("editor closed");
        });
        // The modal error box opens here, and the handler closes the window while the box waits
        // for its answer.
        window->showUpdateError(QStringLiteral("UPDATE_FAILED"));
        QCOMPARE(modals.count(), 1);
        // Once the modal loop returns, the window must be deleted, with no pointer left that the
        // box could still be using.
        QTRY_VERIFY(window.isNull());
        // No modal widget may stay active after its editor is gone.
        QVERIFY(!QApplication::activeModalWidget());
    }
};

// QTEST_MAIN creates the application object and runs every test slot of this class.
QTEST_MAIN(TestAnnotateLayout)
#include "test_annotate_layout.moc"
