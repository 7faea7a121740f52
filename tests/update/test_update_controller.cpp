// The update controller and its user driver on a fake engine: the flag table
// (offer, user choice, the automatic rule, waits for capture, photo cycle and
// share), the error-code map, the one re-armed check, replies, and the stored
// editor session of an attempt.

#include "annotate/AnnotateWindow.h"
#include "core/LocalStore.h"
#include "support/LogCapture.h"
#include "support/ModalAnswerer.h"
#include "update/SparkleUpdater.h"
#include "update/TavrinelSparkleDriver.h"
#include "update/engine/IUpdateEngine.h"

#include <QtTest>
#include <QFrame>
#include <QJsonObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include "annotate/AnnotateWindowTestAccess.h"

namespace {

class FakeEngine : public QObject, public IUpdateEngine
{
public:
    using QObject::QObject;
    bool startOk = true;
    bool session = false;
    int checks = 0;
    int backgroundChecks = 0;

    bool startUpdater(UpdateError* error) override
    {
        if (!startOk && error)
            *error = UpdateError::make(5, QStringLiteral("refused"));
        return startOk;
    }
    bool sessionInProgress() const override { return session; }
    bool canCheckForUpdates() const override { return !session; }
    void checkForUpdates() override { ++checks; session = true; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; session = true; }
    bool automaticallyChecksForUpdates() const override { return true; }
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
};

// The answers a test reads back.
struct Answers
{
    QList<UpdateChoice> found;
    QList<UpdateChoice> relaunch;
};

AppcastItem item(const QString& version)
{
    AppcastItem i;
    i.version = version;
    i.displayVersion = version;
    return i;
}

QImage shot()
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    return image;
}

bool cardShowsOffer(AnnotateWindow* w)
{
    auto* card = w->findChild<QFrame*>(QStringLiteral("UpdateBar"));
    const auto buttons = card ? card->findChildren<QPushButton*>() : QList<QPushButton*>();
    return card && !card->isHidden() && !buttons.isEmpty() && !buttons.first()->isHidden();
}

bool cardHidden(AnnotateWindow* w)
{
    auto* card = w->findChild<QFrame*>(QStringLiteral("UpdateBar"));
    return !card || card->isHidden();
}

} // namespace

class TestUpdateController : public QObject
{
    Q_OBJECT

    QTemporaryDir* dir = nullptr;
    FakeEngine* engine = nullptr;
    SparkleUpdater* updater = nullptr;
    Answers* answers = nullptr;
    ModalAnswerer* modals = nullptr;

    TavrinelSparkleDriver* driver() { return updater->userDriver(); }
    void found(const QString& version, UpdateState::Stage stage = UpdateState::NotDownloaded)
    {
        UpdateState state;
        state.stage = stage;
        Answers* a = answers;
        driver()->showUpdateFound(item(version), state, UpdateReply([a](UpdateChoice c) { a->found.append(c); }));
    }
    void ready()
    {
        Answers* a = answers;
        driver()->showReadyToInstallAndRelaunch(UpdateReply([a](UpdateChoice c) { a->relaunch.append(c); }));
    }
    void writePlist(const QString& version, bool key)
    {
        QFile f(dir->filePath(QStringLiteral("Info.plist")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<plist><dict><key>CFBundleVersion</key><string>" + version.toUtf8() + "</string>"
                + (key ? QByteArray("<key>SUPublicEDKey</key><string>a2V5</string>") : QByteArray()) + "</dict></plist>");
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("TavrinelTest"));
        QCoreApplication::setApplicationName(QStringLiteral("UpdateController"));
    }

    void init()
    {
        LocalStore::clearEditorSession();
        LocalStore::setAutoInstallAllowed(false);
        dir = new QTemporaryDir;
        writePlist(QStringLiteral("1.4.2"), true);
        answers = new Answers;
        modals = new ModalAnswerer;
        updater = new SparkleUpdater(dir->path(), [this](IUpdateUserDriver*, QObject* parent) {
            engine = new FakeEngine(parent);
            return engine;
        });
        updater->setRearmDelayMs(50);
        updater->startUpdater();
        QVERIFY(updater->isRunning());
    }

    void cleanup()
    {
        delete updater;
        delete answers;
        delete modals;
        delete dir;
        engine = nullptr;
    }

