/*
 * Runs the process-wide updater between the update engine and the annotate editor. start() makes
 * the single instance, and startUpdater() creates the driver and engine only when Info.plist has
 * an update key. The engine reports each step through the driver to the handle* methods. These set
 * the shared flags (offerPending, pendingAuto, installWhenFound, downloadInFlight,
 * readyToRelaunch, waitingToInstall) and redraw the attached editor's update card. Answers go back
 * through the driver's stored foundReply and relaunchReply, each taken once and posted on a later
 * loop turn. The editor session is written before the download or relaunch, and it is dropped when
 * an attempt ends without a relaunch.
 */
#include "update/SparkleUpdater.h"

#include "annotate/AnnotateWindow.h"
#include "core/Analytics.h"
#include "core/Config.h"
#include "core/LocalStore.h"
#include "core/Logger.h"
#include "core/PlistReader.h"
#include "platform/linux/Bundle.h"
#include "platform/mac/MacPermissions.h"
#include "update/TavrinelSparkleDriver.h"
#include "update/engine/UpdateEngine.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>

namespace {

// Set by the first start() and never deleted, so instance() stays valid for the rest of the
// process.
SparkleUpdater* g_instance = nullptr;

// major*1000000 + minor*1000 + patch in 32-bit arithmetic, wrapping as the
// designed integer type does for a first segment above 2147.
qint32 flatVersion(const QVersionNumber& v)
{
    // Missing segments count as 0, so "2.1" flattens like "2.1.0". The value goes through quint32
    // so that the sum below wraps instead of overflowing a signed int.
    const auto seg = [&v](int i) { return quint32(qint32(v.segmentCount() > i ? v.segmentAt(i) : 0)); };
    // For example, "1.2.3" gives 1*1000000 + 2*1000 + 3 = 1002003.
    return qint32(seg(0) * 1000000u + seg(1) * 1000u + seg(2));
}

} // namespace

void SparkleUpdater::start()
{
    // A second start() would replace the engine that is already running, so it only logs.
    if (g_instance) {
        qInfo() << "SparkleUpdater: start already called";
        return;
    }
    const QString bundle = Bundle::path();
    // The factory captures the bundle path by value, so the engine it builds reads the same folder
    // as the updater.
    g_instance = new SparkleUpdater(bundle, [bundle](IUpdateUserDriver* driver, QObject* parent) -> IUpdateEngine* {
        return new UpdateEngine(bundle, driver, parent);
    });
    g_instance->startUpdater();
}

SparkleUpdater* SparkleUpdater::instance()
{
    return g_instance;
}

// Nothing starts here; startUpdater() must be called before the engine exists.
SparkleUpdater::SparkleUpdater(const QString& bundlePath, EngineFactory engineFactory)
    : bundle(bundlePath), factory(std::move(engineFactory))
{
}

SparkleUpdater::~SparkleUpdater()
{
    // The engine calls into the driver until it is gone.
    delete engine;
    // The driver is deleted last because it may still hold reply callbacks that the engine uses.
    delete driver;
}

namespace {

QString plistValue(const QString& bundle, const char* key)
{
    // Returns an empty string when the bundle path is empty, when the Info.plist is absent or when
    // it cannot be read. Callers treat empty as "not available".
    const QString path = bundle + QStringLiteral("/Info.plist");
    if (bundle.isEmpty() || !QFileInfo::exists(path))
        return QString();
    PlistDict dict;
    QString error;
    if (!PlistReader::readFile(path, &dict, &error)) {
        qWarning() << "SparkleUpdater: Info.plist unreadable error=" << error;
        return QString();
    }
    return dict.value(QString::fromLatin1(key)).text;
}

} // namespace

