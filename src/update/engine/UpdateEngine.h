#pragma once

#include "update/engine/Appcast.h"
#include "update/engine/ArchiveExtractor.h"
#include "update/engine/UpdateArchiveFactory.h"
#include "update/engine/IUpdateEngine.h"
#include "update/engine/IUpdateUserDriver.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

class HttpClient;
class QThread;
class UpdateFetch;

// The update engine of this platform: scheduled and asked-for checks of the
// signed feed, download into a private cache folder, the Ed25519 check of the
// whole archive, extraction into a staging folder inside the application
// folder, and the install through the helper program, which swaps the folders
// after the program has quit and relaunches. One session at a time; every
// step is reported to the user driver. Main thread only.
class UpdateEngine : public QObject, public IUpdateEngine
{
    Q_OBJECT

public:
    // bundle: the application folder (its Info.plist carries the update key,
    // the version and the identifier). The driver must outlive the engine.
    UpdateEngine(const QString& bundle, IUpdateUserDriver* driver, QObject* parent = nullptr);
    ~UpdateEngine() override;

    bool startUpdater(UpdateError* error) override;
    bool sessionInProgress() const override { return m_session; }
    bool canCheckForUpdates() const override { return m_started && !m_session; }
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;
    bool automaticallyChecksForUpdates() const override { return m_autoChecks; }
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool on) override;

    // Limits (tests shorten them).
    void setStallTimeoutMs(int ms) { m_stallMs = ms; }
    void setFeedLimits(int timeoutMs, qint64 maxBytes);
    // The archive: its whole transfer's time limit and the most the feed may
    // announce for it.
    void setDownloadLimits(int timeLimitMs, qint64 maxBytes);
    void setExtractLimits(const ArchiveExtractor::Limits& limits) { m_limits = limits; }
    // Where the helper's output goes; by default "update-helper.log" in the
    // log folder of the application's data location.
    void setHelperLogFile(const QString& path) { m_helperLog = path; }
    // Replaces the program's quit after the helper started (tests); answers
    // whether the program is ending.
    void setQuitHandler(std::function<bool()> quit) { m_quit = std::move(quit); }

    QString bundlePath() const { return m_bundle; }
    QString hostVersion() const { return m_hostVersion; }

private:
    void scheduleNextCheck();
    void beginSession(UpdateCheck kind);
    void onFeedFetched(bool ok, const QString& error);
    void onFoundReply(quint64 session, UpdateChoice choice);
    void startDownload();
    void onDownloaded(bool ok, const QString& error);
    using ExtractFunction = decltype(UpdateArchiveFactory::extract);
    void startExtraction(int archiveFd, ExtractFunction extract);
    bool refuseUnwritableFolder();
    bool quitForInstall();
    void onExtracted(quint64 session, bool ok, int code, const QString& error);
    void offerRelaunch();
    void onRelaunchReply(quint64 session, UpdateChoice choice);
    void fail(const UpdateError& error);
    void endSession(const std::optional<UpdateError>& error);
    UpdateReply makeReply(void (UpdateEngine::*handler)(quint64, UpdateChoice));
    void dropDownload();

    QString m_bundle;
    IUpdateUserDriver* m_driver;
    HttpClient* m_http;
    QTimer m_schedule;

    bool m_started = false;
    bool m_autoChecks = true;
    QByteArray m_publicKey;
    QString m_hostVersion;
    QString m_identifier;
    QUrl m_feed;
    qint64 m_intervalSecs = 86400;

    bool m_session = false;
    quint64 m_sessionId = 0;
    UpdateCheck m_kind = UpdateCheck::UpdatesInBackground;
    bool m_shown = false;       // the session reported an update found
    bool m_replyHeld = false;   // a found reply is out
    bool m_installing = false;
    std::optional<AppcastItem> m_item;
    QString m_stagedVersion;    // extracted and checked, waiting in the staging folder
    QPointer<UpdateFetch> m_fetch;
    QString m_archivePath;
    QThread* m_worker = nullptr;

    int m_stallMs = 60000;
    int m_downloadLimitMs = 60 * 60 * 1000;
    qint64 m_maxArchiveBytes = qint64(1) << 30;
    int m_feedTimeoutMs = 30000;
    qint64 m_feedMaxBytes = 4 * 1024 * 1024;
    ArchiveExtractor::Limits m_limits;
    QString m_helperLog;
    std::function<bool()> m_quit;
};
