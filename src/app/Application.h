#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>

class AnnotateWindow;
class AuthSession;
class CloudClient;
class FirstRunWizard;
class ICaptureBackend;
class IMessageBoxes;
class IScreenRecordingPermission;
class ISecureStore;
class MacHotkeyBackend;
class OwnWindowsOffScreen;
class QImage;
class HttpClient;
class QUrl;
class RegionPicker;
class SettingsWindow;
class TrayController;

// The one controller of the running program: owns the long-lived services,
// runs the start-up sequence, the capture flow and the Screen Recording
// check, opens the editor and the settings window, routes tavrinel: URLs and
// decides which quit requests may end the program. Main thread only.
class Application : public QObject
{
    Q_OBJECT

public:
    explicit Application(QObject* parent = nullptr);
    // With another secure store than the keyring (tests); the controller
    // takes ownership of it.
    explicit Application(ISecureStore* store, QObject* parent = nullptr);
    ~Application() override;

    void start();

    // Replacements of platform services (tests). Not owned; null restores the
    // platform's own. Set before the service is first needed.
    void setCaptureBackend(ICaptureBackend* backend);
    void setScreenRecordingPermission(IScreenRecordingPermission* permission);
    void setMessageBoxes(IMessageBoxes* boxes);

    // For inspection (tests).
    AnnotateWindow* editorWindow() const;
    SettingsWindow* settingsWindowShown() const;
    RegionPicker* regionPicker() const;
    TrayController* trayController() const { return tray; }
    AuthSession* authSession() const { return session; }
    bool isCapturing() const { return capturing; }

public slots:
    void beginCapture();
    void beginFullScreenCapture();
    void openSettings();
    void confirmQuit();
    void applyHotkeys();

public:
    bool eventFilter(QObject* watched, QEvent* event) override;

    void finishLaunch();
    void restoreEditorIfNeeded();
    void showAnnotate(const QImage& image);
    void presentSettingsWindow();

    void setCaptureFlag(bool on);
    void onRegionPicked(const QRect& screenRect);
    void captureRect(const QRect& rect, const QString& kind);

    bool ensureScreenRecording();
    void showScreenRecordingHelp();

    void handleOpenUrl(const QUrl& url);
    // Closes the editor and removes the picker. False when the editor refused
    // to close (a share upload runs), so the caller must not end the program.
    bool teardownNativeWindows();

    // A quit that must not be lost (a termination signal): allowed at once,
    // and retried when an editor that refused to close is gone.
    void quitWhenPossible(const char* reason);

private:
    void onPickerCancelled();
    // A quit accepted while the capture waited ends it without a picker, an
    // editor or a box: the windows are being torn down. True when it did.
    bool captureEndedByQuit();
    void discardPicker();
    void onEditorDestroyed(QObject* gone);
    void onSettingsDestroyed(QObject* gone);
    void retireEditor(AnnotateWindow* old);
    void reapRetiredEditors();
    void showCaptureError(QString code);
    void warn(const QString& code);
    ICaptureBackend& captureBackend();
    IScreenRecordingPermission& permission();
    IMessageBoxes& boxes();

    HttpClient* http = nullptr;
    ISecureStore* secureStore = nullptr;
    AuthSession* session = nullptr;
    CloudClient* cloud = nullptr;
    MacHotkeyBackend* hotkeys = nullptr;
    TrayController* tray = nullptr;
    OwnWindowsOffScreen* ownWindows = nullptr;
    QPointer<RegionPicker> picker;
    QPointer<AnnotateWindow> editor;
    QPointer<SettingsWindow> settingsWindow;
    QPointer<FirstRunWizard> wizard;
    // The editor's and the settings window's addresses, to tell which window
    // emits destroyed: by then it is only a QWidget, and reading a typed
    // guard would cast it to a class it no longer is.
    const QObject* editorObject = nullptr;
    const QObject* settingsObject = nullptr;
    bool capturing = false;
    bool requestedThisProcess = false;
    bool ensuringScreenRecording = false;
    bool settingsQueued = false;

    // Editors closed while a newer one replaced them; deleted once no nested
    // event loop (a dialog, an upload wait of theirs) can still be running.
    QList<QPointer<AnnotateWindow>> retiredEditors;
    // Replaced editors that refused to close (their share upload runs).
    QList<QPointer<AnnotateWindow>> uploadingEditors;
    bool reapScheduled = false;
    // Event-loop level of the loop that runs the program (finishLaunch's).
    int baseLoopLevel = 1;
    bool quitPending = false;
    // A Quit event has been accepted: the event loops are ending.
    bool quitAccepted = false;

    ICaptureBackend* captureOverride = nullptr;
    IScreenRecordingPermission* permissionOverride = nullptr;
    IMessageBoxes* boxesOverride = nullptr;
    std::unique_ptr<ICaptureBackend> ownCapture;
    std::unique_ptr<IScreenRecordingPermission> ownPermission;
    std::unique_ptr<IMessageBoxes> ownBoxes;
};