void SparkleUpdater::startUpdater()
{
    // The key's length is logged but its value is not.
    const QString key = plistValue(bundle, "SUPublicEDKey");
    qInfo() << "SparkleUpdater: SUPublicEDKey length=" << key.size()
            << " feed=" << Logger::loggableUrl(QUrl(Config::sparkleFeedUrl()));
    // Without a key, neither driver nor engine is made, so isRunning() stays false and every later
    // request finds engine null.
    if (key.size() < 1) {
        qWarning() << "SparkleUpdater: empty SUPublicEDKey, no user-visible update";
        return;
    }
    // The driver is made first because the factory hands it to the engine it builds.
    driver = new TavrinelSparkleDriver(this);
    engine = factory(driver, this);
    // Automatic download is turned off so that a download starts only after this class answers a
    // found reply with Install.
    engine->setAutomaticallyDownloadsUpdates(false);
    UpdateError error;
    // The code is preset to -1 so that a failure that fills in nothing logs -1 rather than an
    // unset value.
    error.code = -1;
    if (!engine->startUpdater(&error)) {
        qWarning().noquote() << "SparkleUpdater: startUpdater failed"
                             << (error.description.isEmpty() ? QStringLiteral("nil error") : error.description)
                             << error.domain << error.code;
        // The engine is deleted before the driver, as in the destructor, and both are nulled so
        // isRunning() reports false and the destructor does not delete them twice.
        delete engine;
        engine = nullptr;
        delete driver;
        driver = nullptr;
        return;
    }
    qInfo() << "SparkleUpdater: started autoCheck=" << engine->automaticallyChecksForUpdates()
            << " autoDownload=" << engine->automaticallyDownloadsUpdates();
}

// --- Operations of the application controller and the editor -----------------------

void SparkleUpdater::attachEditor(AnnotateWindow* editor)
{
    // A replaced editor whose share upload still runs stays open until it
    // ends, and would refuse the relaunch's quit: it is waited for as well.
    if (attached && attached.data() != editor && attached->isShareBusy())
        replacedSharing.append(attached);
    // Any earlier editor that was not kept in replacedSharing is simply let go; its signals stay
    // connected but are harmless, since retryPendingInstall only acts when an install is waiting.
    attached = editor;
    qInfo() << "SparkleUpdater: attachEditor editor=" << (editor != nullptr) << " pendingAuto=" << pendingAuto
            << " running=" << isRunning();
    // UniqueConnection keeps a re-attached editor from getting a second shareEnded connection,
    // which would retry the install twice.
    if (editor)
        connect(editor, &AnnotateWindow::shareEnded, this, &SparkleUpdater::retryPendingInstall, Qt::UniqueConnection);
    // A pending automatic install takes priority; otherwise the new editor's card catches up with
    // whatever state is already known.
    if (pendingAuto)
        tryStartPendingAutoInstall();
    else
        presentOfferIfPossible();
}

void SparkleUpdater::setCaptureInProgress(bool on)
{
    // Repeated reports of the same state are ignored, so only a real change from capturing to idle
    // can release a waiting install.
    if (on == captureInProgress)
        return;
    captureInProgress = on;
    qInfo() << "SparkleUpdater: captureInProgress=" << on << " waiting=" << waitingToInstall;
    // Only a relaunch held back by a capture is retried here; a pending automatic install waits
    // for another trigger.
    if (!on && waitingToInstall)
        finishInstallWhenSafe();
}

void SparkleUpdater::retryPendingInstall()
{
    qInfo() << "SparkleUpdater: retryPendingInstall waiting=" << waitingToInstall;
    // Reached from the editor's shareEnded and photoCycleEnded signals; finishInstallWhenSafe
    // checks all waits again, so it is harmless when another wait is still running.
    if (waitingToInstall)
        finishInstallWhenSafe();
}

void SparkleUpdater::applicationBecameActive()
{
    qInfo() << "SparkleUpdater: applicationBecameActive pendingAuto=" << pendingAuto;
    // Activation is one of the conditions tryStartPendingAutoInstall waits for, so it is re-tried
    // here.
    if (pendingAuto)
        tryStartPendingAutoInstall();
}

void SparkleUpdater::persistBeforeQuit()
{
    qInfo() << "SparkleUpdater: persistBeforeQuit download=" << downloadInFlight << " ready=" << readyToRelaunch;
    // The session is written only while an update could still relaunch the program; otherwise
    // quitting leaves the stored session alone.
    if (downloadInFlight || readyToRelaunch)
        persistEditorNow();
}

void SparkleUpdater::userChoseUpdate()
{
    qInfo() << "SparkleUpdater: userChoseUpdate ready=" << readyToRelaunch << " offer=" << offerPending
            << " foundReply=" << bool(driver && driver->foundReply)
            << " session=" << (engine && engine->sessionInProgress())
            << " canCheck=" << (engine && engine->canCheckForUpdates());
    // The user asked again: the one re-armed check after a failure is theirs again.
    rearmUsed = false;
    // The write check comes first. A refusal also stores autoInstallAllowed as false and restores
    // the offer card.
    if (!requestUpdateWritePermission()) {
        qWarning() << "SparkleUpdater: userChoseUpdate stopped, write permission refused";
        return;
    }
    // A build that is already extracted only needs the relaunch, so the download steps are
    // skipped.
    if (readyToRelaunch) {
        finishInstallWhenSafe();
        return;
    }
    // The session is written before any download so that a relaunch later finds it. If the write
    // fails, the editor already shows the error and the offer is reset.
    if (!persistEditorNow()) {
        qWarning() << "SparkleUpdater: skip install, persist failed before download";
        return;
    }
    // Set before asking, so a found reply that arrives later in handleUpdateFound is answered with
    // Install at once.
    installWhenFound = true;
    // If the engine is already waiting on a found reply, it is answered; otherwise a new check is
    // started.
    if (driver && driver->foundReply)
        replyFoundInstall();
    else
        requestSparkleInstall();
}

