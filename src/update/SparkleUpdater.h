#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class AnnotateWindow;
class IUpdateEngine;
class IUpdateUserDriver;
class TavrinelSparkleDriver;
class UpdateReply;
enum class UpdateChoice;

// Keeps the program up to date: drives the update engine through its user
// driver and shows the state on the open editor's update card (offer,
// download, extraction, installation, errors). Installs when the user presses
// Update, or by itself when the new version is more than two patch steps
// ahead and automatic installation is allowed, at a moment when no capture,
// photo cycle or share runs. The open editor is written to the stored editor
// session just before the relaunch, so the new version reopens it.
//
// One process-wide instance, made by start() and never destroyed; the engine
// starts only for an application folder whose Info.plist carries an update
// key ("SUPublicEDKey"). Main thread only.
class SparkleUpdater : public QObject
{
    Q_OBJECT

public:
    using EngineFactory = std::function<IUpdateEngine*(IUpdateUserDriver* driver, QObject* parent)>;

    // First call: makes the instance and starts the update engine; later
    // calls only log.
    static void start();
    // Null before start().
    static SparkleUpdater* instance();

    // An updater that is not the process-wide one, on the engine the factory
    // makes, reading the update key of bundlePath/Info.plist (tests).
    SparkleUpdater(const QString& bundlePath, EngineFactory factory);
    ~SparkleUpdater() override;
    void startUpdater();

    // Called by the application controller.
    void attachEditor(AnnotateWindow* editor);
    void setCaptureInProgress(bool on);
    void persistBeforeQuit();
    void applicationBecameActive();
    // Connected (by member pointer) to the editor's updateRequested,
    // photoCycleEnded and shareEnded signals.
    void userChoseUpdate();
    void retryPendingInstall();

    // Called by the editor's close handling.
    void editorWillClose(AnnotateWindow* editor);

    bool persistEditorNow();
    void clearPersistIfEditorOpen();
    bool isDownloadInFlight() const { return downloadInFlight; }
    // Whether the update engine runs (false without an update key).
    bool isRunning() const { return engine != nullptr; }

    // Whether a found build installs without the user's click: the gap
    // between the flat version numbers (major*1000000 + minor*1000 + patch)
    // is more than 2 and automatic installation is allowed.
    bool shouldAutoInstall(const QString& host, const QString& found) const;
    // The running folder's CFBundleVersion; empty when absent.
    QString hostBundleVersion() const;

    // Handlers called by the driver, one per step of the engine.
    void handlePermission();
    void handleUpdateFound(const QString& version, const QString& sparkleVersion, bool informationOnly,
                           bool alreadyDownloaded);
    void handleNoUpdate();
    void handleDownloadStarted();
    void handleDownloadExpected(qint64 bytes);
    void handleDownloadReceived(qint64 bytes);
    void handleExtractStarted();
    void handleExtractProgress(double fraction);
    void handleReadyToRelaunch();
    void handleInstalling();
    void handleDismissed();
    void handleShowInFocus();
    void handleCycleFinished(int check, int code, const QString& errorText);
    void handleUpdaterError(int code, const QString& domain, const QString& description);

    // For inspection (tests).
    TavrinelSparkleDriver* userDriver() const { return driver; }
    IUpdateEngine* updateEngine() const { return engine; }
    AnnotateWindow* attachedEditor() const;
    bool isOfferPending() const { return offerPending; }
    bool isReadyToRelaunch() const { return readyToRelaunch; }
    bool isWaitingToInstall() const { return waitingToInstall; }
    bool isInstallWhenFound() const { return installWhenFound; }
    bool isPendingAuto() const { return pendingAuto; }
    bool isRearmed() const { return rearm; }
    // Delay before the one background check after a failed cycle.
    void setRearmDelayMs(int ms) { rearmDelayMs = ms; }

private:
    void tryStartPendingAutoInstall();
    void presentOfferIfPossible();
    void finishInstallWhenSafe();
    // The attached editor's share upload runs, or a replaced editor's.
    bool shareRunning();
    bool requestUpdateWritePermission();
    void requestSparkleInstall();
    void replyFoundInstall();
    void replyRelaunchInstall();
    void replyRelaunchDismiss();
    void postReply(const UpdateReply& reply, UpdateChoice choice, const char* name);
    void logHostInstallPermissions();
    void rearmBackgroundCheck();
    void restoreOfferAfterFailure(const QString& code);
    // The attempt ended without a relaunch: a session written for it must
    // not reopen later.
    void dropAttemptSession(const char* reason);

    QString bundle;
    EngineFactory factory;
    TavrinelSparkleDriver* driver = nullptr;
    IUpdateEngine* engine = nullptr;

    // The editor whose update card shows the state; null once it is gone.
    QPointer<AnnotateWindow> attached;
    // Editors replaced while their share upload ran, until it ends.
    QList<QPointer<AnnotateWindow>> replacedSharing;
    QString version;
    qint64 expectedBytes = 0;
    qint64 receivedBytes = 0;
    bool captureInProgress = false;
    bool offerPending = false;
    bool downloadInFlight = false;
    bool readyToRelaunch = false;
    bool waitingToInstall = false;
    bool installWhenFound = false;
    bool rearm = false;
    bool pendingAuto = false;
    // A session was written for the current attempt.
    bool attemptPersisted = false;
    // The relaunch was answered: the quit that follows closes the editor, whose session must stay.
    bool relaunchAnswered = false;
    // The one re-armed check after a failure has been used.
    bool rearmUsed = false;
    int rearmDelayMs = 60000;
};