    void startFailuresRunWithoutUpdates()
    {
        writePlist(QStringLiteral("1.0.0"), false);
        LogCapture log;
        SparkleUpdater noKey(dir->path(), [](IUpdateUserDriver*, QObject*) -> IUpdateEngine* { return nullptr; });
        noKey.startUpdater();
        QVERIFY(!noKey.isRunning());
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: empty SUPublicEDKey, no user-visible update")));

        writePlist(QStringLiteral("1.0.0"), true);
        SparkleUpdater refused(dir->path(), [](IUpdateUserDriver*, QObject* parent) -> IUpdateEngine* {
            auto* e = new FakeEngine(parent);
            e->startOk = false;
            return e;
        });
        refused.startUpdater();
        QVERIFY(!refused.isRunning());
        QVERIFY(!refused.userDriver());
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: startUpdater failed refused TavrinelUpdateErrorDomain 5")));
    }

    // Found with a gap of 2 and no permission: offered on the card, the
    // reply held until Update is pressed, then installed.
    void offerWaitsForUpdate()
    {
        found(QStringLiteral("1.4.4"));
        QVERIFY(updater->isOfferPending());
        QVERIFY(bool(driver()->foundReply));
        QTest::qWait(20);
        QVERIFY(answers->found.isEmpty());

        AnnotateWindow editor(shot(), nullptr, nullptr);
        updater->attachEditor(&editor);
        QVERIFY(cardShowsOffer(&editor));
        // Without an editor open, Update installs at once (nothing to save).
        updater->editorWillClose(&editor);
        updater->userChoseUpdate();
        QVERIFY(updater->isInstallWhenFound());
        QVERIFY(!driver()->foundReply);
        QTRY_COMPARE(answers->found, QList<UpdateChoice>{UpdateChoice::Install});
    }