void SparkleUpdater::editorWillClose(AnnotateWindow* editor)
{
    // Closes of editors other than the attached one do not change the updater's state.
    if (!editor || editor != attached.data()) {
        qInfo() << "SparkleUpdater: editorWillClose ignored, not attached";
        return;
    }
    qInfo() << "SparkleUpdater: editorWillClose download=" << downloadInFlight << " ready=" << readyToRelaunch
            << " offer=" << offerPending << " capturing=" << captureInProgress;
    // The session is written when an update is in flight, so the editor reopens after the
    // relaunch. If nothing was answered yet, the session written for the check is dropped instead.
    if (downloadInFlight || readyToRelaunch) {
        // Reopened after the update.
        persistEditorNow();
    } else if (attemptPersisted && !relaunchAnswered) {
        // Still checking: the editor is gone, so nothing of it may reopen.
        dropAttemptSession("editor closed while checking");
    }
    // A ready build cannot relaunch into an editor that is gone, so the relaunch is dismissed. The
    // flags are cleared so finishInstallWhenSafe does nothing until a new ready step arrives.
    if (readyToRelaunch) {
        replyRelaunchDismiss();
        readyToRelaunch = false;
        waitingToInstall = false;
    } else if (offerPending && !downloadInFlight) {
        qInfo() << "SparkleUpdater: keep pending offer after annotate close";
    }
    // This mirrors the connection made in attachEditor; after it, a share ending in this editor no
    // longer retries the install.
    disconnect(editor, &AnnotateWindow::shareEnded, this, &SparkleUpdater::retryPendingInstall);
    attached.clear();
}

bool SparkleUpdater::persistEditorNow()
{
    // With no editor there is nothing to save, so callers proceed as if the write had succeeded.
    if (!attached) {
        qInfo() << "SparkleUpdater: persist skipped, no editor";
        return true;
    }
    QString error;
    if (attached->persistSession(&error)) {
        // The flag marks that this attempt wrote the session, so dropAttemptSession knows it may
        // clear it later.
        attemptPersisted = true;
        qInfo() << "SparkleUpdater: persist ok";
        return true;
    }
    qWarning() << "SparkleUpdater: persist failed" << error;
    // An empty error text falls back to the catalog code "UPDATE_PERSIST_FAILED".
    attached->showUpdateError(error.isEmpty() ? QStringLiteral("UPDATE_PERSIST_FAILED") : error);
    // The pointer is checked again in case the editor went away while the error was being shown.
    if (attached)
        attached->resetUpdateOffer();
    return false;
}

void SparkleUpdater::clearPersistIfEditorOpen()
{
    // An editor that is still open keeps its own state, so the stored copy is cleared. Without an
    // editor, the stored copy is the only record of it and is kept.
    if (attached) {
        LocalStore::clearEditorSession();
        attemptPersisted = false;
        qInfo() << "SparkleUpdater: cleared persist because editor is still open";
    } else {
        qInfo() << "SparkleUpdater: keep persist, editor closed";
    }
}

void SparkleUpdater::dropAttemptSession(const char* reason)
{
    // Only a session that this attempt wrote is cleared; a session stored by other means is left
    // alone.
    if (!attemptPersisted)
        return;
    attemptPersisted = false;
    LocalStore::clearEditorSession();
    qInfo() << "SparkleUpdater: cleared the session of an attempt that ended reason=" << reason;
}

// --- Automatic installation ------------------------------------------------------------

