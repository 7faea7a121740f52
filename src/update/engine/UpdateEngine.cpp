/*
 * Runs update sessions on the main thread: a check fetches the feed, picks the best item and hands
 * it to the user driver, whose Install answer starts the download; the archive is then
 * signature-checked, extracted and validated on a worker thread, and a relaunch is offered that
 * starts the helper and quits. Each session bumps m_sessionId at its start and its end, so a reply
 * or worker result from an earlier session is dropped. m_session, m_shown and m_replyHeld describe
 * the open session; every path ends it through endSession, fail also aborting any fetch and
 * removing the download. m_stagedVersion outlives sessions, so installing the same version again
 * skips the download. Scheduled checks come from a single-shot timer set against the last check
 * time kept in QSettings.
 */
#include "update/engine/UpdateEngine.h"

#include "core/Config.h"
#include "core/HttpClient.h"
#include "core/LocalStore.h"
#include "core/Logger.h"
#include "core/PlistReader.h"
#include "platform/linux/Bundle.h"
#include "update/engine/BundleSwap.h"
#include "update/engine/StagedBundle.h"
#include "update/engine/UpdateArchiveModule.h"
#include "update/engine/UpdateFetch.h"
#include "update/engine/UpdateRelaunch.h"
#include "update/engine/UpdateSignature.h"
#include "update/engine/UpdateVersion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Its absence makes startUpdater ask the user for permission.
const QString kAutoChecksKey = QStringLiteral("SUEnableAutomaticChecks");
// Written in beginSession and read by scheduleNextCheck.
const QString kLastCheckKey = QStringLiteral("SULastCheckTime");
// Used when SUScheduledCheckInterval is missing or not a number.
constexpr qint64 kDefaultIntervalSecs = 86400;
// A shorter interval from the plist is raised to this: 10 becomes 60.
constexpr qint64 kMinimumIntervalSecs = 60;

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
}

// Parts of archives whose download was cut short (the program killed or
// crashed): no session downloads while this runs, so none is in use.
void removeLeftoverDownloads()
{
    QDir folder(cacheFolder());
    // Only names built by startDownload match; QDir::System lets entries that are not regular
    // files match too.
    const QStringList names = folder.entryList({QStringLiteral("update-*.archive")}, QDir::Files | QDir::System);
    for (const QString& name : names) {
        const bool removed = folder.remove(name);
        qInfo() << "UpdateEngine: leftover download removed=" << removed << " name=" << name;
    }
}

bool makePrivateFolder(const QString& path)
{
    // mkpath also succeeds for a folder already there, whose permissions are then narrowed to the
    // owner as well.
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// The path is cleaned so that a trailing slash does not leave an empty name for
// QFileInfo::fileName in startExtraction.
UpdateEngine::UpdateEngine(const QString& bundle, IUpdateUserDriver* driver, QObject* parent)
    : QObject(parent), m_bundle(QDir::cleanPath(bundle)), m_driver(driver), m_http(new HttpClient(this))
{
    // Re-armed by the handler after each check, once beginSession has stored the new check time.
    m_schedule.setSingleShot(true);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        qInfo() << "UpdateEngine: scheduled check";
        checkForUpdatesInBackground();
        scheduleNextCheck();
    });
    // The program may end during a download; the engine then lives on to
    // the process's end, so its fetch, which removes an unfinished file when
    // it goes, goes now.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { delete m_fetch.data(); });
}

