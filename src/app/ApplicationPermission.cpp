// Whether a capture may start: the cheap check, then a real one, the system
// request at most once per installation, else the help box.

#include "app/Application.h"

#include "app/MessageBoxes.h"
#include "app/ScreenRecordingPermission.h"
#include "core/LocalStore.h"
#include "platform/mac/MacPermissions.h"

#include <QDebug>

bool Application::ensureScreenRecording()
{
    // Guards against a nested call, for example one made from the event loop of the help box. Each
    // return path below clears the flag again.
    if (ensuringScreenRecording) {
        qWarning() << "Application: ensureScreenRecording reentered capturing=" << capturing
                   << " path=" << MacPermissions::runningAppPath();
        return false;
    }
    ensuringScreenRecording = true;
    IScreenRecordingPermission& p = permission();

    const bool preflight = p.hasScreenRecording();
    qInfo() << "Application: ensureScreenRecording preflight=" << preflight
            << " registered=" << LocalStore::screenRecordingRegistered()
            << " requestedThisProcess=" << requestedThisProcess << " path=" << MacPermissions::runningAppPath();
    if (preflight) {
        // Any success marks the installation as registered, so the system request is never made
        // later.
        LocalStore::setScreenRecordingRegistered();
        ensuringScreenRecording = false;
        qInfo() << "Application: screen recording granted by CGPreflight";
        return true;
    }

    const bool probe = p.probeScreenRecording();
    qInfo() << "Application: ensureScreenRecording probe=" << probe;
    if (probe) {
        LocalStore::setScreenRecordingRegistered();
        ensuringScreenRecording = false;
        qInfo() << "Application: screen recording granted by ScreenCaptureKit probe";
        return true;
    }

    const bool registered = LocalStore::screenRecordingRegistered();
    // The system request is made at most once per installation, which is stored in LocalStore, and
    // at most once per process.
    if (registered || requestedThisProcess) {
        qInfo() << "Application: skip CGRequestScreenCaptureAccess registered=" << registered
                << " requestedThisProcess=" << requestedThisProcess;
    } else {
        requestedThisProcess = true;
        qInfo() << "Application: first TCC register via CGRequestScreenCaptureAccess";
        p.requestScreenRecording();
        // Marked as registered before the result is known, so a prompt the user declined is not
        // shown again.
        LocalStore::setScreenRecordingRegistered();
        // The cheap check and the probe are both retried after the request, because either may be
        // the first to see the grant.
        if (p.hasScreenRecording() || p.probeScreenRecording()) {
            ensuringScreenRecording = false;
            qInfo() << "Application: screen recording granted after request";
            return true;
        }
        qInfo() << "Application: CGRequestScreenCaptureAccess did not authorize this copy";
    }

    qWarning() << "Application: Screen Recording not effective for this copy, showing help";
    // The help box is shown whenever none of the checks passed, whether or not a request was made
    // this time.
    showScreenRecordingHelp();
    ensuringScreenRecording = false;
    return false;
}

void Application::showScreenRecordingHelp()
{
    const QString path = MacPermissions::runningAppPath();
    qInfo() << "Application: showScreenRecordingHelp path=" << path;
    MacPermissions::activateApp();
    // Open Settings and Restart act through the permission interface. Cancel only logs.
    switch (boxes().screenRecordingHelp(path)) {
    case IMessageBoxes::HelpChoice::OpenSettings:
        qInfo() << "Application: Screen Recording help Open System Settings";
        permission().openScreenRecordingSettings();
        break;
    case IMessageBoxes::HelpChoice::Restart:
        qInfo() << "Application: Screen Recording help Restart Tavrinel";
        permission().relaunchApp();
        break;
    case IMessageBoxes::HelpChoice::Cancel:
        qInfo() << "Application: Screen Recording help cancelled";
        break;
    }
}