bool SparkleUpdater::shouldAutoInstall(const QString& host, const QString& found) const
{
    // The host version is the running folder's CFBundleVersion. The found version is the engine's
    // own version string, not the display version.
    const bool allowed = LocalStore::autoInstallAllowed();
    const QVersionNumber hostVersion = QVersionNumber::fromString(host);
    const QVersionNumber foundVersion = QVersionNumber::fromString(found);
    const qint32 hostFlat = flatVersion(hostVersion);
    const qint32 foundFlat = flatVersion(foundVersion);
    // The subtraction is done unsigned so it wraps rather than overflowing. For example, host
    // "1.2.3" and found "1.2.6" give 1002006 - 1002003 = 3, so the install is automatic; "1.2.5"
    // gives 2, which only offers.
    const qint32 delta = qint32(quint32(foundFlat) - quint32(hostFlat));
    // A string that does not parse yields a null version, and then no automatic install happens.
    // Also, "1.3.0" against "1.2.999" differs by only 1, so a minor step does not always count.
    const bool gapOk = !hostVersion.isNull() && !foundVersion.isNull() && delta > 2;
    const bool result = gapOk && allowed;
    qInfo() << "SparkleUpdater: shouldAutoInstall host=" << host << " found=" << found << " hostFlat=" << hostFlat
            << " foundFlat=" << foundFlat << " delta=" << delta << " allowed=" << allowed << " gapOk=" << gapOk
            << " auto=" << result << " hostNull=" << hostVersion.isNull() << " foundNull=" << foundVersion.isNull();
    return result;
}

QString SparkleUpdater::hostBundleVersion() const
{
    const QString v = plistValue(bundle, "CFBundleVersion");
    qInfo() << "SparkleUpdater: hostBundleVersion=" << v;
    return v;
}

void SparkleUpdater::tryStartPendingAutoInstall()
{
    const bool allowed = LocalStore::autoInstallAllowed();
    const bool active = MacPermissions::isApplicationActive();
    const bool writable = MacPermissions::hostBundleWritable();
    qInfo() << "SparkleUpdater: tryStartPendingAutoInstall pending=" << pendingAuto << " capture=" << captureInProgress
            << " appActive=" << active << " writable=" << writable << " allowed=" << allowed
            << " download=" << downloadInFlight << " ready=" << readyToRelaunch;
    // The flag is checked after logging so that every trigger leaves a trace, even when nothing is
    // pending.
    if (!pendingAuto)
        return;
    // There are two kinds of outcome. A refusal (not allowed, not writable, persist failed) clears
    // pendingAuto and falls back to the Update card. A wait (capture running, app not in front)
    // keeps pendingAuto for attachEditor, applicationBecameActive or handleShowInFocus to retry.
    if (!allowed) {
        qWarning() << "SparkleUpdater: tryStartPendingAutoInstall refused, keep Update card";
        pendingAuto = false;
        presentOfferIfPossible();
        return;
    }
    // An install that is already running keeps pendingAuto, since replying a second time would
    // find no found reply.
    if (downloadInFlight || readyToRelaunch) {
        qInfo() << "SparkleUpdater: tryStartPendingAutoInstall already installing";
        return;
    }
    if (captureInProgress) {
        qInfo() << "SparkleUpdater: tryStartPendingAutoInstall wait for capture";
        return;
    }
    if (!active) {
        qInfo() << "SparkleUpdater: tryStartPendingAutoInstall wait, another app is front";
        return;
    }
    if (!writable) {
        qWarning() << "SparkleUpdater: tryStartPendingAutoInstall not writable, keep Update card";
        pendingAuto = false;
        presentOfferIfPossible();
        return;
    }
    // The session is written before the found reply is answered, so the relaunch that follows can
    // reopen the editor.
    if (!persistEditorNow()) {
        qWarning() << "SparkleUpdater: tryStartPendingAutoInstall persist failed, keep Update card";
        pendingAuto = false;
        presentOfferIfPossible();
        return;
    }
    pendingAuto = false;
    qInfo() << "SparkleUpdater: tryStartPendingAutoInstall start Sparkle install";
    // If the driver holds no found reply, this only logs, and pendingAuto is already false.
    replyFoundInstall();
}

void SparkleUpdater::presentOfferIfPossible()
{
    // With no editor, the flags stay as they are; the next attachEditor or handleShowInFocus
    // presents them.
    if (!attached) {
        qInfo() << "SparkleUpdater: offer kept, annotate is closed";
        return;
    }
    // The most advanced state wins: a ready build goes on to install, a download shows its byte
    // counts, and otherwise a pending offer shows the Update button.
    if (readyToRelaunch)
        finishInstallWhenSafe();
    else if (downloadInFlight)
        attached->showUpdateProgress(receivedBytes, expectedBytes, QStringLiteral("Downloading\u2026"));
    else if (offerPending)
        attached->showUpdateOffer();
}

