// The program's capture path end to end on the test X server: the real
// capture backend, global hot keys pressed through XTEST, a rectangle dragged
// on the frozen screens, the editor on the pixels that were there, and the
// usage events at a loopback analytics server.

#include "annotate/AnnotateWindow.h"
#include "annotate/AnnotateWindowTestAccess.h"
#include "annotate/ShotSharing.h"
#include "app/Application.h"
#include "app/MessageBoxes.h"
#include "capture/RegionPicker.h"
#include "capture/XTestWindows.h"
#include "support/LogCapture.h"
#include "support/MemoryStore.h"
#include "core/Analytics.h"
#include "core/LocalStore.h"
#include "support/HttpFixture.h"
#include "support/ModalAnswerer.h"
#include "update/SparkleUpdater.h"
#include "SlowWindow.h"
#include "XTestKeys.h"
#include "app/TrayController.h"
#include "capture/ScreenCaptureBackend.h"
#include "core/ErrorCatalog.h"
#include "platform/linux/X11Connection.h"
#include "ui/FirstRunWizard.h"

#include <QtTest>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>

#include <atomic>
#include <functional>
#include <thread>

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

    // Pixels of the frozen screens inside rect that are not the colour.
    int frozenPixelsOtherThan(const QRect& rect, QColor colour)
    {
        const QImage frozen = app->regionPicker()->croppedFreeze(rect).convertToFormat(QImage::Format_RGB32);
        int other = 0;
        for (int y = 0; y < frozen.height(); ++y) {
            for (int x = 0; x < frozen.width(); ++x)
                other += frozen.pixel(x, y) != colour.rgb();
        }
        return frozen.isNull() ? -1 : other;
    }

    void cancelPicker()
    {
        desk.tapKeysym(XK_Escape);
        QTRY_VERIFY(!app->regionPicker());
    }
    bool pressFullScreen() { return keys.chord({XK_Control_L, XK_Shift_L, XK_6}); }

    // Drags a 60 x 40 rectangle on the first monitor's frozen screen.
    void pickSixtyByForty()
    {
        const QPoint from = desk.monitors()[0].topLeft() + QPoint(40, 40);
        desk.moveTo(from);
        desk.press();
        desk.moveTo(from + QPoint(30, 30));
        desk.moveTo(from + QPoint(59, 39));
        desk.release();
    }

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

        // The test session's keyring is shared with tests running beside this
        // one; a session stored there would change how sign-in links are routed.
        app = std::make_unique<Application>(new MemoryStore);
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

    void escapeCancels_data()
    {
        QTest::addColumn<QList<quint32>>("chord");
        QTest::newRow("Escape") << QList<quint32>{XK_Escape};
        QTest::newRow("Shift+Escape") << QList<quint32>{XK_Shift_L, XK_Escape};
        QTest::newRow("Ctrl+Escape") << QList<quint32>{XK_Control_L, XK_Escape};
    }

    // Another application has the focus (the picker takes none): Escape
    // reaches the picker through its grab, with whatever modifiers are held.
    void escapeCancels()
    {
        QFETCH(QList<quint32>, chord);
        QPointer<AnnotateWindow> editor = app->editorWindow();
        log->clear();
        QVERIFY(pressPath());
        QTRY_VERIFY(app->regionPicker() && app->regionPicker()->isVisible());
        desk.moveTo(QPoint(50, 50));
        const xcb_window_t other = desk.solidWindow(QRect(desk.monitors()[1].topLeft() + QPoint(40, 40), QSize(80, 60)),
                                                    QColor(90, 90, 90));
        keys.focus(other);
        QTRY_VERIFY(!QGuiApplication::focusWindow());
        QVERIFY(keys.chord(chord));
        QTRY_VERIFY(log->contains(QStringLiteral("Application: capture cancelled")));
        QVERIFY(!app->isCapturing());
        QTRY_VERIFY(!app->regionPicker());
        QCOMPARE(app->editorWindow(), editor.data());
        desk.destroyWindow(other);
    }

    // A box that opens while the picker is up goes above the overlay and
    // takes the input; once it is gone, dragging in the picker works again.
    void messageBoxOverPicker()
    {
        QPointer<AnnotateWindow> before = app->editorWindow();
        QVERIFY(pressPath());
        QTRY_VERIFY(app->regionPicker() && app->regionPicker()->isVisible());
        const xcb_window_t overlay = xcb_window_t(app->regionPicker()->winId());
        log->clear();
        ModalAnswerer modals;
        bool above = false;
        modals.setInspector([&](QDialog* box) {
            const QList<xcb_window_t> order = keys.stacking();
            above = order.indexOf(xcb_window_t(box->winId())) > order.indexOf(overlay);
        });
        // An e-mail link that cannot sign in arrives during the pick.
        QTimer::singleShot(0, app.get(), [this] { app->handleOpenUrl(QUrl(QStringLiteral("tavrinel://signin"))); });
        QVERIFY(modals.waitForCount(1));
        QCOMPARE(modals.at(0).title, QStringLiteral("Tavrinel"));
        QVERIFY(above);
        QVERIFY(log->contains(QStringLiteral("pickerUp= true")));
        QVERIFY(log->contains(QStringLiteral("RegionPicker: yieldInput")));
        QTRY_VERIFY(log->contains(QStringLiteral("Application: QMessageBox Hide pickerUp= true")));
        QVERIFY(log->contains(QStringLiteral("RegionPicker: resumeInput")));
        QVERIFY(app->regionPicker() && app->regionPicker()->isVisible());

        pickSixtyByForty();
        QTRY_VERIFY(app->editorWindow() && app->editorWindow() != before.data());
        QCOMPARE(app->editorWindow()->shotImage().size(), QSize(60, 40));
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

    // The first capture after the wizard: the wizard is closed and the
    // screens read in one call. The window that was beneath it repaints late
    // and has no background the server could paint: the shot holds what that
    // window shows, none of the wizard's pixels.
    void closedWizardIsNotInTheFirstShot()
    {
        if (app->editorWindow())
            app->editorWindow()->close();
        QTRY_VERIFY(!app->editorWindow());
        const QColor magenta(200, 0, 200);
        const QRect area(desk.monitors()[0].topLeft() + QPoint(80, 80), QSize(1000, 760));
        SlowWindow below(area, magenta, 60);
        QVERIFY(below.isOpen());
        QTRY_VERIFY(below.paints() >= 1);
        QRect covered;
        {
            FirstRunWizard wizard;
            wizard.move(area.topLeft() + QPoint(60, 60));
            wizard.show();
            QVERIFY(QTest::qWaitForWindowExposed(&wizard));
            covered = wizard.geometry().intersected(area);
            // The wizard really is on the screen.
            QTRY_VERIFY(QGuiApplication::primaryScreen()->grabWindow(0, covered.x() + 20, covered.y() + 20, 1, 1)
                            .toImage().pixelColor(0, 0) != magenta);
            wizard.accept();
        }
        app->beginCapture();
        QVERIFY(app->regionPicker());
        QCOMPARE(frozenPixelsOtherThan(covered, magenta), 0);
        cancelPicker();
    }

    // The same after Path is chosen in the tray menu.
    void closedTrayMenuIsNotInTheShot()
    {
        const QColor magenta(200, 0, 200);
        const QRect area(desk.monitors()[0].topLeft() + QPoint(80, 80), QSize(600, 500));
        SlowWindow below(area, magenta, 60);
        QVERIFY(below.isOpen());
        QTRY_VERIFY(below.paints() >= 1);
        QMenu* menu = app->trayController()->menu();
        // Where the click on the tray icon left the pointer: the menu opens there.
        desk.moveTo(area.topLeft() + QPoint(100, 100));
        desk.sync();
        menu->popup(area.topLeft() + QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QRect covered = menu->geometry().intersected(area);
        QAction* path = menu->actions().value(0);
        QCOMPARE(path->text(), QStringLiteral("Path"));
        const QPoint at = menu->mapToGlobal(menu->actionGeometry(path).center());
        QTRY_VERIFY(QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0)
                    != magenta);
        desk.moveTo(at);
        desk.press();
        desk.release();
        QTRY_VERIFY(app->regionPicker() && app->regionPicker()->isVisible());
        QCOMPARE(frozenPixelsOtherThan(covered, magenta), 0);
        cancelPicker();
    }

    // Another client holds a server grab while the capture checks and reads
    // the screens: the capture fails with its error at its time limit, while
    // the grab still holds, not when the grab ends.
    void stalledServerFailsWithinTheLimit()
    {
        constexpr int kLimitMs = 1000;
        // Long past the limit, so that a busy machine still sees it first.
        constexpr int kGrabMs = 10000;
        ScreenCaptureBackend backend(kLimitMs);
        app->setCaptureBackend(&backend);
        std::atomic<bool> grabbed{false};
        std::atomic<bool> released{false};
        std::thread holder([&] {
            xcb_connection_t* c = xcb_connect(nullptr, nullptr);
            xcb_grab_server(c);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            grabbed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(kGrabMs));
            released = true;
            xcb_ungrab_server(c);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            xcb_disconnect(c);
        });
        while (!grabbed)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        log->clear();
        ModalAnswerer modals;
        QElapsedTimer clock;
        clock.start();
        qint64 failedAtMs = -1;
        bool failedDuringGrab = false;
        // Noted as it is logged: no event loop need run between the time-out
        // and the box that follows it.
        static QtMessageHandler previous = nullptr;
        static std::function<void(const QString&)> seen;
        seen = [&](const QString& message) {
            // The reads, or before them the layout they are cut at.
            if (failedAtMs < 0
                && (message.contains(QStringLiteral("ScreenCaptureBackend: capture timed out"))
                    || message.contains(QStringLiteral("did not show its monitors within the capture's limit")))) {
                failedAtMs = clock.elapsed();
                failedDuringGrab = !released;
            }
        };
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (seen)
                seen(message);
            previous(type, context, message);
        });
        app->beginCapture();
        holder.join();
        qInstallMessageHandler(previous);
        seen = nullptr;
        app->setCaptureBackend(nullptr);

        QVERIFY2(failedAtMs >= 0 && failedDuringGrab, qPrintable(QString::number(failedAtMs)));
        QVERIFY(modals.waitForCount(1));
        QCOMPARE(modals.at(0).text, ErrorCatalog::message(QStringLiteral("SCREEN_CAPTURE_BLOCKED")));
        QVERIFY(!app->regionPicker());
        QVERIFY(!app->isCapturing());
    }

    // A freeze that fails lets the server go before its box opens: the box
    // waits for the user, and the rest of the desktop must not wait with it.
    void failedFreezeLeavesTheServerFree()
    {
        // Fails every read, as a server that refuses the screens.
        class RefusingCapture : public ICaptureBackend
        {
        public:
            QImage captureRegion(const QRect&, QString* error) override
            {
                *error = QStringLiteral("SCREEN_CAPTURE_BLOCKED");
                return {};
            }
        } refusing;
        // Connected beforehand: a held server would not take a new client either.
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        app->setCaptureBackend(&refusing);
        ModalAnswerer modals;
        int answered = -1;
        modals.setInspector([&](QDialog*) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            answered = X11::waitForReply(other, xcb_get_input_focus(other).sequence, kHangLimitMs, &reply, &error) ? 1 : 0;
            std::free(reply);
            std::free(error);
        });
        log->clear();
        app->beginCapture();
        app->setCaptureBackend(nullptr);
        QVERIFY(modals.waitForCount(1));
        xcb_disconnect(other);
        QCOMPARE(modals.at(0).text, ErrorCatalog::message(QStringLiteral("SCREEN_CAPTURE_BLOCKED")));
        QCOMPARE(answered, 1);
        QVERIFY(!app->isCapturing());
    }

    // One usage event per shot taken, none for the cancelled one.
    void captureEventsReachAnalytics()
    {
        Analytics::instance()->shutdown();
        const QList<QJsonObject> events = captureEvents();
        QStringList kinds;
        for (const QJsonObject& e : events)
            kinds << e.value(QStringLiteral("properties")).toObject().value(QStringLiteral("kind")).toString();
        QCOMPARE(kinds, (QStringList{QStringLiteral("region"), QStringLiteral("region"), QStringLiteral("fullscreen")}));
    }

    void aCaptureCancelsOpenDialogs_data()
    {
        QTest::addColumn<QString>("open"); // what waits when the hot key comes
        QTest::addColumn<bool>("fullScreen");
        for (const char* open : {"Save dialog", "Save dialog with a box over it", "box"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, region hot key").arg(QLatin1String(open))))
                << QString::fromLatin1(open) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, full-screen hot key").arg(QLatin1String(open))))
                << QString::fromLatin1(open) << true;
        }
    }

    // A hot key while the editor's Save dialog (with or without its question
    // whether to replace a file) or one of the program's boxes waits: every
    // dialog is closed as cancelled before the screens freeze or the shot is
    // taken, so nothing of the replaced shot is saved, no dialog is left over
    // the new editor, and the frozen screens take the mouse.
    void aCaptureCancelsOpenDialogs()
    {
        QFETCH(QString, open);
        QFETCH(bool, fullScreen);
        const bool saveDialog = open.startsWith(QLatin1String("Save dialog"));
        const bool question = open.endsWith(QLatin1String("a box over it"));
        const QList<QRect> monitors = desk.monitors();
        QImage old(40, 30, QImage::Format_ARGB32);
        old.fill(QColor(250, 200, 40));
        app->showAnnotate(old);
        const QPointer<AnnotateWindow> first = app->editorWindow();
        QVERIFY(QTest::qWaitForWindowExposed(first.data()));
        desk.moveTo(monitors[1].center());
        const QDir pictures(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
        QVERIFY(pictures.mkpath(QStringLiteral(".")));
        // The file whose replacement the question asks about.
        const QString existing = pictures.filePath(QStringLiteral("existing.png"));
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("kept"), qint64(4));
        }
        const QStringList filesBefore = pictures.entryList(QDir::Files);
        const auto tidy = qScopeGuard([this, existing] {
            QFile::remove(existing);
            if (app->regionPicker())
                desk.tapKeysym(XK_Escape);
            (void)QTest::qWaitFor([this] { return !app->regionPicker(); });
        });
        log->clear();

        // Played inside the dialog's own loop: the hot key comes while it
        // (or the question over it) waits, and whatever is still open once
        // the capture shows its picker or its editor is noted and closed.
        bool opened = false;
        bool asked = false;
        int leftOpen = 0;
        QElapsedTimer sincePress;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!opened) {
                if (!modal || !modal->isVisible())
                    return;
                auto* files = qobject_cast<QFileDialog*>(modal);
                if (question && files && !asked) {
                    asked = true;
                    // Typed and entered from a loop of its own: the question
                    // runs inside it.
                    QTimer::singleShot(0, files, [files] {
                        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                        QVERIFY(name);
                        name->setText(QStringLiteral("existing"));
                        QTest::keyClick(name, Qt::Key_Return);
                    });
                    return;
                }
                if (question && !qobject_cast<QMessageBox*>(modal))
                    return;
                opened = true;
                QVERIFY(fullScreen ? pressFullScreen() : pressPath());
                sincePress.start();
                return;
            }
            const bool shown = fullScreen ? app->editorWindow() && app->editorWindow() != first.data()
                                          : app->regionPicker() && app->regionPicker()->isVisible();
            if (!shown && sincePress.elapsed() < kHangLimitMs)
                return;
            watch.stop();
            while (QWidget* left = QApplication::activeModalWidget()) {
                ++leftOpen;
                left->hide();
                if (auto* dialog = qobject_cast<QDialog*>(left))
                    dialog->reject();
            }
        });
        watch.start();
        bool returned = false;
        QTimer::singleShot(0, first.data(), [&] {
            if (saveDialog)
                AnnotateWindowTestAccess::sharing(first.data())->saveLocal();
            else
                MessageBoxes().warning(QStringLiteral("Something went wrong."));
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned && !watch.isActive(), 2 * kHangLimitMs);
        QVERIFY(opened);
        QCOMPARE(leftOpen, 0);
        QCOMPARE(log->count(QStringLiteral("OwnDialogs: cancel")), question ? 2 : 1);
        if (saveDialog)
            QVERIFY(log->contains(QStringLiteral("AnnotateWindow: local save canceled")));
        if (fullScreen) {
            // Each closed before the shot is read, not when its editor replaces this one.
            const QStringList lines = log->lines();
            int cancelled = -1;
            int shot = -1;
            for (int i = 0; i < lines.size(); ++i) {
                if (lines.at(i).contains(QLatin1String("OwnDialogs: cancel")))
                    cancelled = i;
                else if (shot < 0 && lines.at(i).contains(QLatin1String("Application: captureRect")))
                    shot = i;
            }
            QVERIFY2(cancelled >= 0 && shot > cancelled, qPrintable(QStringLiteral("%1 %2").arg(cancelled).arg(shot)));
        }

        if (fullScreen) {
            QTRY_VERIFY(app->editorWindow() && app->editorWindow() != first.data());
            QCOMPARE(app->editorWindow()->shotImage().size(), monitors[1].size());
        } else {
            QTRY_VERIFY(app->regionPicker() && app->regionPicker()->isVisible());
            pickSixtyByForty();
            QTRY_VERIFY(app->editorWindow() && app->editorWindow() != first.data());
            QCOMPARE(app->editorWindow()->shotImage().size(), QSize(60, 40));
        }
        QVERIFY(!QApplication::activeModalWidget());
        QTRY_VERIFY(!first);
        QCOMPARE(pictures.entryList(QDir::Files), filesBefore);
        QFile kept(existing);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    }

    void cleanupTestCase()
    {
        app.reset();
        log.reset();
    }
};

QTEST_MAIN(TestAppE2E)
#include "test_app_e2e.moc"