UpdateEngine::~UpdateEngine()
{
    // A QThread must not be deleted while it runs, so destruction blocks until an extraction ends.
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void UpdateEngine::setFeedLimits(int timeoutMs, qint64 maxBytes)
{
    m_feedTimeoutMs = timeoutMs;
    m_feedMaxBytes = maxBytes;
}

void UpdateEngine::setDownloadLimits(int timeLimitMs, qint64 maxBytes)
{
    // Read when a download starts; a download already running keeps the values it started with.
    m_downloadLimitMs = timeLimitMs;
    m_maxArchiveBytes = maxBytes;
}

void UpdateEngine::setAutomaticallyDownloadsUpdates(bool on)
{
    // Found updates are always reported before anything is downloaded.
    if (on)
        qWarning() << "UpdateEngine: automatic downloads are not offered, updates are reported first";
}

bool UpdateEngine::startUpdater(UpdateError* error)
{
    auto refuse = [error](int code, const QString& why) {
        qWarning().noquote() << "UpdateEngine: start refused code=" << code << why;
        if (error)
            *error = UpdateError::make(code, why);
        return false;
    };
    // A second call succeeds without reading the plist again.
    if (m_started)
        return true;
    PlistDict plist;
    QString why;
    if (!PlistReader::readFile(m_bundle + QStringLiteral("/Info.plist"), &plist, &why))
        return refuse(UpdateErrorCode::InvalidHostVersion, QStringLiteral("Info.plist unreadable: ") + why);
    // The decoded key is what onDownloaded verifies the archive against.
    if (!UpdateSignature::decodePublicKey(plist.value(QStringLiteral("SUPublicEDKey")).text, &m_publicKey))
        return refuse(UpdateErrorCode::NoPublicKey, QStringLiteral("SUPublicEDKey is not a base64 Ed25519 key of 32 bytes"));
    m_hostVersion = plist.value(QStringLiteral("CFBundleVersion")).text;
    if (!UpdateVersion::parse(m_hostVersion))
        return refuse(UpdateErrorCode::InvalidHostVersion, QStringLiteral("CFBundleVersion is not a version"));
    m_identifier = plist.value(QStringLiteral("CFBundleIdentifier")).text;
    // Parsed in strict mode, so a malformed address is refused instead of being repaired.
    m_feed = QUrl(Config::sparkleFeedUrl(), QUrl::StrictMode);
    if (!m_feed.isValid() || m_feed.host().isEmpty())
        return refuse(UpdateErrorCode::InvalidFeedUrl, QStringLiteral("the feed address is not valid"));
    if (!Appcast::isAllowedUrl(m_feed))
        return refuse(UpdateErrorCode::InsecureFeedUrl, QStringLiteral("the feed must use https"));
    bool ok = false;
    const qint64 interval = plist.value(QStringLiteral("SUScheduledCheckInterval")).text.toLongLong(&ok);
    // 3600 stays 3600, 30 becomes 60, and text that is not a number gives 86400.
    m_intervalSecs = ok ? qMax(interval, kMinimumIntervalSecs) : kDefaultIntervalSecs;

    QSettings settings;
    // Asked only while the key is absent; the answer is stored only if the settings have room, so
    // a reply not yet given leaves it absent and the next start asks again.
    if (!settings.contains(kAutoChecksKey)) {
        m_driver->showUpdatePermissionRequest([](const UpdatePermissionResponse& answer) {
            QSettings s;
            if (LocalStore::settingsHaveRoom(s))
                s.setValue(kAutoChecksKey, answer.automaticChecks);
        });
    }
    // Read at once, so the default true holds for this run until the answer arrives; the reply
    // writes settings only and leaves m_autoChecks as it is.
    m_autoChecks = QSettings().value(kAutoChecksKey, true).toBool();
    m_started = true;
    qInfo() << "UpdateEngine: started host=" << m_hostVersion << " intervalSecs=" << m_intervalSecs
            << " autoChecks=" << m_autoChecks;
    scheduleNextCheck();
    return true;
}

void UpdateEngine::scheduleNextCheck()
{
    if (!m_autoChecks)
        return;
    const QDateTime last = QSettings().value(kLastCheckKey).toDateTime();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qint64 dueInSecs = 0;
    // With interval 86400 and a check 3600 seconds ago, the next is due in 82800; no valid last
    // time, or one in the future, means check now.
    if (last.isValid() && last <= now)
        dueInSecs = qMax<qint64>(0, m_intervalSecs - last.secsTo(now));
    // QTimer takes an int of milliseconds, so the delay is capped at its maximum.
    const qint64 ms = qMin<qint64>(dueInSecs * 1000, std::numeric_limits<int>::max());
    m_schedule.start(int(ms));
    qInfo() << "UpdateEngine: next scheduled check in secs=" << dueInSecs;
}

void UpdateEngine::checkForUpdates()
{
    if (!m_started) {
        qWarning() << "UpdateEngine: check before start";
        return;
    }
    // During a session only a held found-reply brings the update to the front; any other request
    // is dropped.
    if (m_session) {
        qInfo() << "UpdateEngine: check asked during a session replyHeld=" << m_replyHeld;
        if (m_replyHeld)
            m_driver->showUpdateInFocus();
        return;
    }
    m_driver->showUserInitiatedUpdateCheck();
    beginSession(UpdateCheck::Updates);
}

void UpdateEngine::checkForUpdatesInBackground()
{
    // Dropped silently, unlike checkForUpdates, which warns.
    if (!m_started)
        return;
    if (m_session) {
        qInfo() << "UpdateEngine: background check skipped, a session runs";
        return;
    }
    beginSession(UpdateCheck::UpdatesInBackground);
}

void UpdateEngine::beginSession(UpdateCheck kind)
{
    m_session = true;
    // A fresh id: replies made in earlier sessions no longer match.
    ++m_sessionId;
    m_kind = kind;
    m_shown = false;
    m_replyHeld = false;
    m_item.reset();
    // Recorded when a check begins, not when it succeeds, so a failed check still counts for the
    // schedule.
    if (QSettings last; LocalStore::settingsHaveRoom(last))
        last.setValue(kLastCheckKey, QDateTime::currentDateTimeUtc());
    qInfo() << "UpdateEngine: session start check=" << int(kind) << " feed=" << Logger::loggableUrl(m_feed);
    removeLeftoverDownloads();
    auto* fetch = new UpdateFetch(m_http, this);
    m_fetch = fetch;
    connect(fetch, &UpdateFetch::finished, this, &UpdateEngine::onFeedFetched);
    UpdateFetch::Options options;
    options.totalTimeoutMs = m_feedTimeoutMs;
    options.stallTimeoutMs = qMin(m_stallMs, m_feedTimeoutMs);
    options.maxBytes = m_feedMaxBytes;
    fetch->start(m_feed, options);
}

void UpdateEngine::onFeedFetched(bool ok, const QString& error)
{
    // m_fetch is cleared first so fail() below finds no fetch to abort; the object is deleted
    // later since this runs inside its own finished signal.
    UpdateFetch* fetch = m_fetch;
    m_fetch.clear();
    const QByteArray body = fetch ? fetch->data() : QByteArray();
    if (fetch)
        fetch->deleteLater();
    if (!ok) {
        fail(UpdateError::make(UpdateErrorCode::Appcast, QStringLiteral("The update feed could not be fetched: ") + error));
        return;
    }
    QList<AppcastItem> items;
    QString why;
    if (!Appcast::parse(body, &items, &why)) {
        fail(UpdateError::make(UpdateErrorCode::AppcastParse, QStringLiteral("The update feed is not valid: ") + why));
        return;
    }
    const std::optional<AppcastItem> best = Appcast::bestUpdate(items, m_hostVersion);
    qInfo() << "UpdateEngine: feed items=" << items.size() << " best=" << (best ? best->version : QString());
    if (!best) {
        const UpdateError none = UpdateError::make(UpdateErrorCode::NoUpdate, QStringLiteral("You're up to date."));
        // The acknowledgement does nothing; the session ends right away.
        m_driver->showUpdateNotFound(none, [] {});
        endSession(none);
        return;
    }
    m_item = best;
    m_shown = true;
    // While the reply is held, a user check shows this update again instead of starting another
    // session.
    m_replyHeld = true;
    UpdateState state;
    state.userInitiated = m_kind == UpdateCheck::Updates;
    // Downloaded only when an earlier session staged exactly this item's version.
    state.stage = !m_stagedVersion.isEmpty() && m_stagedVersion == best->version ? UpdateState::Downloaded
                                                                                  : UpdateState::NotDownloaded;
    m_driver->showUpdateFound(*best, state, makeReply(&UpdateEngine::onFoundReply));
}

UpdateReply UpdateEngine::makeReply(void (UpdateEngine::*handler)(quint64, UpdateChoice))
{
    // The reply holds a QPointer and the session id, not this: a call after the engine is gone
    // does nothing, and one from an ended session fails the handler's id check.
    QPointer<UpdateEngine> self(this);
    const quint64 session = m_sessionId;
    // Answered on a later turn of the main loop, never inside the caller.
    return UpdateReply([self, session, handler](UpdateChoice choice) {
        if (!self)
            return;
        // Always queued, even on the main thread, so the driver's call returns before the handler
        // can end or change the session.
        QMetaObject::invokeMethod(
            self.data(), [self, session, handler, choice] { if (self) (self.data()->*handler)(session, choice); },
            Qt::QueuedConnection);
    });
}

void UpdateEngine::onFoundReply(quint64 session, UpdateChoice choice)
{
    // Stale when it belongs to another session, arrives after the session ended, or is a second
    // answer once m_replyHeld was cleared.
    if (session != m_sessionId || !m_session || !m_replyHeld) {
        qInfo() << "UpdateEngine: stale found reply ignored";
        return;
    }
    m_replyHeld = false;
    qInfo() << "UpdateEngine: found reply choice=" << int(choice);
    // Any choice but Install, or an item that only informs, ends the session without an error.
    if (choice != UpdateChoice::Install || !m_item || m_item->informationOnly) {
        endSession(std::nullopt);
        return;
    }
    if (refuseUnwritableFolder())
        return;
    // The staged folder is reused only if its version matches and it is still on disk; otherwise
    // the archive is downloaded again.
    if (m_stagedVersion == m_item->version && QFileInfo(BundleSwap::stagedRoot(m_bundle)).isDir()) {
        offerRelaunch();
        return;
    }
    startDownload();
}

// The swap exchanges every top-level folder: one it cannot write would
// fail in the helper, after the program quit.
bool UpdateEngine::refuseUnwritableFolder()
{
    const QString denied = Bundle::unwritableFolder(m_bundle);
    if (denied.isEmpty())
        return false;
    fail(UpdateError::make(UpdateErrorCode::WriteNoPermission,
                           QStringLiteral("The application folder is not writable: ") + denied));
    return true;
}

void UpdateEngine::startDownload()
{
    // The announced length is checked against the limit before a single byte is fetched.
    if (m_item->length > m_maxArchiveBytes) {
        fail(UpdateError::make(UpdateErrorCode::Download,
                               QStringLiteral("The update announces %1 bytes, more than %2").arg(m_item->length).arg(m_maxArchiveBytes)));
        return;
    }
    const QString folder = cacheFolder();
    if (!makePrivateFolder(folder)) {
        fail(UpdateError::make(UpdateErrorCode::TemporaryDirectory, QStringLiteral("Cannot make the download folder")));
        return;
    }
    // This name matches the pattern removeLeftoverDownloads looks for, so a cut-off download goes
    // at the next session's start.
    m_archivePath = folder + QStringLiteral("/update-") + m_item->version + QStringLiteral(".archive");
    m_driver->showDownloadInitiated();
    auto* fetch = new UpdateFetch(m_http, this);
    m_fetch = fetch;
    connect(fetch, &UpdateFetch::expectedLength, this, [this](qint64 n) {
        m_driver->showDownloadDidReceiveExpectedContentLength(quint64(n));
    });
    connect(fetch, &UpdateFetch::received, this, [this](qint64 n) {
        m_driver->showDownloadDidReceiveDataOfLength(quint64(n));
    });
    connect(fetch, &UpdateFetch::finished, this, &UpdateEngine::onDownloaded);
    UpdateFetch::Options options;
    options.stallTimeoutMs = m_stallMs;
    options.totalTimeoutMs = m_downloadLimitMs;
    options.exactLength = m_item->length;
    options.filePath = m_archivePath;
    qInfo() << "UpdateEngine: download version=" << m_item->version << " bytes=" << m_item->length;
    fetch->start(m_item->url, options);
}

void UpdateEngine::onDownloaded(bool ok, const QString& error)
{
    // Deleted later, since this runs inside the fetch's finished signal.
    if (m_fetch)
        m_fetch->deleteLater();
    m_fetch.clear();
    if (!ok) {
        fail(UpdateError::make(UpdateErrorCode::Download, QStringLiteral("The update could not be downloaded: ") + error));
        return;
    }
    QString why;
    // A folder without its module cannot check or unpack anything: it fails
    // as an archive that cannot be unpacked does.
    const UpdateArchiveFactory* archive = updateArchiveModule().get(&why);
    // The module is loaded here, on the first downloaded update; without it the download is
    // removed and the session fails.
    if (!archive) {
        dropDownload();
        fail(UpdateError::make(UpdateErrorCode::Unarchiving,
                               QStringLiteral("The update could not be extracted: ") + why));
        return;
    }
    // Checked and unpacked through this one descriptor; its name goes at
    // once, so nothing swapped in under that name later is ever read.
    const int fd = ::open(QFile::encodeName(m_archivePath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Saved before dropDownload, whose file removal may change errno.
    const int openErrno = errno;
    // The name goes before the signature check; the open descriptor still reads the file's bytes.
    dropDownload();
    if (fd < 0) {
        fail(UpdateError::make(UpdateErrorCode::Unarchiving, QStringLiteral("The update could not be opened: ")
                                                                 + QString::fromLocal8Bit(std::strerror(openErrno))));
        return;
    }
    // On success the descriptor passes to the extraction thread, which closes it.
    if (!archive->verify(fd, m_item->signature, m_publicKey, &why)) {
        ::close(fd);
        fail(UpdateError::make(UpdateErrorCode::Signature,
                               QStringLiteral("The update is improperly signed and could not be validated: ") + why));
        return;
    }
    qInfo() << "UpdateEngine: signature valid version=" << m_item->version;
    startExtraction(fd, archive->extract);
}

void UpdateEngine::dropDownload()
{
    if (!m_archivePath.isEmpty())
        QFile::remove(m_archivePath);
    m_archivePath.clear();
}

void UpdateEngine::startExtraction(int archiveFd, ExtractFunction extract)
{
    m_driver->showDownloadDidStartExtractingUpdate();
    // Cleared first, so a failed or dropped extraction leaves no version counted as staged.
    m_stagedVersion.clear();
    // Unpacked only into an empty work folder: anything left there would be
    // installed as part of this version.
    const QString work = BundleSwap::workDir(m_bundle);
    const QString staging = BundleSwap::stagingDir(m_bundle);
    const bool removed = QDir(work).removeRecursively();
    if (!removed || !QDir().mkpath(staging)) {
        // Only picks the error code: a folder that cannot be written reports WriteNoPermission.
        const bool denied = !Bundle::unwritableFolder(m_bundle).isEmpty();
        ::close(archiveFd);
        fail(UpdateError::make(denied ? UpdateErrorCode::WriteNoPermission : UpdateErrorCode::TemporaryDirectory,
                               removed ? QStringLiteral("Cannot make the staging folder in ") + m_bundle
                                       : QStringLiteral("Cannot remove the work folder ") + work));
        return;
    }
    const QString bundleName = QFileInfo(m_bundle).fileName();
    const QString root = BundleSwap::stagedRoot(m_bundle);
    // Copied into locals so the worker captures values and never reads this engine's members from
    // its thread.
    const QString identifier = m_identifier;
    const QString version = m_item->version;
    const ArchiveExtractor::Limits limits = m_limits;
    const quint64 session = m_sessionId;
    QPointer<UpdateEngine> self(this);
    // An earlier worker is waited for and freed before m_worker is reused.
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
    m_worker = QThread::create([=] {
        QString why;
        int code = UpdateErrorCode::Unarchiving;
        bool ok = extract(
            archiveFd, staging, bundleName, limits,
            [self, session](double f) {
                // Progress is posted to the main thread and shown only while the same session is
                // still open.
                QMetaObject::invokeMethod(
                    self.data(), [self, session, f] {
                        if (self && self->m_sessionId == session && self->m_session)
                            self->m_driver->showExtractionReceivedProgress(f);
                    },
                    Qt::QueuedConnection);
            },
            &why);
        ::close(archiveFd);
        // Validated on the worker after the descriptor is closed; a failure here reports
        // Validation instead of Unarchiving.
        if (ok && !StagedBundle::validate(root, identifier, version, &why)) {
            ok = false;
            code = UpdateErrorCode::Validation;
        }
        // The result is posted back to the main thread, where onExtracted checks the session id.
        QMetaObject::invokeMethod(
            self.data(), [self, session, ok, code, why] { if (self) self->onExtracted(session, ok, code, why); },
            Qt::QueuedConnection);
    });
    m_worker->start();
}

void UpdateEngine::onExtracted(quint64 session, bool ok, int code, const QString& error)
{
    // A result for an ended session is dropped with m_stagedVersion still empty, so that folder is
    // never reused and the next extraction clears it.
    if (session != m_sessionId || !m_session)
        return;
    if (!ok) {
        qWarning() << "UpdateEngine: extraction refused" << error;
        // The whole work folder goes, partial or complete.
        QDir(BundleSwap::workDir(m_bundle)).removeRecursively();
        fail(UpdateError::make(code, QStringLiteral("The update could not be extracted: ") + error));
        return;
    }
    m_stagedVersion = m_item->version;
    qInfo() << "UpdateEngine: staged version=" << m_stagedVersion;
    offerRelaunch();
}

void UpdateEngine::offerRelaunch()
{
    m_driver->showReadyToInstallAndRelaunch(makeReply(&UpdateEngine::onRelaunchReply));
}

void UpdateEngine::onRelaunchReply(quint64 session, UpdateChoice choice)
{
    // m_installing keeps a second Install answer from starting another helper.
    if (session != m_sessionId || !m_session || m_installing)
        return;
    qInfo() << "UpdateEngine: relaunch reply choice=" << int(choice);
    if (choice != UpdateChoice::Install) {
        // The staged folder stays; a later install of the same version
        // starts from it.
        endSession(std::nullopt);
        return;
    }
    if (refuseUnwritableFolder())
        return;
    const QString helper = UpdateRelaunch::helperPath(m_bundle);
    // The helper is checked before the install is marked as started, so a missing one just fails
    // the session.
    if (!QFileInfo(helper).isExecutable()) {
        fail(UpdateError::make(UpdateErrorCode::MissingInstallerTool, QStringLiteral("The install helper is missing")));
        return;
    }
    QString log = m_helperLog;
    // Without m_helperLog set, the log goes under the app's local data folder in logs.
    if (log.isEmpty()) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs");
        QDir().mkpath(dir);
        log = dir + QStringLiteral("/update-helper.log");
    }
    m_installing = true;
    // The driver hears of the install before the helper starts; a start failure then ends the
    // session with an error.
    m_driver->showInstallingUpdate(false);
    QString why;
    qint64 helperPid = 0;
    // The helper is given this process's id.
    if (!UpdateRelaunch::startHelper(m_bundle, QCoreApplication::applicationPid(), log, &helperPid, &why)) {
        m_installing = false;
        fail(UpdateError::make(UpdateErrorCode::Relaunch, QStringLiteral("The install helper did not start: ") + why));
        return;
    }
    qInfo() << "UpdateEngine: quitting for the install version=" << m_stagedVersion;
    if (quitForInstall())
        return;
    // Something refused to end (a share upload that began in the same
    // moment): this attempt ends here, before the helper gives up on its own.
    // The staged folder stays for the next attempt.
    qWarning() << "UpdateEngine: the quit was refused, install dropped for now";
    // The helper started above is stopped, so it does not install behind a program that keeps
    // running.
    UpdateRelaunch::stopHelper(helperPid);
    m_installing = false;
    endSession(std::nullopt);
}

bool UpdateEngine::quitForInstall()
{
    // m_quit, when set, stands in for the application's quit.
    if (m_quit)
        return m_quit();
    // What QCoreApplication::quit sends, with its answer kept.
    QEvent quit(QEvent::Quit);
    // sendEvent delivers at once, unlike posting, so isAccepted holds the answer when it returns.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    return quit.isAccepted();
}

void UpdateEngine::fail(const UpdateError& error)
{
    // Quoted: the description may carry the feed's or the archive's text.
    qWarning() << "UpdateEngine: session failed code=" << error.code << error.description;
    // Disconnected first, so the abort cannot call onFeedFetched or onDownloaded with a failure
    // while the session is ending.
    if (m_fetch) {
        m_fetch->disconnect(this);
        m_fetch->abort();
        m_fetch->deleteLater();
        m_fetch.clear();
    }
    // A downloaded archive goes; the staged folder in the work folder is left as it is.
    dropDownload();
    // A scheduled check that found nothing to show fails quietly.
    if (m_shown || m_kind == UpdateCheck::Updates)
        m_driver->showUpdaterError(error, [] {});
    m_driver->didAbortWithError(error);
    endSession(error);
}

void UpdateEngine::endSession(const std::optional<UpdateError>& error)
{
    // State is read and then cleared before the driver is told, so a check asked from within these
    // calls is not refused as a running session.
    const bool shown = m_shown;
    const UpdateCheck kind = m_kind;
    m_session = false;
    m_shown = false;
    m_replyHeld = false;
    ++m_sessionId; // replies still out are stale from here on
    qInfo() << "UpdateEngine: session end code=" << (error ? error->code : 0);
    // Only a session that showed an update gets dismissUpdateInstallation.
    if (shown)
        m_driver->dismissUpdateInstallation();
    m_driver->didFinishUpdateCycle(kind, error);
}