bool SparkleUpdater::requestUpdateWritePermission()
{
    // The app is brought to the front first, presumably so any permission prompt appears in front
    // of the user.
    MacPermissions::activateApp();
    qInfo() << "SparkleUpdater: requestUpdateWritePermission writable=" << MacPermissions::hostBundleWritable()
            << " allowed=" << LocalStore::autoInstallAllowed();
    const bool ok = MacPermissions::ensureHostBundleWritable();
    // The answer is stored either way, so a refusal here also stops later automatic installs until
    // a later grant.
    LocalStore::setAutoInstallAllowed(ok);
    if (!ok) {
        qWarning() << "SparkleUpdater: requestUpdateWritePermission refused, keep Update card";
        installWhenFound = false;
        pendingAuto = false;
        presentOfferIfPossible();
    }
    return ok;
}

void SparkleUpdater::requestSparkleInstall()
{
    // Without an engine (no update key, or a failed start), the user's click ends at once with the
    // generic failure card.
    if (!engine) {
        qWarning() << "SparkleUpdater: requestSparkleInstall missing updater";
        restoreOfferAfterFailure(QStringLiteral("UPDATE_FAILED"));
        return;
    }
    // A session that is already running will reach handleUpdateFound, where installWhenFound makes
    // it install. Starting a second check is not needed.
    if (engine->sessionInProgress()) {
        qInfo() << "SparkleUpdater: requestSparkleInstall wait, session in progress";
        if (attached)
            attached->showUpdateProgress(0, 0, QStringLiteral("Checking\u2026"));
        return;
    }
    qInfo() << "SparkleUpdater: requestSparkleInstall checkForUpdates canCheck=" << engine->canCheckForUpdates();
    if (attached)
        attached->showUpdateProgress(0, 0, QStringLiteral("Checking\u2026"));
    MacPermissions::activateApp();
    // This is a user-started check, unlike the background check used by rearmBackgroundCheck.
    engine->checkForUpdates();
}

// --- Handlers of the driver ----------------------------------------------------------------

void SparkleUpdater::handlePermission()
{
    // Only logged; no state depends on the permission answer.
    qInfo() << "SparkleUpdater: permission answered";
}

void SparkleUpdater::handleUpdateFound(const QString& displayVersion, const QString& sparkleVersion,
                                       bool informationOnly, bool alreadyDownloaded)
{
    // The version is kept so that, after an error, handleUpdaterError can still offer it
    // (offerPending follows whether it is empty).
    version = displayVersion;
    offerPending = true;
    const QString host = hostBundleVersion();
    qInfo().noquote() << "SparkleUpdater: handleUpdateFound version=" << Logger::loggableText(displayVersion)
                      << " sparkleVersion=" << Logger::loggableText(sparkleVersion)
                      << " host=" << Logger::loggableText(host) << " alreadyDownloaded=" << alreadyDownloaded
                      << " informationOnly=" << informationOnly << " installWhenFound=" << installWhenFound;
    // The informationOnly and alreadyDownloaded flags are only logged; none of the three branches
    // below looks at them.
    Analytics::instance()->track(QStringLiteral("update"), {{QStringLiteral("stage"), QStringLiteral("offer")}});
    // An explicit user click wins over the automatic-install rule, which is evaluated only when no
    // click is waiting.
    if (installWhenFound) {
        qInfo() << "SparkleUpdater: install as soon as Sparkle has a found reply";
        replyFoundInstall();
    } else if (shouldAutoInstall(host, sparkleVersion)) {
        qInfo() << "SparkleUpdater: auto install, version gap greater than 2";
        Analytics::instance()->track(QStringLiteral("update"), {{QStringLiteral("stage"), QStringLiteral("auto")}});
        pendingAuto = true;
        tryStartPendingAutoInstall();
    } else {
        qInfo() << "SparkleUpdater: no auto install, wait for Update click";
        presentOfferIfPossible();
    }
}

void SparkleUpdater::handleNoUpdate()
{
    qInfo() << "SparkleUpdater: handleNoUpdate offer=" << offerPending << " installWhenFound=" << installWhenFound;
    // The click's request is used up. The session written for this check is dropped because no
    // relaunch follows.
    installWhenFound = false;
    dropAttemptSession("no update");
    // An offer found by an earlier check keeps its card visible.
    if (offerPending)
        return;
    if (attached)
        attached->hideUpdateCard();
}

