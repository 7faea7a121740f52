// The application controller with fake capture, permission and message
// boxes, offscreen: start-up, capture flow, Screen Recording flow, editor and
// settings windows with the Dock rules, URL routing, activation and quit.

#include "AppFakes.h"

#include "annotate/AnnotateWindow.h"
#include "annotate/AnnotateWindowTestAccess.h"
#include "app/Application.h"
#include "app/TrayController.h"
#include "capture/RegionPicker.h"
#include "cloud/AuthSession.h"
#include "support/LogCapture.h"
#include "core/ErrorCatalog.h"
#include "core/LocalStore.h"
#include "platform/mac/MacPermissions.h"
#include "ui/SettingsWindow.h"
#include "support/FakeOpener.h"
#include "support/HttpFixture.h"
#include "support/LoopbackCloud.h"
#include "support/ModalAnswerer.h"
#include "update/SparkleUpdater.h"

#include <QtTest>
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QApplication>
#include <QFileOpenEvent>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QSemaphore>
#include <QWizard>

namespace {

int indexOf(const QStringList& lines, const QString& text, int from = 0)
{
    for (int i = qMax(0, from); i < lines.size(); ++i) {
        if (lines.at(i).contains(text))
            return i;
    }
    return -1;
}

QString message(const char* code)
{
    return ErrorCatalog::message(QString::fromLatin1(code));
}

// A share upload held open: the application's session is signed in against
// a loopback cloud that answers the upload's first request only on release.
class HeldUpload
{
public:
    explicit HeldUpload(Application* app)
    {
        QVERIFY(opener.install()); // no real browser for the share page
        AuthSession* session = app->authSession();
        LoopbackCloud::serve(session, &http);
        session->setOnlineCheck([] { return true; });
        LoopbackCloud::signIn(session, &http);
        const QString object = QString::fromLatin1(kObjectPath);
        http.setRoute("PUT", object, HttpResponse::text(200, ""));
        http.setRoute("POST", QString::fromLatin1(kConfirmPath),
                      HttpResponse::json(200, R"({"shotId":"shot-1","publicUrl":"https:\/\/tavrinel.test\/s\/1"})"));
        const QByteArray presigned = QStringLiteral(R"({"shotId":"shot-1","uploadUrl":"%1"})")
                                         .arg(http.baseUrl() + object)
                                         .toUtf8();
        // On the server's thread, which waits here until release.
        http.setHandler([this, presigned](const HttpRequest& request) {
            if (request.path != QLatin1String(kPresignPath))
                return HttpResponse::json(200, "{}");
            gate.acquire();
            return HttpResponse::json(200, presigned);
        });
    }
    // Before the server goes: its thread may still wait for the answer.
    ~HeldUpload() { release(); }

    // Shares the editor's shot; `during` runs inside the upload's wait, once
    // the upload has reached the server, and the upload ends after it.
    // Returns when the share has finished. False when `during` never ran.
    bool share(AnnotateWindow* editor, const std::function<void()>& during)
    {
        bool ran = false;
        QTimer::singleShot(0, editor, [&] {
            // A plain nested loop: QTest's waits would also run deferred
            // deletes, which the program's own loops hold back.
            const auto arrived = [&] { return !http.requestsTo(QString::fromLatin1(kPresignPath)).isEmpty(); };
            if (!arrived()) {
                QEventLoop loop;
                QObject::connect(&http, &HttpFixture::requestRecorded, &loop, [&] {
                    if (arrived())
                        loop.quit();
                });
                QTimer::singleShot(10000, &loop, &QEventLoop::quit);
                loop.exec();
            }
            if (arrived()) {
                ran = true;
                during();
            }
            release();
        });
        AnnotateWindowTestAccess::sharing(editor)->share();
        return ran;
    }

    void release()
    {
        if (!released)
            gate.release();
        released = true;
    }

private:
    QSemaphore gate;
    bool released = false;
    FakeOpener opener;
    HttpFixture http;
};

// Runs the event loop for a while at the current nesting level.
void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestAppController : public QObject
{
    Q_OBJECT

private:
    FakeCapture capture;
    FakePermission permission;
    FakeBoxes boxes;
    FakePolicy policy;
    // One for the whole run (captures do not nest), made once the test
    // runner's own message handler is in place.
    std::unique_ptr<LogCapture> logCapture;

    // A controller wired to the fakes; start() runs finishLaunch on the next
    // pass of the event loop.
    std::unique_ptr<Application> makeApp(bool start = true, MemoryStore* store = nullptr)
    {
        auto app = std::make_unique<Application>(store ? store : new MemoryStore);
        app->setCaptureBackend(&capture);
        app->setScreenRecordingPermission(&permission);
        app->setMessageBoxes(&boxes);
        if (start) {
            const QString done = QStringLiteral("Application: finishLaunch done");
            LogCapture& logs = *logCapture;
            const int before = logs.count(done);
            app->start();
            [&] { QTRY_VERIFY(logs.count(done) > before); }();
        }
        return app;
    }

    static QRect primaryGeometry() { return QGuiApplication::primaryScreen()->geometry(); }

private slots:
    void initTestCase()
    {
        logCapture = std::make_unique<LogCapture>();
        SparkleUpdater::start();
        MacPermissions::setActivationPolicyBackend(&policy);
    }

    void init()
    {
        capture = FakeCapture();
        permission = FakePermission();
        boxes = FakeBoxes();
        policy.history.clear();
        SparkleUpdater::instance()->setCaptureInProgress(false);
        LocalStore::setOnboardingCompleted();
        LocalStore::clearEditorSession();
    }

    void cleanup()
    {
        // Editors and pickers from the test go before the next one starts.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<AnnotateWindow*>(w) || qobject_cast<RegionPicker*>(w))
                windows.append(w);
        }
        for (const QPointer<QWidget>& w : windows) {
            if (auto* editor = qobject_cast<AnnotateWindow*>(w.data()))
                AnnotateWindowTestAccess::setShareBusyFlag(editor, false);
            delete w.data();
        }
    }

