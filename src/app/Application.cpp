/*
 * Builds the long-lived services, wires tray and hotkey requests to the capture and settings
 * slots, and runs start-up: start() defers finishLaunch() to the event loop, which shows the
 * first-run wizard modally or skips it, registers hotkeys, shows the tray and restores a stored
 * editor. The editor and the settings window are each tracked by a guarded pointer plus their raw
 * address, so their destroyed signals can clear the right one. A replaced editor is retired and
 * deleted only once the thread is back at the base loop level. The Dock is shown while a window is
 * up and hidden on destruction, and each destruction schedules a memory trim that runs only when
 * nothing is shown.
 */
#include "app/Application.h"

#include "annotate/AnnotateWindow.h"
#include "app/MessageBoxes.h"
#include "app/OwnDialogs.h"
#include "app/OwnWindowsOffScreen.h"
#include "app/ScreenRecordingPermission.h"
#include "app/TrayController.h"
#include "app/WindowPlacement.h"
#include "capture/RegionPicker.h"
#include "capture/ScreenCaptureBackend.h"
#include "cloud/AuthSession.h"
#include "cloud/CloudClient.h"
#include "cloud/KeychainStore.h"
#include "core/Config.h"
#include "core/ErrorCatalog.h"
#include "core/HttpClient.h"
#include "core/LocalStore.h"
#include "core/MemoryRelease.h"
#include "platform/mac/MacHotkeyBackend.h"
#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacUrlHandler.h"
#include "ui/FirstRunWizard.h"
#include "ui/SettingsWindow.h"
#include "update/SparkleUpdater.h"

#include <QApplication>
#include <QDebug>
#include <QImage>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// How often the deletion of a replaced editor looks again while a nested
// event loop still runs.
constexpr int kReapRetryMs = 100;

} // namespace

Application::Application(QObject* parent)
    : Application(nullptr, parent)
{
}

Application::Application(ISecureStore* store, QObject* parent)
    : QObject(parent)
{
    // Opens the network module on the first request only.
    http = new HttpClient(this);
    // The given store or a keychain one; the destructor deletes whichever it is.
    secureStore = store ? store : new KeychainStore;
    session = new AuthSession(secureStore, http, this);
    // Created without a parent, so the destructor deletes it explicitly.
    cloud = new CloudClient(session, http);
    hotkeys = new MacHotkeyBackend(this);
    tray = new TrayController(this);
    ownWindows = new OwnWindowsOffScreen(this);
    WindowPlacement::followMonitorChanges(this);

    connect(tray, &TrayController::captureRequested, this, &Application::beginCapture);
    connect(tray, &TrayController::fullScreenCaptureRequested, this, &Application::beginFullScreenCapture);
    connect(tray, &TrayController::settingsRequested, this, &Application::openSettings);
    connect(tray, &TrayController::quitRequested, this, &Application::confirmQuit);
    connect(hotkeys, &MacHotkeyBackend::pathCaptureTriggered, this, &Application::beginCapture);
    connect(hotkeys, &MacHotkeyBackend::fullScreenCaptureTriggered, this, &Application::beginFullScreenCapture);

    qInfo() << "Application: constructed firebaseApiKeyChars=" << Config::firebaseApiKey().size()
            << " firebaseProjectId=" << Config::firebaseProjectId() << " authDomain=" << Config::firebaseAuthDomain()
            << " appIdChars=" << Config::firebaseAppId().size();
}

Application::~Application()
{
    // Only the secure store and the cloud client lack a QObject parent; clearing the guards below
    // drops the references without deleting any window.
    delete secureStore;
    secureStore = nullptr;
    delete cloud;
    cloud = nullptr;
    picker.clear();
    editor.clear();
    settingsWindow.clear();
    wizard.clear();
}

void Application::setCaptureBackend(ICaptureBackend* backend)
{
    captureOverride = backend;
}

void Application::setScreenRecordingPermission(IScreenRecordingPermission* p)
{
    permissionOverride = p;
}

void Application::setMessageBoxes(IMessageBoxes* b)
{
    boxesOverride = b;
}

ICaptureBackend& Application::captureBackend()
{
    // An override set at any time wins, since it is checked first; the own backend is created on
    // the first call without one and then kept.
    if (captureOverride)
        return *captureOverride;
    if (!ownCapture)
        ownCapture = std::make_unique<ScreenCaptureBackend>();
    return *ownCapture;
}

IScreenRecordingPermission& Application::permission()
{
    if (permissionOverride)
        return *permissionOverride;
    if (!ownPermission)
        ownPermission = std::make_unique<ScreenRecordingPermission>();
    return *ownPermission;
}