void SparkleUpdater::handleDownloadStarted()
{
    downloadInFlight = true;
    // The counters are reset so that byte counts from an earlier download do not carry into this
    // one.
    expectedBytes = 0;
    receivedBytes = 0;
    qInfo().noquote() << "SparkleUpdater: handleDownloadStarted version=" << Logger::loggableText(version);
    Analytics::instance()->track(QStringLiteral("update"), {{QStringLiteral("stage"), QStringLiteral("download")}});
    if (attached)
        attached->showUpdateProgress(0, 0, QStringLiteral("Downloading\u2026"));
}

void SparkleUpdater::handleDownloadExpected(qint64 bytes)
{
    // Until this arrives, expectedBytes is 0 and the progress shows received bytes against an
    // unknown total.
    expectedBytes = bytes;
    qInfo() << "SparkleUpdater: handleDownloadExpected bytes=" << bytes;
    if (attached)
        attached->showUpdateProgress(receivedBytes, expectedBytes, QStringLiteral("Downloading\u2026"));
}

void SparkleUpdater::handleDownloadReceived(qint64 bytes)
{
    // Chunks are summed; for example, chunks of 400 and 600 bytes against an expected 2000 show
    // 1000 of 2000.
    receivedBytes += bytes;
    if (attached)
        attached->showUpdateProgress(receivedBytes, expectedBytes, QStringLiteral("Downloading\u2026"));
}

void SparkleUpdater::handleExtractStarted()
{
    // Set even when no download step was reported, so persistBeforeQuit and editorWillClose treat
    // an extraction as an update in flight.
    downloadInFlight = true;
    qInfo() << "SparkleUpdater: handleExtractStarted";
    // The folder's owner and mode are logged before installing, so a later write failure has
    // context in the log.
    logHostInstallPermissions();
    MacPermissions::activateApp();
    if (attached)
        attached->showUpdateExtracting(0);
}

void SparkleUpdater::handleExtractProgress(double fraction)
{
    if (attached)
        attached->showUpdateExtracting(fraction);
}

void SparkleUpdater::handleReadyToRelaunch()
{
    // The download phase ends here; from now on, only readyToRelaunch keeps the session written on
    // quit or close.
    downloadInFlight = false;
    readyToRelaunch = true;
    qInfo() << "SparkleUpdater: handleReadyToRelaunch";
    // The relaunch may be held back by a running capture, photo cycle or share.
    finishInstallWhenSafe();
}

void SparkleUpdater::finishInstallWhenSafe()
{
    // Reached from several triggers (click, capture end, share end, attach, ready step). Without a
    // ready build, it does nothing.
    if (!readyToRelaunch) {
        qInfo() << "SparkleUpdater: finishInstallWhenSafe not ready";
        return;
    }
    // Each hold sets waitingToInstall, which setCaptureInProgress(false) and retryPendingInstall
    // check before calling back here.
    if (captureInProgress) {
        waitingToInstall = true;
        qInfo() << "SparkleUpdater: wait for capture to finish";
        return;
    }
    if (attached && attached->isPhotoCaptureBusy()) {
        waitingToInstall = true;
        qInfo() << "SparkleUpdater: wait for photo cycle to finish";
        return;
    }
    // The relaunch quits the program, which an editor refuses while its
    // share upload runs.
    if (shareRunning()) {
        waitingToInstall = true;
        qInfo() << "SparkleUpdater: wait for share to finish";
        return;
    }
    // The session is written just before the relaunch. If that fails, the relaunch reply stays
    // stored, so a later click can try again.
    waitingToInstall = false;
    if (!persistEditorNow()) {
        qWarning() << "SparkleUpdater: persist failed, do not install";
        return;
    }
    if (attached)
        attached->showUpdateInstalling();
    replyRelaunchInstall();
}

bool SparkleUpdater::shareRunning()
{
    // Replaced editors that were destroyed or whose share has ended are pruned first, so the list
    // only holds editors still blocking the quit.
    replacedSharing.removeIf([](const QPointer<AnnotateWindow>& w) { return !w || !w->isShareBusy(); });
    return !replacedSharing.isEmpty() || (attached && attached->isShareBusy());
}

void SparkleUpdater::handleInstalling()
{
    // Only the card changes here; the install flags were already cleared when the relaunch was
    // answered.
    qInfo().noquote() << "SparkleUpdater: handleInstalling version=" << Logger::loggableText(version);
    Analytics::instance()->track(QStringLiteral("update"), {{QStringLiteral("stage"), QStringLiteral("install")}});
    if (attached)
        attached->showUpdateInstalling();
}

