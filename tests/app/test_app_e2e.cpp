// The program's capture path end to end on the test X server: the real
// capture backend, global hot keys pressed through XTEST, a rectangle dragged
// on the frozen screens, the editor on the pixels that were there, and the
// usage events at a loopback analytics server.

#include "annotate/AnnotateWindow.h"
#include "app/Application.h"
#include "capture/RegionPicker.h"
#include "capture/XTestWindows.h"
#include "support/LogCapture.h"
#include "core/Analytics.h"
#include "core/LocalStore.h"
#include "support/HttpFixture.h"
#include "update/SparkleUpdater.h"
#include "XTestKeys.h"

#include <QtTest>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include <X11/keysym.h>

class TestAppE2E : public QObject
{
    Q_OBJECT

private:
    HttpFixture analytics;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<Application> app;
    XTestDesk desk;
    XTestKeys keys;

    QList<QJsonObject> captureEvents() const
    {
        QList<QJsonObject> out;
        for (const HttpRequest& r : analytics.requestsTo(QStringLiteral("/batch/"))) {
            const QJsonArray batch = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("batch")).toArray();
            for (const QJsonValue& e : batch) {
                if (e.toObject().value(QStringLiteral("event")).toString() == QLatin1String("capture"))
                    out << e.toObject();
            }
        }
        return out;
    }

    bool pressPath() { return keys.chord({XK_Control_L, XK_Shift_L, XK_2}); }
    bool pressFullScreen() { return keys.chord({XK_Control_L, XK_Shift_L, XK_6}); }

private slots:
    void initTestCase()
    {
        QVERIFY(desk.isOpen());
        QVERIFY(keys.isOpen());
        QVERIFY(analytics.isListening());
        analytics.setRoute("POST", QStringLiteral("/batch/"), HttpResponse::json(200, R"({"status":1})"));
        qputenv("TAVRINEL_POSTHOG_API_KEY", "phc_e2e");
        qputenv("TAVRINEL_POSTHOG_HOST", analytics.baseUrl().toUtf8());
        log = std::make_unique<LogCapture>();
        LocalStore::setOnboardingCompleted();
        Analytics::instance()->start();
        SparkleUpdater::start();

        app = std::make_unique<Application>();
        app->start();
        QTRY_VERIFY(log->contains(QStringLiteral("Application: finishLaunch done")));
        QVERIFY(log->contains(QStringLiteral("MacHotkeyBackend: registered \"cmd+shift+2\"")));
        QVERIFY(log->contains(QStringLiteral("MacHotkeyBackend: registered \"cmd+shift+6\"")));
    }

    // Path hot key, a drag over a red window on the first monitor: the editor
    // opens on exactly the dragged pixels.
    void pathHotkeyDragOpensEditorOnWhatWasThere()
    {
        const QList<QRect> monitors = desk.monitors();
        QVERIFY(monitors.size() >= 2);
        const QRect red(monitors[0].topLeft() + QPoint(200, 150), QSize(300, 200));
        desk.solidWindow(red, QColor(220, 30, 30));
        desk.solidWindow(QRect(red.topLeft() + QPoint(150, 0), QSize(150, 200)), QColor(30, 30, 220));
        desk.sync();
        QTest::qWait(100);

        QVERIFY(pressPath());
        QTRY_VERIFY(app->regionPicker() && app->regionPicker()->isVisible());
        QVERIFY(app->isCapturing());
        // The screens are frozen: a change now does not reach the shot.
        desk.destroyAll();
        desk.sync();

        const QPoint from = red.topLeft() + QPoint(100, 50);
        const QPoint to = red.topLeft() + QPoint(199, 129);
        desk.moveTo(from);
        desk.press();
        desk.moveTo(from + QPoint(40, 40));
        desk.moveTo(to);
        desk.release();
        QTRY_VERIFY(app->editorWindow());
        QVERIFY(!app->isCapturing());
        QTRY_VERIFY(!app->regionPicker());

        const QImage shot = app->editorWindow()->shotImage();
        QCOMPARE(shot.size(), QSize(100, 80));
        // Red on the left half, the blue window on the right.
        QCOMPARE(shot.pixelColor(10, 40), QColor(220, 30, 30));
        QCOMPARE(shot.pixelColor(45, 10), QColor(220, 30, 30));
        QCOMPARE(shot.pixelColor(60, 10), QColor(30, 30, 220));
        QCOMPARE(shot.pixelColor(99, 79), QColor(30, 30, 220));
    }

    void escapeCancels()
    {
        QPointer<AnnotateWindow> editor = app->editorWindow();
        log->clear();
        QVERIFY(pressPath());
        QTRY_VERIFY(app->regionPicker() && app->regionPicker()->isVisible());
        desk.moveTo(QPoint(50, 50));
        desk.tapKeysym(XK_Escape);
        QTRY_VERIFY(log->contains(QStringLiteral("Application: capture cancelled")));
        QVERIFY(!app->isCapturing());
        QTRY_VERIFY(!app->regionPicker());
        QCOMPARE(app->editorWindow(), editor.data());
    }

    // Full screen: the monitor under the pointer, at its own size.
    void fullScreenTakesMonitorUnderPointer()
    {
        const QList<QRect> monitors = desk.monitors();
        app->editorWindow()->close();
        QTRY_VERIFY(!app->editorWindow());
        const QRect green(monitors[1].topLeft() + QPoint(300, 200), QSize(200, 100));
        desk.solidWindow(green, QColor(20, 200, 40));
        desk.moveTo(monitors[1].center());
        desk.sync();
        QTest::qWait(100);

        QVERIFY(pressFullScreen());
        QTRY_VERIFY(app->editorWindow());
        const QImage shot = app->editorWindow()->shotImage();
        QCOMPARE(shot.size(), monitors[1].size());
        QCOMPARE(shot.pixelColor(350, 250), QColor(20, 200, 40));
        desk.destroyAll();
    }

    // One usage event per shot taken, none for the cancelled one.
    void captureEventsReachAnalytics()
    {
        Analytics::instance()->shutdown();
        const QList<QJsonObject> events = captureEvents();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].value(QStringLiteral("properties")).toObject().value(QStringLiteral("kind")).toString(),
                 QStringLiteral("region"));
        QCOMPARE(events[1].value(QStringLiteral("properties")).toObject().value(QStringLiteral("kind")).toString(),
                 QStringLiteral("fullscreen"));
    }

    void cleanupTestCase()
    {
        app.reset();
        log.reset();
    }
};

QTEST_MAIN(TestAppE2E)
#include "test_app_e2e.moc"