IMessageBoxes& Application::boxes()
{
    if (boxesOverride)
        return *boxesOverride;
    if (!ownBoxes)
        ownBoxes = std::make_unique<MessageBoxes>();
    return *ownBoxes;
}

AnnotateWindow* Application::editorWindow() const
{
    return editor.data();
}

SettingsWindow* Application::settingsWindowShown() const
{
    return settingsWindow.data();
}

RegionPicker* Application::regionPicker() const
{
    return picker.data();
}

void Application::warn(const QString& code)
{
    // The code is turned into user text through the error catalogue before the warning box shows
    // it.
    boxes().warning(ErrorCatalog::message(code));
}

void Application::start()
{
    qInfo() << "Application: start firstRun=" << !LocalStore::firstRunCompleted()
            << " onboardingVersion=" << LocalStore::onboardingVersion()
            << " onboardingDone=" << LocalStore::onboardingCompleted() << " path=" << MacPermissions::runningAppPath();
    // The program keeps running with no window open; closing the editor or settings must not end
    // it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, [] {
        qInfo() << "Application: lastWindowClosed agent stays running quitOnLastWindowClosed="
                << QGuiApplication::quitOnLastWindowClosed();
    });
    MacUrlHandler::install([this](const QUrl& url) { handleOpenUrl(url); });
    qInfo() << "Application: schedule finishLaunch on event loop";
    // Deferred with a zero timer so finishLaunch runs inside the main event loop, whose level it
    // records.
    QTimer::singleShot(0, this, [this] {
        qInfo() << "Application: finishLaunch timer fired";
        finishLaunch();
    });
}

void Application::finishLaunch()
{
    // The level of the loop running the program; reapRetiredEditors waits until the current level
    // is back to this value.
    baseLoopLevel = QThread::currentThread()->loopLevel();
    bool accepted = false;
    if (LocalStore::onboardingCompleted()) {
        qInfo() << "Application: skip onboarding, already completed";
        applyHotkeys();
        tray->show();
    } else {
        // What the wizard touches is not the idle program's.
        MemoryRelease::recordIdlePages();
        int result = 0;
        {
            FirstRunWizard setup(nullptr);
            // A guard to a stack object: it is cleared right after exec, and nothingShown counts
            // it while the wizard runs.
            wizard = &setup;
            const bool dockOn = MacPermissions::setDockVisible(true);
            qInfo() << "Application: onboarding dockOn=" << dockOn;
            MacPermissions::activateApp();
            // Modal before it shows: exec() cannot make a visible window modal.
            setup.setWindowModality(Qt::ApplicationModal);
            WindowPlacement::centreWhenShown(&setup);
            setup.show();
            setup.raise();
            setup.activateWindow();
            // Runs a nested event loop until the wizard is finished or dismissed.
            result = setup.exec();
            wizard.clear();
            accepted = result == QDialog::Accepted;
            qInfo() << "Application: onboarding result=" << result << " accepted=" << accepted;
            const bool dockOff = MacPermissions::setDockVisible(false);
            qInfo() << "Application: onboarding dockOff=" << dockOff;
            // Only an accepted wizard is remembered; a dismissed one shows again on the next
            // launch.
            if (accepted)
                LocalStore::setOnboardingCompleted();
            else
                qInfo() << "Application: onboarding dismissed, will show again next launch";
        }
        applyHotkeys();
        tray->show();
        if (accepted) {
            // A stored editor will be restored below, so no fresh capture competes with it.
            if (LocalStore::hasEditorSession()) {
                qInfo() << "Application: skip first capture, persisted editor exists";
            } else {
                qInfo() << "Application: first capture after onboarding Finish";
                beginCapture();
            }
        }
    }
    // Nor what a restored editor touches.
    if (LocalStore::hasEditorSession())
        MemoryRelease::recordIdlePages();
    restoreEditorIfNeeded();
    qInfo() << "Application: finishLaunch done captureAfterWizard=" << accepted;
    // A fixed point rather than a delay, so every start records alike: the
    // tray is up and no input has been handled yet (a capture started before
    // it records first).
    QTimer::singleShot(0, this, [] { MemoryRelease::recordIdlePages(); });
}

void Application::applyHotkeys()
{
    const QString path = LocalStore::hotkeySpec();
    const QString full = LocalStore::fullScreenHotkeySpec();
    qInfo() << "Application: applyHotkeys path=" << path << " full=" << full;
    QString error;
    // On failure the error code is shown as a warning; the tray's shortcut labels are refreshed
    // whichever way it went.
    if (!static_cast<IHotkeyBackend*>(hotkeys)->registerHotkeys(path, full, &error))
        warn(error);
    tray->refreshCaptureShortcuts(full, path);
}