void SparkleUpdater::handleDismissed()
{
    qInfo() << "SparkleUpdater: handleDismissed offer=" << offerPending;
    downloadInFlight = false;
    waitingToInstall = false;
    // A relaunch answered before (its quit refused) is over too.
    relaunchAnswered = false;
    // The attempt ends here without a relaunch (an editor that closed while
    // the update was ready keeps its session: it reopens at the next start).
    if (attached)
        dropAttemptSession("dismissed");
    // With no editor, the flags are already reset and there is no card to update.
    if (!attached)
        return;
    if (offerPending)
        attached->resetUpdateOffer();
    else
        attached->hideUpdateCard();
}

void SparkleUpdater::handleShowInFocus()
{
    // Same choice as in attachEditor: a pending automatic install is tried first, and otherwise
    // the card catches up.
    qInfo() << "SparkleUpdater: handleShowInFocus pendingAuto=" << pendingAuto;
    if (pendingAuto)
        tryStartPendingAutoInstall();
    else
        presentOfferIfPossible();
}

void SparkleUpdater::handleUpdaterError(int code, const QString& domain, const QString& description)
{
    // Only the description's length is logged, not its text.
    qWarning().noquote() << "SparkleUpdater: handleUpdaterError code=" << code
                         << " domain=" << Logger::loggableText(domain) << " descChars=" << description.size()
                         << " version=" << Logger::loggableText(version);
    // Every in-progress flag is cleared, so no earlier wait or queued intent survives the failure.
    downloadInFlight = false;
    readyToRelaunch = false;
    waitingToInstall = false;
    installWhenFound = false;
    pendingAuto = false;
    relaunchAnswered = false;
    // Only a version that was found is offered again.
    offerPending = !version.isEmpty();
    // Marks that the cycle failed, so that handleCycleFinished may schedule the single delayed
    // background check.
    rearm = true;
    logHostInstallPermissions();
    QString catalog = QStringLiteral("UPDATE_FAILED");
    // Codes are mapped to catalog strings as written: 2001 becomes UPDATE_DOWNLOAD_FAILED; 4001,
    // 4007 and 4008 become UPDATE_AUTH_REQUIRED; 4012 becomes UPDATE_WRITE_DENIED; every other
    // code becomes UPDATE_FAILED.
    if (code == 2001)
        catalog = QStringLiteral("UPDATE_DOWNLOAD_FAILED");
    else if (code == 4001 || code == 4007 || code == 4008)
        catalog = QStringLiteral("UPDATE_AUTH_REQUIRED");
    else if (code == 4012)
        catalog = QStringLiteral("UPDATE_WRITE_DENIED");
    qWarning() << "SparkleUpdater: map sparkle code=" << code << " catalog=" << catalog;
    restoreOfferAfterFailure(catalog);
}

void SparkleUpdater::restoreOfferAfterFailure(const QString& code)
{
    qWarning().noquote() << "SparkleUpdater: restoreOfferAfterFailure code=" << code
                         << " editor=" << !attached.isNull() << " version=" << Logger::loggableText(version);
    // Also reached directly from requestSparkleInstall without an engine, so it must not rely on
    // any flag that handleUpdaterError sets.
    clearPersistIfEditorOpen();
    // Without an editor the saved session stays: it belongs to an editor
    // that closed while the update downloaded, and reopens at the next start.
    attemptPersisted = false;
    if (!attached) {
        qInfo() << "SparkleUpdater: keep offer for next annotate, no editor";
        return;
    }
    attached->showUpdateError(code);
    // The pointer is checked again in case the editor went away while the error was being shown.
    if (!attached)
        return;
    if (offerPending)
        attached->resetUpdateOffer();
    else
        attached->hideUpdateCard();
}

void SparkleUpdater::handleCycleFinished(int check, int code, const QString& errorText)
{
    qInfo().noquote() << "SparkleUpdater: handleCycleFinished check=" << check << " code=" << code
                      << " errorChars=" << errorText.size() << " rearm=" << rearm << " offer=" << offerPending
                      << " version=" << Logger::loggableText(version);
    // Code 1001 ends a cycle that found nothing, so no retry is armed even if an error came before
    // it.
    if (code == 1001) {
        rearm = false;
        qInfo() << "SparkleUpdater: cycle finished with no update, skip rearm";
        return;
    }
    // A cycle with code 0 makes the single retry available again for a later failure.
    if (code == 0)
        rearmUsed = false;
    if (!rearm)
        return;
    rearm = false;
    // For example, a failure arms a check for 60000 ms later by default. If that check fails too,
    // no further check is armed until a code-0 cycle or a user click clears rearmUsed.
    if (rearmUsed) {
        qInfo() << "SparkleUpdater: rearm already used, wait for the next scheduled check";
        return;
    }
    rearmUsed = true;
    QPointer<SparkleUpdater> self(this);
    // The timer is tied to this object, and the QPointer is checked before use, so a destroyed
    // updater is never called.
    QTimer::singleShot(rearmDelayMs, this, [self] {
        if (self)
            self->rearmBackgroundCheck();
    });
}

