// The editor as a real window on the test X server: its screenshot shows the
// tools bar, the black canvas and the fitted shot where the layout puts them.
#include "AnnotateWindowTestAccess.h"
#include "support/TimeLimits.h"

#include "annotate/EditorLayoutMath.h"
#include "annotate/TextEditing.h"
#include "annotate/model/AnnotateTextItem.h"
#include "app/XTestKeys.h"
#include "platform/linux/Bundle.h"

#include <QAction>
#include <QUndoStack>
#include <X11/keysym.h>

#include <QPainter>
#include <QScreen>
#include <QTest>

using A = AnnotateWindowTestAccess;

namespace {

const QColor kShotBlue(40, 90, 220);

// A blue shot with a white frame, so its edges show in the screenshot.
QImage makeShot()
{
    QImage image(1000, 600, QImage::Format_ARGB32);
    image.fill(kShotBlue);
    QPainter p(&image);
    p.setPen(QPen(Qt::white, 8));
    p.drawRect(QRect(4, 4, 992, 592));
    return image;
}

bool near(QRgb a, const QColor& b, int tolerance)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace

class TestAnnotateWindowX11 : public QObject {
    Q_OBJECT

private slots:
    void screenshotShowsBarCanvasAndShot()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the test X server");
        Bundle::setPathOverride(QStringLiteral(TAV_BUNDLE_DIR));
        AnnotateWindow window(makeShot(), nullptr, nullptr);
        window.show();
        window.raise();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The window takes 80 % of its screen's available area, centred.
        const QRect avail = window.screen()->availableGeometry();
        QCOMPARE(window.geometry(), EditorLayout::screenLayoutRect(avail));

        // Let the X server show the painted window, then grab it from the root.
        QImage shot;
        QWidget* bar = A::toolsBar(&window);
        const QRect canvas = A::editorCanvasRect(&window);
        QGraphicsView* view = A::view(&window);
        const QPoint viewOrigin = view->viewport()->mapTo(&window, QPoint(0, 0));
        const QRect shotOnScreen = view->mapFromScene(QRectF(0, 0, 1000, 600)).boundingRect().translated(viewOrigin);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QCoreApplication::processEvents();
                shot = window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height()).toImage();
                const QPoint c = shotOnScreen.center();
                return !shot.isNull() && near(shot.pixel(c.x(), c.y()), kShotBlue, 8);
            }(),
            kHangLimitMs);
        shot.save(QStringLiteral("/tmp/tavrinel-editor-x11.png"));

        // Tools bar: at the top of the canvas, 12 px down, centred, dark.
        const QRect barGeo = bar->geometry();
        QCOMPARE(barGeo.top(), canvas.top() + 12);
        QVERIFY(qAbs((barGeo.left() + barGeo.right()) / 2 - (canvas.left() + canvas.right()) / 2) <= 1);
        int dark = 0;
        const int samples = 20;
        for (int i = 0; i < samples; ++i) {
            const int x = barGeo.left() + 16 + (barGeo.width() - 32) * i / (samples - 1);
            if (near(shot.pixel(x, barGeo.top() + 2), QColor(0x2c, 0x2c, 0x2e), 12))
                ++dark;
        }
        QVERIFY2(dark >= samples * 3 / 4, qPrintable(QStringLiteral("dark samples %1").arg(dark)));

        // Shot: 80 % of the window, centred in the canvas, framed in white.
        const double scale = std::min(0.8 * window.width() / 1000.0, 0.8 * window.height() / 600.0);
        QVERIFY(qAbs(shotOnScreen.width() - 1000 * scale) <= 2);
        QVERIFY(qAbs(shotOnScreen.center().x() - canvas.center().x()) <= 2);
        QVERIFY(qAbs(shotOnScreen.center().y() - canvas.center().y()) <= 2);
        const int midY = shotOnScreen.center().y();
        QVERIFY(near(shot.pixel(shotOnScreen.left() + 3, midY), Qt::white, 40));
        QVERIFY(near(shot.pixel(shotOnScreen.center().x(), midY), kShotBlue, 8));

        // Canvas around the shot: black.
        QVERIFY(near(shot.pixel(canvas.left() + 5, midY), Qt::black, 8));
        QVERIFY(near(shot.pixel(shotOnScreen.left() - 6, midY), Qt::black, 8));
        QVERIFY(near(shot.pixel(shotOnScreen.right() + 6, midY), Qt::black, 8));
        QVERIFY(near(shot.pixel(shotOnScreen.center().x(), shotOnScreen.bottom() + 6), Qt::black, 8));

        // With a background the padded canvas moves into the band below the bar.
        A::setBackgroundPreset(&window, 1);
        const QRect canvasOnScreen =
            view->mapFromScene(A::scene(&window)->sceneRect()).boundingRect().translated(viewOrigin);
        QVERIFY(canvasOnScreen.top() > barGeo.bottom() + 12);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QCoreApplication::processEvents();
                shot = window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height()).toImage();
                return near(shot.pixel(canvasOnScreen.left() + 3, canvasOnScreen.top() + 3), QColor(0xFF, 0x3B, 0x30), 12);
            }(),
            kHangLimitMs);
        shot.save(QStringLiteral("/tmp/tavrinel-editor-x11-bg.png"));
        QVERIFY(near(shot.pixel(canvasOnScreen.center().x(), barGeo.bottom() + 6), Qt::black, 8));
        QVERIFY(near(shot.pixel(canvasOnScreen.center().x(), canvasOnScreen.center().y()), kShotBlue, 8));
    }

    // Typing through the real X server: the keys reach the text item, Ctrl+Z
    // inside the edit stays in the text, and the commit is one undo step.
    void typingATextThroughTheXServer()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the test X server");
        XTestKeys keys;
        QVERIFY(keys.isOpen());
        AnnotateWindow window(makeShot(), nullptr, nullptr);
        window.show();
        window.raise();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        keys.focus(xcb_window_t(window.winId()));
        QTRY_VERIFY(window.isActiveWindow());
        for (QAction* action : window.findChildren<QAction*>()) {
            if (action->text() == QLatin1String("Text"))
                action->trigger();
        }
        QGraphicsView* view = A::view(&window);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->mapFromScene(QPointF(200, 200)));
        AnnotateTextItem* item = A::text(&window)->editingText();
        QVERIFY(item);
        QTRY_VERIFY(item->hasFocus());

        for (quint32 key : {quint32(XK_h), quint32(XK_i)})
            QVERIFY(keys.chord({key}));
        QTRY_COMPARE(item->toPlainText(), QStringLiteral("hi"));

        QUndoStack* undo = A::undoStack(&window);
        QVERIFY(keys.chord({XK_Control_L, XK_z}));
        QTRY_VERIFY(item->toPlainText() != QLatin1String("hi"));
        QCOMPARE(undo->count(), 0);
        QCOMPARE(A::text(&window)->editingText(), item);

        for (quint32 key : {quint32(XK_o), quint32(XK_k)})
            QVERIFY(keys.chord({key}));
        QTRY_VERIFY(item->toPlainText().endsWith(QLatin1String("ok")));
        QVERIFY(keys.chord({XK_Escape}));
        QTRY_VERIFY(!A::text(&window)->editingText());
        QCOMPARE(undo->count(), 1);

        // After the commit Ctrl+Z is the editor's undo again.
        view->setFocus();
        QVERIFY(keys.chord({XK_Control_L, XK_z}));
        QTRY_VERIFY(!item->scene());
    }
};

QTEST_MAIN(TestAnnotateWindowX11)
#include "test_annotate_window_x11.moc"