    void automaticRule_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("installs");
        QTest::newRow("delta 3") << "1.4.5" << true << true;
        QTest::newRow("delta 2") << "1.4.4" << true << false;
        QTest::newRow("delta 998") << "1.5.0" << true << true;
        QTest::newRow("not allowed") << "1.5.0" << false << false;
    }
    void automaticRule()
    {
        QFETCH(QString, found);
        QFETCH(bool, allowed);
        QFETCH(bool, installs);
        LocalStore::setAutoInstallAllowed(allowed);
        QWidget front;
        front.show();
        front.activateWindow();
        QTRY_VERIFY(QGuiApplication::applicationState() == Qt::ApplicationActive);
        this->found(found);
        if (installs)
            QTRY_COMPARE(answers->found, QList<UpdateChoice>{UpdateChoice::Install});
        // Room for an answer too many, or one that should not come.
        QTest::qWait(20);
        QCOMPARE(answers->found, installs ? QList<UpdateChoice>{UpdateChoice::Install} : QList<UpdateChoice>{});
        QCOMPARE(bool(driver()->foundReply), !installs);
        QVERIFY(!updater->isPendingAuto());
    }

    // An automatic install waits for a capture and for the program to be in
    // front; the end of the capture alone does not start it.
    void automaticInstallWaitsForCaptureAndActivation()
    {
        LocalStore::setAutoInstallAllowed(true);
        QWidget front;
        front.show();
        front.activateWindow();
        QTRY_VERIFY(QGuiApplication::applicationState() == Qt::ApplicationActive);
        updater->setCaptureInProgress(true);
        found(QStringLiteral("2.0.0"));
        QVERIFY(updater->isPendingAuto());
        updater->setCaptureInProgress(false);
        QTest::qWait(20);
        QVERIFY(answers->found.isEmpty());
        updater->applicationBecameActive();
        QTRY_COMPARE(answers->found, QList<UpdateChoice>{UpdateChoice::Install});
        QVERIFY(!updater->isPendingAuto());
    }

    // Ready while a capture or a share runs: nothing installs until it ends;
    // then the relaunch is answered and the quit allowed. (A photo cycle is
    // waited for the same way; only a camera can start one.)
    void relaunchWaitsForCaptureAndShare()
    {
        AnnotateWindow editor(shot(), nullptr, nullptr);
        updater->attachEditor(&editor);
        found(QStringLiteral("1.4.3"));
        updater->handleDownloadStarted();
        updater->setCaptureInProgress(true);
        AnnotateWindowTestAccess::setShareBusyFlag(&editor, true);
        ready();
        QVERIFY(updater->isReadyToRelaunch());
        QVERIFY(updater->isWaitingToInstall());
        updater->setCaptureInProgress(false);
        QVERIFY(updater->isWaitingToInstall()); // the share still runs
        updater->retryPendingInstall();
        QVERIFY(updater->isWaitingToInstall());
        // The updater follows the attached editor's share by itself.
        AnnotateWindowTestAccess::sharing(&editor)->setShareBusy(false);
        QVERIFY(!updater->isWaitingToInstall());
        // The editor is saved at this moment, just before the relaunch.
        QTRY_COMPARE(answers->relaunch, QList<UpdateChoice>{UpdateChoice::Install});
        QVERIFY(LocalStore::hasEditorSession());
        QCOMPARE(modals->count(), 0);
        QVERIFY(!updater->isReadyToRelaunch());
        // The quit that follows closes the editor; what reopens it stays.
        updater->editorWillClose(&editor);
        QVERIFY(LocalStore::hasEditorSession());
    }

    // An editor replaced while its share upload runs stays open until the
    // upload ends and would refuse the relaunch's quit: it is waited for too.
    void relaunchWaitsForAReplacedEditorsShare()
    {
        AnnotateWindow uploading(shot(), nullptr, nullptr);
        updater->attachEditor(&uploading);
        AnnotateWindowTestAccess::setShareBusyFlag(&uploading, true);
        AnnotateWindow next(shot(), nullptr, nullptr);
        updater->attachEditor(&next);
        found(QStringLiteral("1.4.3"));
        updater->handleDownloadStarted();
        ready();
        QVERIFY(updater->isWaitingToInstall());
        QTest::qWait(20);
        QVERIFY(answers->relaunch.isEmpty());
        AnnotateWindowTestAccess::sharing(&uploading)->setShareBusy(false);
        QVERIFY(!updater->isWaitingToInstall());
        QTRY_COMPARE(answers->relaunch, QList<UpdateChoice>{UpdateChoice::Install});
    }

    // An editor closed while the update downloads is saved to reopen after
    // it; when the download then fails, it reopens at the next start.
    void editorClosedDuringTheDownloadKeepsItsSessionThroughAFailure()
    {
        AnnotateWindow editor(shot(), nullptr, nullptr);
        updater->attachEditor(&editor);
        found(QStringLiteral("1.4.3"));
        updater->handleDownloadStarted();
        updater->editorWillClose(&editor);
        QVERIFY(LocalStore::hasEditorSession());
        driver()->showUpdaterError(UpdateError::make(2001, QStringLiteral("offline")), [] {});
        QVERIFY(LocalStore::hasEditorSession());
        QCOMPARE(modals->count(), 0);
    }

    // A relaunch whose quit was refused is over: an editor closed while the
    // next attempt still checks is not brought back at the next start.
    void editorClosedWhileCheckingAfterARefusedQuitIsNotKept()
    {
        AnnotateWindow editor(shot(), nullptr, nullptr);
        updater->attachEditor(&editor);
        found(QStringLiteral("1.4.3"));
        updater->handleDownloadStarted();
        ready();
        QTRY_COMPARE(answers->relaunch, QList<UpdateChoice>{UpdateChoice::Install});
        // The quit was refused: the attempt ends as dismissed.
        driver()->dismissUpdateInstallation();
        found(QStringLiteral("1.4.3"));
        updater->userChoseUpdate();
        QVERIFY(LocalStore::hasEditorSession());
        updater->editorWillClose(&editor);
        QVERIFY(!LocalStore::hasEditorSession());
    }

    void errorCodeMap_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("catalog");
        QTest::newRow("download") << 2001 << "UPDATE_DOWNLOAD_FAILED";
        QTest::newRow("authentication") << 4001 << "UPDATE_AUTH_REQUIRED";
        QTest::newRow("cancelled") << 4007 << "UPDATE_AUTH_REQUIRED";
        QTest::newRow("authorize later") << 4008 << "UPDATE_AUTH_REQUIRED";
        QTest::newRow("write denied") << 4012 << "UPDATE_WRITE_DENIED";
        QTest::newRow("signature") << 3001 << "UPDATE_FAILED";
        QTest::newRow("extraction") << 3000 << "UPDATE_FAILED";
        QTest::newRow("no error object") << -1 << "UPDATE_FAILED";
    }
    void errorCodeMap()
    {
        QFETCH(int, code);
        QFETCH(QString, catalog);
        LogCapture log;
        found(QStringLiteral("1.4.3"));
        updater->handleDownloadStarted();
        driver()->showUpdaterError(code == -1 ? std::nullopt : std::optional<UpdateError>(UpdateError::make(code, "x")),
                                   [] {});
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: map sparkle code= %1  catalog= \"%2\"").arg(code).arg(catalog)));
        QVERIFY(!updater->isDownloadInFlight());
        QVERIFY(updater->isOfferPending());
        QVERIFY(updater->isRearmed());
    }

    // A failed cycle re-arms one background check, after a delay; a second
    // failure does not loop; no error without a found version puts an offer up.
    void oneRearmAfterAnError()
    {
        AnnotateWindow editor(shot(), nullptr, nullptr);
        updater->attachEditor(&editor);
        // A check the user asked for fails before anything was found.
        driver()->showUpdaterError(UpdateError::make(1002, QStringLiteral("offline")), [] {});
        QVERIFY(!updater->isOfferPending());
        QVERIFY(cardHidden(&editor));
        QCOMPARE(modals->count(), 1);
        driver()->didFinishUpdateCycle(UpdateCheck::Updates, UpdateError::make(1002, QStringLiteral("offline")));
        QCOMPARE(engine->backgroundChecks, 0);
        QTRY_COMPARE(engine->backgroundChecks, 1);
        engine->session = false;
        // The re-armed check fails too: no further check.
        driver()->showUpdaterError(UpdateError::make(2001, QStringLiteral("offline")), [] {});
        driver()->didFinishUpdateCycle(UpdateCheck::UpdatesInBackground, UpdateError::make(2001, QStringLiteral("offline")));
        QTest::qWait(150);
        QCOMPARE(engine->backgroundChecks, 1);
        // No update found after an error: no check either.
        driver()->showUpdaterError(UpdateError::make(2001, QStringLiteral("x")), [] {});
        driver()->didFinishUpdateCycle(UpdateCheck::Updates, UpdateError::make(1001, QStringLiteral("none")));
        QVERIFY(!updater->isRearmed());
    }

    void updatePressedWithoutReplyStartsACheck()
    {
        LogCapture log;
        updater->userChoseUpdate();
        QCOMPARE(engine->checks, 1);
        QVERIFY(updater->isInstallWhenFound());
        found(QStringLiteral("1.4.3"));
        QTRY_COMPARE(answers->found, QList<UpdateChoice>{UpdateChoice::Install});
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: install as soon as Sparkle has a found reply")));
        // A session already running delivers its own found update.
        updater->userChoseUpdate();
        QCOMPARE(engine->checks, 1);
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: requestSparkleInstall wait, session in progress")));
        // Nothing found: the card goes, the choice is forgotten.
        updater->handleNoUpdate();
        QVERIFY(!updater->isInstallWhenFound());
    }

    // Ends without a relaunch remove only a session the attempt itself
    // stored: one written before (by another attempt's quit) stays.
    void sessionNotWrittenByTheAttemptIsKept_data()
    {
        QTest::addColumn<int>("end");
        QTest::newRow("no update") << 0;
        QTest::newRow("dismissed") << 1;
        QTest::newRow("failure without an editor") << 2;
    }
    void sessionNotWrittenByTheAttemptIsKept()
    {
        QFETCH(int, end);
        // An editor closed while the update downloaded stores its session.
        QVERIFY(LocalStore::writeEditorSession(QJsonObject{{QStringLiteral("fileId"), QStringLiteral("0123456789ab")}},
                                               shot(), {}));
        found(QStringLiteral("1.4.3"));
        updater->handleDownloadStarted();
        updater->persistBeforeQuit(); // no editor: nothing written, the earlier one stays
        QVERIFY(LocalStore::hasEditorSession());
        if (end == 0)
            updater->handleNoUpdate();
        else if (end == 1)
            updater->handleDismissed();
        else
            updater->handleUpdaterError(2001, QString(), QString());
        // Not written by this attempt: kept.
        QVERIFY(LocalStore::hasEditorSession());
        LocalStore::clearEditorSession();
    }

    void driverDismissesInformationOnlyAndReplacesHeldReplies()
    {
        LogCapture log;
        AppcastItem info = item(QStringLiteral("9.0.0"));
        info.informationOnly = true;
        QList<UpdateChoice> infoAnswers;
        driver()->showUpdateFound(info, {}, UpdateReply([&](UpdateChoice c) { infoAnswers.append(c); }));
        QCOMPARE(infoAnswers, QList<UpdateChoice>{UpdateChoice::Dismiss});
        QVERIFY(!driver()->foundReply);
        QVERIFY(!updater->isOfferPending());
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: information-only update, dismiss, no install card")));

        found(QStringLiteral("1.4.3"));
        found(QStringLiteral("1.4.4"));
        // The replaced reply went unanswered, which counts as dismiss.
        QCOMPARE(answers->found, QList<UpdateChoice>{UpdateChoice::Dismiss});
        QVERIFY(bool(driver()->foundReply));
    }

    void driverLogsTheErrorChainToDepthEight()
    {
        UpdateError e = UpdateError::make(100, QStringLiteral("level 9"));
        for (int depth = 8; depth >= 0; --depth) {
            UpdateError outer = UpdateError::make(depth, QStringLiteral("level %1").arg(depth));
            outer.userInfo.append({QStringLiteral("data"), QByteArray(7, 'x')});
            e = outer.causedBy(e);
        }
        LogCapture log;
        logUpdaterError(&e, "cycle finished");
        QCOMPARE(log.count(QStringLiteral(" depth=")), 8);
        QVERIFY(log.contains(QStringLiteral(" depth= 7")));
        QVERIFY(!log.contains(QStringLiteral(" depth= 8")));
        QCOMPARE(log.count(QStringLiteral(" userInfo data  bytes= 7")), 8);
        logUpdaterError(nullptr, "updater error");
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: updater error error is nil")));

        // A nil error reaches the controller as -1 with empty texts.
        log.clear();
        driver()->showUpdaterError(std::nullopt, [] {});
        QVERIFY(log.contains(QStringLiteral("SparkleUpdater: handleUpdaterError code= -1  domain= \"\"  descChars= 0")));
    }

    // Error texts carry the feed's, the archive's and the server's text.
    void errorTextsCannotForgeLogLines()
    {
        LogCapture log;
        UpdateError e = UpdateError::make(3000, QStringLiteral("entry outside: a\nSparkleUpdater: forged"));
        e.failureReason = QStringLiteral("r\rx");
        e.userInfo.append({QStringLiteral("name"), QStringLiteral("n\nx")});
        driver()->showUpdaterError(e, [] {});
        driver()->showUpdateNotFound(UpdateError::make(1001, QStringLiteral("none\nSparkleUpdater: forged")), [] {});
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));
        QVERIFY(log.contains(QStringLiteral("desc= \"entry outside: a\\nSparkleUpdater: forged\"")));
    }

    // The display version is the feed's text, however long: every line that
    // names it stays short and one line.
    void displayVersionIsLoggedShort()
    {
        LogCapture log;
        AppcastItem long_ = item(QStringLiteral("1.4.3"));
        long_.displayVersion = QStringLiteral("1.4.3\nSparkleUpdater: forged") + QString(1000000, QLatin1Char('v'));
        driver()->showUpdateFound(long_, {}, UpdateReply([](UpdateChoice) {}));
        updater->handleDownloadStarted();
        updater->handleInstalling();
        updater->handleUpdaterError(2001, QString(), QString());
        updater->handleCycleFinished(1, 2001, QString());
        QCOMPARE(log.lines().filter(QStringLiteral("(1000028 chars)")).size(), 7);
        for (const QString& line : log.lines())
            QVERIFY2(line.size() < 1000 && !line.contains(QLatin1Char('\n')), qPrintable(line.left(300)));
    }

    void cardProgressNeverLeavesItsRange()
    {
        AnnotateWindow editor(shot(), nullptr, nullptr);
        auto* bar = [&] {
            editor.showUpdateProgress(0, 0, QStringLiteral("Downloading\u2026"));
            return editor.findChild<QFrame*>(QStringLiteral("UpdateBar"))->findChild<QProgressBar*>();
        }();
        QCOMPARE(bar->maximum(), 0);
        editor.showUpdateExtracting(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(bar->value(), 0);
        editor.showUpdateExtracting(2.0);
        QCOMPARE(bar->value(), 1000);
    }
};

QTEST_MAIN(TestUpdateController)
#include "test_update_controller.moc"