void SparkleUpdater::rearmBackgroundCheck()
{
    if (!engine) {
        qWarning() << "SparkleUpdater: rearm missing updater";
        return;
    }
    // An engine that is already holding a found reply needs an answer, not a new check, so the
    // card is shown instead.
    if (driver && driver->foundReply) {
        qInfo() << "SparkleUpdater: rearm skip, found reply exists";
        presentOfferIfPossible();
        return;
    }
    if (engine->sessionInProgress()) {
        qInfo() << "SparkleUpdater: rearm skip, session in progress";
        return;
    }
    qInfo().noquote() << "SparkleUpdater: checkForUpdatesInBackground rearm version="
                      << Logger::loggableText(version);
    // A background check, unlike checkForUpdates in requestSparkleInstall.
    engine->checkForUpdatesInBackground();
}

// --- Answers to the engine -----------------------------------------------------------------

void SparkleUpdater::postReply(const UpdateReply& reply, UpdateChoice choice, const char* name)
{
    qInfo() << "SparkleUpdater:" << name << "queued";
    // Never inside the current call chain: on a later turn of the main loop.
    QTimer::singleShot(0, this, [reply, choice, name] {
        qInfo() << "SparkleUpdater:" << name << "invoke";
        reply(choice);
    });
}

void SparkleUpdater::replyFoundInstall()
{
    if (!driver || !driver->foundReply) {
        qWarning() << "SparkleUpdater: replyFoundInstall missing reply";
        return;
    }
    // std::exchange empties the driver's slot, so each found reply is answered at most once, and
    // later foundReply checks see none.
    const UpdateReply reply = std::exchange(driver->foundReply, UpdateReply());
    MacPermissions::activateApp();
    postReply(reply, UpdateChoice::Install, "replyFoundInstall");
}

void SparkleUpdater::replyRelaunchInstall()
{
    if (!driver || !driver->relaunchReply) {
        qWarning() << "SparkleUpdater: replyRelaunchInstall missing reply";
        return;
    }
    const UpdateReply reply = std::exchange(driver->relaunchReply, UpdateReply());
    // The state is cleared before posting, so triggers that arrive before the reply runs find
    // nothing to finish.
    readyToRelaunch = false;
    waitingToInstall = false;
    // Set so that an editor closed by the quit after this answer keeps its stored session;
    // handleDismissed and handleUpdaterError clear it.
    relaunchAnswered = true;
    MacPermissions::activateApp();
    // Quit is allowed before the reply is posted, so the relaunch's quit is not refused.
    MacPermissions::allowQuit("sparkle-relaunch");
    postReply(reply, UpdateChoice::Install, "replyRelaunchInstall");
}

void SparkleUpdater::replyRelaunchDismiss()
{
    // With no relaunch reply stored, nothing is sent and the engine keeps its state.
    if (!driver || !driver->relaunchReply)
        return;
    postReply(std::exchange(driver->relaunchReply, UpdateReply()), UpdateChoice::Dismiss, "replyRelaunchDismiss");
}

void SparkleUpdater::logHostInstallPermissions()
{
    const QByteArray path = QFile::encodeName(bundle);
    struct stat st{};
    // If stat fails or the path is empty, st stays zeroed, so the log shows owner "0" and mode "0"
    // with the error text.
    const bool statOk = !path.isEmpty() && ::stat(path.constData(), &st) == 0;
    const QString error = statOk ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    const passwd* owner = statOk ? ::getpwuid(st.st_uid) : nullptr;
    // The mode keeps only its permission and special bits, shown in octal; for example, 040755
    // logs as "755".
    qInfo().noquote() << "SparkleUpdater: host install permissions path=" << bundle
                      << " writable=" << MacPermissions::hostBundleWritable()
                      << " owner=" << (owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid))
                      << " mode=" << QString::number(statOk ? st.st_mode & 07777 : 0, 8) << " error=" << error;
}

AnnotateWindow* SparkleUpdater::attachedEditor() const
{
    // Null once the editor is destroyed, because attached is a QPointer.
    return attached.data();
}