void Application::restoreEditorIfNeeded()
{
    if (!LocalStore::hasEditorSession()) {
        qInfo() << "Application: no persisted editor session";
        return;
    }
    // Ended while start-up waited (a termination during a box): the stored
    // editor stays for the version that runs next, which restores it.
    if (quitPending || quitAccepted) {
        qInfo() << "Application: ending, persisted editor kept for the next start";
        return;
    }
    QJsonObject json;
    QImage shot;
    QHash<QString, QImage> assets;
    QString error;
    // A session that cannot be read, or has no shot, is dropped so it is not tried on every start.
    if (!LocalStore::readEditorSession(&json, &shot, &assets, &error) || shot.isNull()) {
        qWarning() << "Application: persisted editor unreadable" << error;
        LocalStore::clearEditorSession();
        return;
    }
    // Cleared before the restore, so a session that breaks it is never tried again.
    LocalStore::clearEditorSession();
    qInfo() << "Application: restoring editor shot=" << shot.size() << " assets=" << assets.size();
    // showAnnotate creates the editor from the shot; its drawn state is then loaded into it.
    showAnnotate(shot);
    if (editor) {
        QString restoreError;
        if (!editor->restoreSession(json, assets, &restoreError))
            qWarning() << "Application: restoreSession failed" << restoreError;
    }
}

void Application::retireEditor(AnnotateWindow* old)
{
    // Any photo under way is stopped before the editor is closed.
    old->abortPhoto();
    // The editor deletes itself on close; here its deletion waits until no
    // nested event loop (a file dialog, a box, a wait of its own) can still
    // be running on its behalf, so it is kept from doing that itself.
    old->setAttribute(Qt::WA_DeleteOnClose, false);
    // close() returns false when the editor refuses, in which case it goes back to deleting itself
    // whenever it closes later.
    if (!old->close()) {
        // A share upload runs: the old editor stays until it closes itself.
        old->setAttribute(Qt::WA_DeleteOnClose, true);
        uploadingEditors.append(old);
        qInfo() << "Application: previous editor refused to close, kept until its upload ends";
        return;
    }
    retiredEditors.append(old);
    // One pending reap serves every editor retired before it runs.
    if (!reapScheduled) {
        reapScheduled = true;
        QTimer::singleShot(0, this, &Application::reapRetiredEditors);
    }
}

void Application::reapRetiredEditors()
{
    reapScheduled = false;
    // Back at the program's own loop, nothing of the old editors is on the stack.
    if (QThread::currentThread()->loopLevel() > baseLoopLevel) {
        reapScheduled = true;
        QTimer::singleShot(kReapRetryMs, this, &Application::reapRetiredEditors);
        return;
    }
    // The list is taken and emptied at once; guards that are already null are skipped.
    const QList<QPointer<AnnotateWindow>> old = std::exchange(retiredEditors, {});
    for (const QPointer<AnnotateWindow>& w : old) {
        if (w)
            w->deleteLater();
    }
}

void Application::showAnnotate(const QImage& image)
{
    if (editor) {
        // One opened while the shot was taken: none may outlive its editor.
        OwnDialogs::cancelAll();
        // The current editor is retired before the new one is assigned, so its later destruction
        // does not clear the new guard.
        retireEditor(editor.data());
    }

    auto* w = new AnnotateWindow(image, session, cloud, nullptr);
    editor = w;
    // Kept to recognise this editor in onEditorDestroyed, where the typed guard cannot be read.
    editorObject = w;
    w->setAttribute(Qt::WA_DeleteOnClose, true);
    w->setAttribute(Qt::WA_QuitOnClose, false);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Clears the guard, trims memory, hides the Dock and retries a pending quit once the window is
    // gone.
    connect(w, &QObject::destroyed, this, &Application::onEditorDestroyed);
    qInfo() << "Application: annotate WA_QuitOnClose=" << w->testAttribute(Qt::WA_QuitOnClose)
            << " quitOnLastWindowClosed=" << QGuiApplication::quitOnLastWindowClosed();
    // Wired only when an updater instance exists.
    if (SparkleUpdater* updater = SparkleUpdater::instance()) {
        connect(w, &AnnotateWindow::updateRequested, updater, &SparkleUpdater::userChoseUpdate);
        connect(w, &AnnotateWindow::photoCycleEnded, updater, &SparkleUpdater::retryPendingInstall);
        updater->attachEditor(w);
    }
    qInfo() << "Application: annotate paste hint is toolbar tooltip";
    const bool dockOn = MacPermissions::setDockVisible(true);
    qInfo() << "Application: annotate dockOn=" << dockOn;
    MacPermissions::activateApp();
    w->show();
    w->raise();
    w->activateWindow();
    qInfo() << "Application: annotate window shown visible=" << w->isVisible() << " active=" << w->isActiveWindow();
}

