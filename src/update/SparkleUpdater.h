#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class AnnotateWindow;

// Keeps the program up to date and shows the state on the open editor's
// update card. One process-wide instance, made by start() and never
// destroyed; everything runs on the main thread.
//
// The update engine starts only for an application folder whose Info.plist
// carries an update key ("SUPublicEDKey"); without one the program runs
// without updates and every operation below only logs.
class SparkleUpdater : public QObject
{
    Q_OBJECT

public:
    // First call: makes the instance and starts the update engine; later
    // calls only log.
    static void start();
    // Null before start().
    static SparkleUpdater* instance();

    // Called by the application controller.
    void attachEditor(AnnotateWindow* editor);
    void setCaptureInProgress(bool on);
    void persistBeforeQuit();
    void applicationBecameActive();
    // Connected (by member pointer) to the editor's updateRequested and
    // photoCycleEnded signals.
    void userChoseUpdate();
    void retryPendingInstall();

    // Called by the editor's close handling.
    void editorWillClose(AnnotateWindow* editor);

    void clearPersistIfEditorOpen();
    bool isDownloadInFlight() const { return downloadInFlight; }
    // Whether the update engine runs (false without an update key).
    bool isRunning() const { return engineRunning; }

    // Whether a found build installs without the user's click: the gap
    // between the flat version numbers (major*1000000 + minor*1000 + patch)
    // is more than 2 and automatic installation is allowed.
    bool shouldAutoInstall(const QString& host, const QString& found) const;
    // The running folder's CFBundleVersion; empty when absent.
    QString hostBundleVersion() const;

private:
    SparkleUpdater() = default;

    void startUpdater();
    // Logs a call that has nothing to act on while no engine runs.
    void logIdle(const char* operation) const;

    // The editor whose update card shows the state; null once it is gone.
    QPointer<AnnotateWindow> attached;
    bool engineRunning = false;
    bool captureInProgress = false;
    bool downloadInFlight = false;
};