    // First run: the wizard with the Dock icon, then hot keys, the tray, the
    // first capture and the saved editor, in that order.
    void firstRunOrder_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("savedEditor");
        QTest::newRow("finished") << true << false;
        QTest::newRow("finished, saved editor") << true << true;
        QTest::newRow("dismissed") << false << false;
    }

    void firstRunOrder()
    {
        QFETCH(bool, accept);
        QFETCH(bool, savedEditor);
        LocalStore::resetOnboarding();
        if (savedEditor) {
            QImage shot(40, 30, QImage::Format_ARGB32);
            shot.fill(Qt::magenta);
            QVERIFY(LocalStore::writeEditorSession(QJsonObject{{QStringLiteral("scene"), QJsonObject()}}, shot, {}));
        }
        LogCapture& log = *logCapture;
        log.clear();
        ModalAnswerer modals;
        modals.handleWith([accept](QDialog* dialog) {
            accept ? dialog->accept() : dialog->reject();
            return QString();
        });
        auto app = makeApp();
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.at(0).title, QStringLiteral("Tavrinel Setup"));
        const QStringList lines = log.lines();

        const int dockOn = indexOf(lines, QStringLiteral("Application: onboarding dockOn= true"));
        const int result = indexOf(lines, QStringLiteral("Application: onboarding result="), dockOn);
        const int dockOff = indexOf(lines, QStringLiteral("Application: onboarding dockOff="), result);
        const int hotkeys = indexOf(lines, QStringLiteral("Application: applyHotkeys path="), dockOff);
        const int tray = indexOf(lines, QStringLiteral("TrayController: shown"), hotkeys);
        const int capture = indexOf(lines, QStringLiteral("Application: beginCapture"), tray);
        const int restore = indexOf(lines, QStringLiteral("persisted editor session"), tray);
        const int restoring = indexOf(lines, QStringLiteral("Application: restoring editor"), tray);
        QVERIFY(dockOn >= 0 && result > dockOn && dockOff > result && hotkeys > dockOff && tray > hotkeys);
        QCOMPARE(LocalStore::onboardingCompleted(), accept);
        QVERIFY(log.contains(QStringLiteral("Application: finishLaunch done captureAfterWizard= %1")
                                 .arg(accept ? QStringLiteral("true") : QStringLiteral("false"))));

        if (accept && !savedEditor) {
            QVERIFY(capture > tray);
            QVERIFY(restore > capture);
            QVERIFY(app->regionPicker());
            QVERIFY(app->isCapturing());
        } else if (savedEditor) {
            QCOMPARE(capture, -1);
            QVERIFY(log.contains(QStringLiteral("Application: skip first capture, persisted editor exists")));
            QVERIFY(restoring > tray);
            QVERIFY(app->editorWindow());
            QCOMPARE(app->editorWindow()->shotImage().pixelColor(5, 5), QColor(Qt::magenta));
            QVERIFY(!LocalStore::hasEditorSession());
        } else {
            QCOMPARE(capture, -1);
            QVERIFY(log.contains(QStringLiteral("Application: onboarding dismissed, will show again next launch")));
            QVERIFY(!app->editorWindow());
        }
        // Dock: on for the wizard, off after it (and on again for a restored editor).
        QCOMPARE(policy.history.mid(0, 2), (QList<int>{0, 1}));
    }

    void completedOnboardingSkipsWizard()
    {
        LogCapture& log = *logCapture;
        log.clear();
        auto app = makeApp();
        QVERIFY(log.contains(QStringLiteral("Application: skip onboarding, already completed")));
        QVERIFY(!log.contains(QStringLiteral("Application: onboarding dockOn")));
        QVERIFY(!app->isCapturing());
        QVERIFY(policy.history.isEmpty());
    }

    // Offscreen there is no X server to grab keys on: the hot-key service
    // refuses, the user is told once, and the tray still lists the specs.
    void hotkeyRefusalShowsWarningAndTrayKeepsSpecs()
    {
        LocalStore::setHotkeySpec(QStringLiteral("cmd+shift+3"));
        LocalStore::setFullScreenHotkeySpec(QStringLiteral("cmd+shift+4"));
        auto app = makeApp();
        QCOMPARE(boxes.warnings, QStringList{message("HOTKEY_IN_USE")});
        const QList<QAction*> actions = app->trayController()->menu()->actions();
        QCOMPARE(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_3));
        QCOMPARE(actions[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_4));
        LocalStore::setHotkeySpec(QStringLiteral("cmd+shift+2"));
        LocalStore::setFullScreenHotkeySpec(QStringLiteral("cmd+shift+6"));
    }

    void unreadableSavedEditorIsDropped()
    {
        QImage shot(10, 10, QImage::Format_ARGB32);
        shot.fill(Qt::red);
        QVERIFY(LocalStore::writeEditorSession(QJsonObject(), shot, {}));
        QFile broken(LocalStore::editorSessionDir() + QStringLiteral("/shot.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a picture");
        broken.close();
        LogCapture& log = *logCapture;
        log.clear();
        auto app = makeApp();
        QVERIFY(log.contains(QStringLiteral("Application: persisted editor unreadable")));
        QVERIFY(!LocalStore::hasEditorSession());
        QVERIFY(!app->editorWindow());
        QVERIFY(boxes.warnings.size() <= 1); // the hot-key one only
    }

    // A Path capture: every screen frozen, the picked rectangle cut from the
    // frozen images, one usage event, the editor on the cut.
    void pathCaptureOpensEditorOnCrop()
    {
        auto app = makeApp();
        LogCapture& log = *logCapture;
        log.clear();
        capture.colour = QColor(10, 200, 30);
        app->beginCapture();
        QVERIFY(app->isCapturing());
        QPointer<RegionPicker> picker = app->regionPicker();
        QVERIFY(picker);
        QCOMPARE(capture.calls.size(), QGuiApplication::screens().size());
        QCOMPARE(capture.calls.first(), primaryGeometry());
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: captureInProgress= true")));

        const QRect pick(primaryGeometry().topLeft() + QPoint(10, 20), QSize(64, 48));
        emit picker->regionPicked(pick);
        QVERIFY(!app->isCapturing());
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: captureInProgress= false")));
        AnnotateWindow* editor = app->editorWindow();
        QVERIFY(editor);
        const QImage shot = editor->shotImage();
        QCOMPARE(shot.size(), QSize(64, 48));
        QCOMPARE(shot.pixelColor(30, 20), QColor(10, 200, 30));
        QCOMPARE(log.count(QStringLiteral("Analytics: track \"capture\"  keys= QList(\"kind\")")), 1);
        QTRY_VERIFY(!picker);
        QCOMPARE(policy.current, 0);
        QVERIFY(boxes.warnings.size() <= 1);
    }

    void cancelEndsCaptureQuietly()
    {
        auto app = makeApp();
        const int boxesBefore = boxes.warnings.size();
        LogCapture& log = *logCapture;
        log.clear();
        app->beginCapture();
        QPointer<RegionPicker> picker = app->regionPicker();
        emit picker->cancelled();
        QVERIFY(!app->isCapturing());
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: captureInProgress= false")));
        QTRY_VERIFY(!picker);
        QVERIFY(!app->editorWindow());
        QCOMPARE(boxes.warnings.size(), boxesBefore);
        QVERIFY(!log.contains(QStringLiteral("Analytics: track \"capture\"")));
    }

    void pickedRectOutsideFramesWarns()
    {
        auto app = makeApp();
        boxes.warnings.clear();
        app->beginCapture();
        emit app->regionPicker()->regionPicked(QRect(-5000, -5000, 50, 50));
        QVERIFY(!app->isCapturing());
        QCOMPARE(boxes.warnings, QStringList{message("SCREEN_CAPTURE_BLOCKED")});
        QVERIFY(!app->editorWindow());
    }

    // Every screen failed: the permission flow for a denied capture, a box
    // otherwise (the time-out case reads "denied" but the permission holds).
    void freezeFailure_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("helpBoxes");
        QTest::newRow("blocked") << "SCREEN_CAPTURE_BLOCKED" << true << message("SCREEN_CAPTURE_BLOCKED") << 0;
        QTest::newRow("no code") << "" << true << message("SCREEN_CAPTURE_BLOCKED") << 0;
        QTest::newRow("denied, not granted") << "SCREEN_RECORDING_DENIED" << false << QString() << 1;
        QTest::newRow("denied but granted (time-out)")
            << "SCREEN_RECORDING_DENIED" << true << message("SCREEN_CAPTURE_BLOCKED") << 0;
    }

    void freezeFailure()
    {
        QFETCH(QString, code);
        QFETCH(bool, granted);
        QFETCH(QString, warning);
        QFETCH(int, helpBoxes);
        auto app = makeApp();
        boxes.warnings.clear();
        capture.defaultError = code;
        // The first check lets the capture start; the one after the failure
        // reads the permission as it is now.
        capture.during = [&](const QRect&) { permission.preflight = granted; };
        LocalStore::setScreenRecordingRegistered();
        app->beginCapture();
        QVERIFY(!app->isCapturing());
        QVERIFY(!app->regionPicker());
        QCOMPARE(boxes.warnings, warning.isNull() ? QStringList() : QStringList{warning});
        QCOMPARE(boxes.helpPaths.size(), helpBoxes);
        permission.preflight = true;
    }

    void fullScreenFailure_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("warning");
        QTest::newRow("blocked") << "SCREEN_CAPTURE_BLOCKED" << message("SCREEN_CAPTURE_BLOCKED");
        QTest::newRow("no code") << "" << message("UNKNOWN_ERROR");
        QTest::newRow("denied but granted") << "SCREEN_RECORDING_DENIED" << message("SCREEN_CAPTURE_BLOCKED");
    }

    void fullScreenFailure()
    {
        QFETCH(QString, code);
        QFETCH(QString, warning);
        auto app = makeApp();
        boxes.warnings.clear();
        capture.defaultError = code;
        LogCapture& log = *logCapture;
        log.clear();
        app->beginFullScreenCapture();
        QVERIFY(!app->isCapturing());
        QCOMPARE(boxes.warnings, QStringList{warning});
        QVERIFY(!app->editorWindow());
        QVERIFY(!log.contains(QStringLiteral("Analytics: track \"capture\"")));
    }

    void fullScreenTakesScreenUnderPointer()
    {
        auto app = makeApp();
        LogCapture& log = *logCapture;
        log.clear();
        app->beginFullScreenCapture();
        QCOMPARE(capture.calls.size(), 1);
        QScreen* expected = QGuiApplication::screenAt(QCursor::pos());
        QCOMPARE(capture.calls.first(), (expected ? expected : QGuiApplication::primaryScreen())->geometry());
        QVERIFY(app->editorWindow());
        QVERIFY(!app->isCapturing());
        QCOMPARE(log.count(QStringLiteral("Analytics: track \"capture\"")), 1);
    }

    // Hot keys that arrive while screens are being captured only log; with
    // the picker up they start over.
    void requestsDuringCapture()
    {
        auto app = makeApp();
        LogCapture& log = *logCapture;
        log.clear();
        bool once = false;
        capture.during = [&](const QRect&) {
            if (once)
                return;
            once = true;
            app->beginCapture();
            app->beginFullScreenCapture();
        };
        app->beginCapture();
        QVERIFY(log.contains(QStringLiteral("Application: capture already in progress")));
        QVERIFY(log.contains(QStringLiteral("Application: full screen ignored, capture already in progress")));
        QCOMPARE(capture.calls.size(), QGuiApplication::screens().size());

        QPointer<RegionPicker> first = app->regionPicker();
        QVERIFY(first);
        app->beginCapture();
        QVERIFY(log.contains(QStringLiteral("Application: path hotkey while picker open, discard overlay and start again")));
        QVERIFY(!first); // deleted at once, without a cancel
        QVERIFY(!log.contains(QStringLiteral("Application: capture cancelled")));
        QPointer<RegionPicker> second = app->regionPicker();
        QVERIFY(second);
        QVERIFY(app->isCapturing());

        app->beginFullScreenCapture();
        QVERIFY(log.contains(QStringLiteral("Application: full screen while picker open, discard overlay")));
        QVERIFY(!second);
        QVERIFY(app->editorWindow());
        QVERIFY(!app->isCapturing());
    }

    // The Screen Recording flow: cheap check, real check, one request per
    // installation, else the help box.
    void screenRecordingFlow_data()
    {
        QTest::addColumn<bool>("preflight");
        QTest::addColumn<bool>("probe");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("requestGrants");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("helpBoxes");
        QTest::newRow("preflight") << true << false << false << false << true << 0 << 0;
        QTest::newRow("probe") << false << true << false << false << true << 0 << 0;
        QTest::newRow("first request grants") << false << false << false << true << true << 1 << 0;
        QTest::newRow("first request, still off") << false << false << false << false << false << 1 << 1;
        QTest::newRow("asked before") << false << false << true << true << false << 0 << 1;
    }

    void screenRecordingFlow()
    {
        QFETCH(bool, preflight);
        QFETCH(bool, probe);
        QFETCH(bool, registered);
        QFETCH(bool, requestGrants);
        QFETCH(bool, result);
        QFETCH(int, requests);
        QFETCH(int, helpBoxes);
        QSettings().remove(QStringLiteral("screenRecordingRegistered"));
        if (registered)
            LocalStore::setScreenRecordingRegistered();
        auto app = makeApp();
        permission.preflight = preflight;
        permission.probe = probe;
        permission.afterRequest = requestGrants;
        QCOMPARE(app->ensureScreenRecording(), result);
        QCOMPARE(permission.requests, requests);
        QCOMPARE(boxes.helpPaths.size(), helpBoxes);
        QVERIFY(LocalStore::screenRecordingRegistered() || !result);
        if (!result) {
            QCOMPARE(boxes.helpPaths.first(), MacPermissions::runningAppPath());
            // Never a second request in this process (nor, once stored, later).
            QVERIFY(!app->ensureScreenRecording());
            QCOMPARE(permission.requests, requests);
            QCOMPARE(boxes.helpPaths.size(), helpBoxes + 1);
        }
    }

    void helpBoxChoices_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("settingsOpened");
        QTest::addColumn<int>("relaunches");
        QTest::newRow("Open System Settings") << int(IMessageBoxes::HelpChoice::OpenSettings) << 1 << 0;
        QTest::newRow("Restart Tavrinel") << int(IMessageBoxes::HelpChoice::Restart) << 0 << 1;
        QTest::newRow("Cancel") << int(IMessageBoxes::HelpChoice::Cancel) << 0 << 0;
    }

    void helpBoxChoices()
    {
        QFETCH(int, choice);
        QFETCH(int, settingsOpened);
        QFETCH(int, relaunches);
        auto app = makeApp();
        LocalStore::setScreenRecordingRegistered();
        permission.preflight = false;
        boxes.help = IMessageBoxes::HelpChoice(choice);
        app->beginCapture();
        QVERIFY(!app->isCapturing());
        QVERIFY(capture.calls.isEmpty());
        QCOMPARE(permission.settingsOpened, settingsOpened);
        QCOMPARE(permission.relaunches, relaunches);
    }

    // A hot key while the help box is open: refused without a second box.
    void hotkeyWhileHelpOpenOnlyLogs()
    {
        auto app = makeApp();
        LocalStore::setScreenRecordingRegistered();
        permission.preflight = false;
        LogCapture& log = *logCapture;
        log.clear();
        boxes.whileOpen = [&] {
            boxes.whileOpen = nullptr;
            app->beginCapture();
            app->beginFullScreenCapture();
        };
        app->beginCapture();
        QCOMPARE(boxes.helpPaths.size(), 1);
        QCOMPARE(log.count(QStringLiteral("Application: ensureScreenRecording reentered")), 2);
        QVERIFY(log.contains(QStringLiteral("Application: capture blocked until Screen Recording TCC applies")));
        QVERIFY(log.contains(QStringLiteral("Application: full screen blocked until Screen Recording TCC applies")));
        QVERIFY(capture.calls.isEmpty());
    }

    // One editor at a time; the replaced one goes once no nested loop runs,
    // and the Dock icon stays throughout.
    void replacingEditorKeepsDock()
    {
        auto app = makeApp();
        LogCapture& log = *logCapture;
        log.clear();
        QImage a(30, 20, QImage::Format_ARGB32);
        a.fill(Qt::red);
        app->showAnnotate(a);
        QPointer<AnnotateWindow> first = app->editorWindow();
        app->showAnnotate(a);
        QPointer<AnnotateWindow> second = app->editorWindow();
        QVERIFY(first && second && first != second);
        QVERIFY(!first->isVisible());
        QTRY_VERIFY(!first);
        QVERIFY(log.contains(QStringLiteral("Application: keep Dock Regular for replacement editor")));
        QVERIFY(!policy.history.contains(1));
        QVERIFY(second->isVisible());
    }

    // Replaced inside a nested event loop (a dialog of the old editor): it is
    // not deleted until that loop has returned.
    void replacedEditorOutlivesNestedLoop()
    {
        auto app = makeApp();
        QImage a(30, 20, QImage::Format_ARGB32);
        a.fill(Qt::red);
        app->showAnnotate(a);
        QPointer<AnnotateWindow> first = app->editorWindow();
        bool aliveAfterLoop = false;
        QTimer::singleShot(0, first, [&, app = app.get()] {
            QEventLoop nested;
            QTimer::singleShot(0, app, [&, app] { app->showAnnotate(a); });
            QTimer::singleShot(300, &nested, &QEventLoop::quit);
            nested.exec();
            aliveAfterLoop = !first.isNull();
        });
        QTRY_VERIFY(app->editorWindow() != first);
        QTRY_VERIFY(!first);
        QVERIFY(aliveAfterLoop);
    }

    // An editor whose share upload runs refuses to close: a capture that
    // replaces it meanwhile must not delete it under its upload. When the
    // upload is done it closes and goes like any other.
    void replacingUploadingEditorKeepsIt()
    {
        auto app = makeApp();
        HeldUpload upload(app.get());
        QImage a(30, 20, QImage::Format_ARGB32);
        a.fill(Qt::red);
        app->showAnnotate(a);
        QPointer<AnnotateWindow> first = app->editorWindow();
        bool kept = false;
        bool visible = false;
        bool replaced = false;
        QVERIFY(upload.share(first, [&] {
            app->showAnnotate(a);
            spinFor(200); // long enough for the replaced editors to be reaped
            kept = !first.isNull();
            visible = kept && first->isVisible();
            replaced = app->editorWindow() && app->editorWindow() != first;
        }));
        QVERIFY(kept);
        QVERIFY(visible);
        QVERIFY(replaced);
        QVERIFY(logCapture->contains(QStringLiteral("Application: previous editor refused to close")));
        QVERIFY(logCapture->contains(QStringLiteral("AnnotateWindow: share done")));
        QTRY_VERIFY(!first);
        QVERIFY(app->editorWindow());
    }

    // Dock rules of the editor and the settings window.
    void dockRules()
    {
        auto app = makeApp();
        LogCapture& log = *logCapture;
        log.clear();
        QImage a(30, 20, QImage::Format_ARGB32);
        a.fill(Qt::red);

        // Settings twice in one pass: one window.
        app->openSettings();
        app->openSettings();
        QVERIFY(log.contains(QStringLiteral("Application: openSettings already queued, skip")));
        QTRY_VERIFY(app->settingsWindowShown());
        QPointer<SettingsWindow> settings = app->settingsWindowShown();
        app->openSettings();
        QTRY_COMPARE(log.count(QStringLiteral("Application: presentSettingsWindow")), 2);
        QCOMPARE(app->settingsWindowShown(), settings.data());
        QCOMPARE(policy.current, 0);

        // Closing the editor hides the Dock icon even with the settings open.
        app->showAnnotate(a);
        QPointer<AnnotateWindow> editor = app->editorWindow();
        editor->close();
        QTRY_VERIFY(!editor);
        QCOMPARE(policy.current, 1);
        QVERIFY(log.contains(QStringLiteral("Application: annotate dockOff=")));

        // Closing the settings while an editor is open keeps it.
        app->showAnnotate(a);
        editor = app->editorWindow();
        settings->close();
        QTRY_VERIFY(!settings);
        QVERIFY(log.contains(QStringLiteral("Application: keep Dock Regular for annotate")));
        QCOMPARE(policy.current, 0);

        // Settings closed with no editor: hidden.
        editor->close();
        QTRY_VERIFY(!editor);
        app->openSettings();
        QTRY_VERIFY(app->settingsWindowShown());
        settings = app->settingsWindowShown();
        QCOMPARE(policy.current, 0);
        settings->close();
        QTRY_VERIFY(!settings);
        QCOMPARE(policy.current, 1);
        QVERIFY(log.contains(QStringLiteral("Application: settings dockOff=")));
    }

    // Coming back to the program: what is brought forward.
    void activationRules_data()
    {
        QTest::addColumn<bool>("editor");
        QTest::addColumn<bool>("picker");
        QTest::addColumn<bool>("editorActive");
        QTest::addColumn<QString>("expected");
        QTest::newRow("editor behind") << true << false << false
                                       << "Application: raise annotate from Dock/Cmd+Tab";
        QTest::newRow("editor already front") << true << false << true
                                              << "Application: annotate already key after Dock/Cmd+Tab";
        QTest::newRow("picker up") << true << true << false
                                   << "Application: skip raise annotate, path overlay visible modal= none";
        QTest::newRow("nothing open") << false << false << false << "SparkleUpdater: applicationBecameActive";
    }

    void activationRules()
    {
        QFETCH(bool, editor);
        QFETCH(bool, picker);
        QFETCH(bool, editorActive);
        QFETCH(QString, expected);
        auto app = makeApp();
        QImage a(30, 20, QImage::Format_ARGB32);
        a.fill(Qt::red);
        QWidget other;
        if (editor)
            app->showAnnotate(a);
        if (picker)
            app->beginCapture();
        if (!editorActive) {
            other.show();
            other.activateWindow();
            QTRY_VERIFY(other.isActiveWindow());
        } else {
            QTRY_VERIFY(app->editorWindow()->isActiveWindow());
        }
        LogCapture& log = *logCapture;
        log.clear();
        QApplicationStateChangeEvent active(Qt::ApplicationActive);
        QVERIFY(!app->eventFilter(qApp, &active));
        QVERIFY2(log.contains(expected), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: applicationBecameActive")));
        if (editor && !editorActive && !picker)
            QTRY_VERIFY(app->editorWindow()->isActiveWindow());
    }

    // tavrinel: URLs: the website callback, e-mail links, other schemes.
    void urlRouting_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("warning");
        QTest::newRow("oauth host") << "tavrinel://oauth?state=s&code=c"
                                    << "Application: oauth callback ok= true" << QString();
        QTest::newRow("oauth path") << "tavrinel:/oauth?state=s&code=c"
                                    << "Application: oauth callback ok= true" << QString();
        QTest::newRow("oauth bare path") << "tavrinel:oauth?code=c"
                                         << "Application: oauth callback ok= true" << QString();
        QTest::newRow("e-mail link") << "tavrinel://auth/link?oobCode=abc"
                                     << "Application: email link failed" << message("AUTH_LINK_INVALID");
        QTest::newRow("e-mail link without code") << "tavrinel://signin"
                                                  << "Application: email link failed"
                                                  << message("AUTH_LINK_INVALID");
        QTest::newRow("other scheme") << "https://oauth/?code=c"
                                      << "Application: ignore non-tavrinel url" << QString();
        QTest::newRow("scheme in capitals") << "TAVRINEL-X://oauth"
                                            << "Application: ignore non-tavrinel url" << QString();
    }

    void urlRouting()
    {
        QFETCH(QString, url);
        QFETCH(QString, route);
        QFETCH(QString, warning);
        auto app = makeApp();
        boxes.warnings.clear();
        LogCapture& log = *logCapture;
        log.clear();
        app->handleOpenUrl(QUrl(url));
        QVERIFY2(log.contains(route), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(boxes.warnings, warning.isNull() ? QStringList() : QStringList{warning});
        QVERIFY(!app->settingsWindowShown());
        // The query (a code) never reaches the log.
        QVERIFY(!log.contains(QStringLiteral("abc")));
    }

    void fileOpenEventIsRouted()
    {
        auto app = makeApp();
        LogCapture& log = *logCapture;
        log.clear();
        QFileOpenEvent event(QUrl(QStringLiteral("tavrinel://me:pw-secret@oauth?state=s&code=secretcode#f-secret")));
        QVERIFY(app->eventFilter(qApp, &event));
        QVERIFY(log.contains(QStringLiteral("Application: FileOpen \"tavrinel://oauth\"")));
        QVERIFY(log.contains(QStringLiteral("Application: oauth callback ok=")));
        QVERIFY(!log.contains(QStringLiteral("secret")));
    }

    // The real boxes: titles, texts, buttons and the quit check box.
    void realMessageBoxes()
    {
        MessageBoxes real;
        ModalAnswerer modals;
        QString defaultButton;
        QString informative;
        modals.handleWith([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            informative = box->informativeText();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QLatin1String("Restart Tavrinel"))
                    b->click();
            }
            return QStringLiteral("Restart Tavrinel");
        });
        QCOMPARE(real.screenRecordingHelp(QStringLiteral("/opt/My Tavrinel")), IMessageBoxes::HelpChoice::Restart);
        ModalAnswerer::Seen help = modals.at(0);
        QCOMPARE(help.title, QStringLiteral("Tavrinel"));
        QCOMPARE(help.icon, QMessageBox::Warning);
        QCOMPARE(help.text, QStringLiteral("Tavrinel needs Screen Recording to capture your screen."));
        QVERIFY(informative.startsWith(QStringLiteral("This copy:\n/opt/My Tavrinel\n\n")));
        QVERIFY(informative.endsWith(QStringLiteral("Then click Restart Tavrinel.")));
        QCOMPARE(defaultButton, QStringLiteral("Open Settings"));
        QStringList buttons = help.buttons;
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Open Settings"),
                                       QStringLiteral("Restart Tavrinel")}));

        // Closed without a choice: Cancel.
        modals.clear();
        QCOMPARE(real.screenRecordingHelp(QStringLiteral("/x")), IMessageBoxes::HelpChoice::Cancel);

        QString checkText;
        bool startedTicked = true;
        modals.handleWith([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            checkText = box->checkBox() ? box->checkBox()->text() : QString();
            if (box->checkBox()) {
                startedTicked = box->checkBox()->isChecked();
                box->checkBox()->setChecked(true);
            }
            box->button(QMessageBox::Yes)->click();
            return QStringLiteral("Yes");
        });
        bool deleteData = false;
        QVERIFY(real.confirmQuit(&deleteData));
        QVERIFY(deleteData);
        QVERIFY(!startedTicked);
        QCOMPARE(checkText, QStringLiteral("Also delete my Tavrinel cloud data"));
        QCOMPARE(modals.last().text, QStringLiteral("Quit Tavrinel?"));
        modals.pressButton(QMessageBox::No);
        QVERIFY(!real.confirmQuit(&deleteData));
        QVERIFY(!deleteData);

        modals.pressButton(QMessageBox::Ok);
        real.warning(message("HOTKEY_IN_USE"));
        QCOMPARE(modals.last().title, QStringLiteral("Tavrinel"));
        QCOMPARE(modals.last().icon, QMessageBox::Warning);
        QCOMPARE(modals.last().text, message("HOTKEY_IN_USE"));
    }

    // From here on quits are allowed for the rest of the process.

    void quitWithoutUserRequestIsRefused()
    {
        auto app = makeApp();
        QEvent quit(QEvent::Quit);
        quit.setAccepted(true);
        QVERIFY(app->eventFilter(qApp, &quit));
        QVERIFY(!quit.isAccepted());
    }

    void trayQuitSignedInAsksFirst()
    {
        auto* store = new MemoryStore;
        store->values = {{QStringLiteral("refresh_token"), "rt"}, {QStringLiteral("uid"), "u1"},
                         {QStringLiteral("email"), "a@b.c"}};
        auto app = makeApp(true, store);
        QVERIFY(app->authSession()->hasSession());
        LogCapture& log = *logCapture;
        log.clear();
        boxes.answerYes = false;
        app->confirmQuit();
        QCOMPARE(boxes.quitConfirmations, 1);
        QVERIFY(!log.contains(QStringLiteral("allowQuit")));
        QVERIFY(app->authSession()->hasSession());
    }

    // The cloud account is deleted only when the box is ticked; a failed
    // deletion keeps the program running and signed in.
    void trayQuitDeletesCloudAccount_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("server refuses") << 500 << false;
        QTest::newRow("deleted") << 200 << true;
    }

    void trayQuitDeletesCloudAccount()
    {
        QFETCH(int, status);
        QFETCH(bool, deleted);
        HttpFixture http;
        http.setRoute("POST", QStringLiteral("/st/v1/token"),
                      HttpResponse::json(200, R"({"id_token":"id-1","refresh_token":"rt-2","user_id":"u1","expires_in":"3600"})"));
        http.setRoute("DELETE", QStringLiteral("/v1/account"),
                      HttpResponse::json(status, status == 200 ? "{}" : R"({"code":"DELETE_ACCOUNT_FAILED"})"));
        qputenv("TAVRINEL_API_BASE", http.baseUrl().toUtf8());
        qputenv("TAVRINEL_FIREBASE_API_KEY", "test-key");
        auto* store = new MemoryStore;
        store->values = {{QStringLiteral("refresh_token"), "rt"}, {QStringLiteral("uid"), "u1"},
                         {QStringLiteral("email"), "a@b.c"}};
        auto app = makeApp(true, store);
        app->authSession()->identityClient()->setServiceBases(http.baseUrl() + QStringLiteral("/idt"),
                                                              http.baseUrl() + QStringLiteral("/st"));
        boxes.warnings.clear();
        boxes.answerYes = true;
        boxes.tickDelete = true;
        LogCapture& log = *logCapture;
        log.clear();
        app->confirmQuit();
        QCOMPARE(http.requestsTo(QStringLiteral("/v1/account")).size(), 1);
        QCOMPARE(http.requestsTo(QStringLiteral("/v1/account")).first().header("authorization"), QByteArray("Bearer id-1"));
        QCOMPARE(app->authSession()->hasSession(), !deleted);
        if (deleted) {
            QCOMPARE(boxes.informations, QStringList{message("ACCOUNT_DELETED")});
            QVERIFY(log.contains(QStringLiteral("MacPermissions: allowQuit reason= tray")));
        } else {
            QCOMPARE(boxes.warnings, QStringList{message("DELETE_ACCOUNT_FAILED")});
            QVERIFY(boxes.informations.isEmpty());
            QVERIFY(!log.contains(QStringLiteral("allowQuit")));
        }
        qunsetenv("TAVRINEL_API_BASE");
        qunsetenv("TAVRINEL_FIREBASE_API_KEY");
    }

    // A quit accepted while the screens are read ends the capture quietly: no
    // box during the teardown, no picker or editor after it, whether the
    // capture was answered or interrupted.
    void quitDuringFreezeEndsQuietly_data()
    {
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<bool>("answered");
        QTest::newRow("path, answered") << false << true;
        QTest::newRow("path, interrupted") << false << false;
        QTest::newRow("full screen, answered") << true << true;
        QTest::newRow("full screen, interrupted") << true << false;
    }

    void quitDuringFreezeEndsQuietly()
    {
        QFETCH(bool, fullScreen);
        QFETCH(bool, answered);
        auto app = makeApp();
        MacPermissions::allowQuit("test");
        boxes.warnings.clear(); // the hot keys cannot be registered here
        if (!answered)
            capture.defaultError = QStringLiteral("SCREEN_RECORDING_DENIED"); // what an interrupted capture reports
        capture.during = [&](const QRect&) {
            QEvent quit(QEvent::Quit);
            QVERIFY(!app->eventFilter(qApp, &quit)); // accepted: the event loops end
        };
        if (fullScreen)
            app->beginFullScreenCapture();
        else
            app->beginCapture();
        QCOMPARE(capture.calls.size(), 1);
        QVERIFY(!app->isCapturing());
        QVERIFY(!app->regionPicker());
        QVERIFY(!app->editorWindow());
        QVERIFY(boxes.warnings.isEmpty());
        QVERIFY(boxes.helpPaths.isEmpty());
        QCOMPARE(permission.preflights, 1);
    }

    // An editor that refuses to close (its upload runs) holds the quit back;
    // once the upload is done it closes and the quit goes through.
    void quitRefusedWhileEditorRefusesToClose()
    {
        auto app = makeApp();
        HeldUpload upload(app.get());
        boxes.answerYes = true; // signed in: the quit is asked about
        QImage a(30, 20, QImage::Format_ARGB32);
        a.fill(Qt::red);
        app->showAnnotate(a);
        QPointer<AnnotateWindow> editor = app->editorWindow();
        LogCapture& log = *logCapture;
        QStringList lines;
        bool shownAfterConfirm = false;
        bool quitIgnored = false;
        bool shownAfterQuit = false;
        QVERIFY(upload.share(editor, [&] {
            log.clear();
            app->confirmQuit();
            shownAfterConfirm = editor && editor->isVisible();
            QEvent quit(QEvent::Quit);
            quitIgnored = app->eventFilter(qApp, &quit) && !quit.isAccepted();
            shownAfterQuit = editor && editor->isVisible();
            lines = log.lines();
        }));
        QCOMPARE(boxes.quitConfirmations, 1);
        QVERIFY(indexOf(lines, QStringLiteral("MacPermissions: allowQuit reason= tray")) >= 0);
        QVERIFY(indexOf(lines, QStringLiteral("Application: quit waits, the editor refuses to close")) >= 0);
        QVERIFY(indexOf(lines, QStringLiteral("Analytics: shutdown")) < 0);
        QVERIFY(shownAfterConfirm);
        QVERIFY(quitIgnored);
        QVERIFY(shownAfterQuit);

        QTRY_VERIFY(!editor);
        QEvent again(QEvent::Quit);
        QVERIFY(!app->eventFilter(qApp, &again));
    }
};

QTEST_MAIN(TestAppController)
#include "test_app_controller.moc"