void Application::onEditorDestroyed(QObject* gone)
{
    // A widget's guarded pointers still name it while it emits destroyed.
    if (gone == editorObject) {
        // Cleared only when the destroyed window is the current editor; a retired one's
        // destruction leaves a newer editor in place, which reads as a replacement below.
        editor.clear();
        editorObject = nullptr;
    }
    trimMemory();
    const bool replacement = !editor.isNull();
    qInfo() << "Application: annotate window destroyed, agent still running" << " replacement=" << replacement;
    if (replacement) {
        qInfo() << "Application: keep Dock Regular for replacement editor";
    } else {
        const bool dockOff = MacPermissions::setDockVisible(false);
        qInfo() << "Application: annotate dockOff=" << dockOff;
    }
    // A quit held back by this editor is retried now, from the event loop.
    if (quitPending) {
        qInfo() << "Application: editor gone, quit again";
        QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
    }
}

bool Application::nothingShown() const
{
    const auto open = [](const QList<QPointer<AnnotateWindow>>& editors) {
        return std::any_of(editors.begin(), editors.end(), [](const QPointer<AnnotateWindow>& w) { return !w.isNull(); });
    };
    // True only when no capture runs and no picker, editor, settings window, wizard, retired or
    // uploading editor is still alive.
    return !capturing && !picker && !editor && !settingsWindow && !wizard && !open(retiredEditors)
        && !open(uploadingEditors);
}

void Application::trimMemory()
{
    // The guard makes the check false if the controller is gone by the time the trim decides.
    MemoryRelease::scheduleTrim([self = QPointer<Application>(this)] { return self && self->nothingShown(); });
}

void Application::openSettings()
{
    qInfo() << "Application: openSettings queued=" << settingsQueued << " hasWindow=" << !settingsWindow.isNull();
    // Repeated requests before the deferred call runs collapse into one presentation.
    if (settingsQueued) {
        qInfo() << "Application: openSettings already queued, skip";
        return;
    }
    settingsQueued = true;
    QTimer::singleShot(0, this, [this] {
        settingsQueued = false;
        presentSettingsWindow();
    });
}

void Application::presentSettingsWindow()
{
    qInfo() << "Application: presentSettingsWindow hasWindow=" << !settingsWindow.isNull()
            << " editorOpen=" << !editor.isNull();
    // An existing window is reused and only recentred when it lies off every monitor.
    if (!settingsWindow) {
        auto* w = new SettingsWindow(session, cloud, nullptr);
        settingsWindow = w;
        settingsObject = w;
        w->setAttribute(Qt::WA_DeleteOnClose, true);
        w->setAttribute(Qt::WA_QuitOnClose, false);
        WindowPlacement::centreWhenShown(w);
        qInfo() << "Application: settings WA_QuitOnClose=" << w->testAttribute(Qt::WA_QuitOnClose);
        // Hotkeys edited in settings are registered again at once.
        connect(w, &SettingsWindow::hotkeysChanged, this, &Application::applyHotkeys);
        connect(w, &QObject::destroyed, this, &Application::onSettingsDestroyed);
    } else if (WindowPlacement::centreIfOffScreen(settingsWindow)) {
        qInfo() << "Application: settings brought back onto a monitor";
    }
    const bool dockOn = MacPermissions::setDockVisible(true);
    qInfo() << "Application: settings dockOn=" << dockOn;
    MacPermissions::activateApp();
    settingsWindow->show();
    settingsWindow->raise();
    settingsWindow->activateWindow();
    qInfo() << "Application: settings shown visible=" << settingsWindow->isVisible()
            << " active=" << settingsWindow->isActiveWindow();
}

void Application::onSettingsDestroyed(QObject* gone)
{
    // Same address test as for the editor: only the current settings window clears the guard.
    if (gone == settingsObject) {
        settingsWindow.clear();
        settingsObject = nullptr;
    }
    trimMemory();
    const bool editorOpen = !editor.isNull();
    qInfo() << "Application: settings destroyed editorOpen=" << editorOpen;
    // The Dock stays while the editor is open.
    if (editorOpen) {
        qInfo() << "Application: keep Dock Regular for annotate";
    } else {
        const bool dockOff = MacPermissions::setDockVisible(false);
        qInfo() << "Application: settings dockOff=" << dockOff;
    }
}
