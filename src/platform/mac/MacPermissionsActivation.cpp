/*
 * Implements the activation and quit parts of MacPermissions on X11: raising a window, switching
 * the Dock-visibility policy through an IActivationPolicy, telling whether input focus is inside
 * one of the program's windows, deciding whether a quit is accepted, and relaunching. Quit
 * acceptance reads two pieces of shared state: the process-wide quitAllowed flag, which allowQuit
 * sets from any thread, and the last input event recorded by InputSnapshot, whose filter is
 * installed at application start.
 */
#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacPermissionsDecisions.h"
#include "platform/mac/MacPermissionsInternal.h"

#include "platform/linux/ActivationPolicy.h"
#include "platform/linux/InputSnapshot.h"
#include "platform/linux/SingleInstance.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Window.h"

#include <QApplication>
#include <QDebug>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <atomic>

namespace {

// Nothing in this file clears it, so once set, every later quit check accepts.
std::atomic<bool> quitAllowed{false};
// Not owned; null selects the platform ActivationPolicy.
IActivationPolicy* policyOverride = nullptr;

IActivationPolicy& activationPolicy()
{
    static ActivationPolicy platformPolicy;
    return policyOverride ? *policyOverride : platformPolicy;
}


// The quit decision reads the input event being handled; the filter that
// keeps it must run from the start.
void installInputSnapshot()
{
    InputSnapshot::install();
}
// Runs installInputSnapshot as soon as the QCoreApplication is constructed.
Q_COREAPP_STARTUP_FUNCTION(installInputSnapshot)

QWidget* windowToActivate()
{
    // Preference order: the active modal widget, the active window, the first visible top-level
    // dialog, then the first other visible top-level. Popups and tooltips never qualify; the
    // result is null when nothing is visible.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    QWidget* fallback = nullptr;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* w : widgets) {
        if (!w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
            continue;
        if (w->windowType() == Qt::Dialog)
            return w;
        if (!fallback)
            fallback = w;
    }
    return fallback;
}

} // namespace

namespace MacPermissions {

void setActivationPolicyBackend(IActivationPolicy* backend)
{
    policyOverride = backend;
}

void activateApp()
{
    qInfo() << "MacPermissions: activateIgnoringOtherApps";
    QWidget* target = windowToActivate();
    // Does nothing without a target window or without an X11 connection.
    if (!target || !X11::connection())
        return;
    X11Window::activate(xcb_window_t(target->winId()));
}

bool setDockVisible(bool visible)
{
    // Policy 0 is asked for when showing and 1 when hiding.
    IActivationPolicy& policy = activationPolicy();
    const int before = policy.policy();
    const int wanted = visible ? 0 : 1;
    const bool ok = policy.setPolicy(wanted);
    const int after = policy.policy();
    qInfo() << "MacPermissions: setDockVisible visible=" << visible << " wanted=" << wanted
            << " before=" << before << " after=" << after << " ok=" << ok;
    // Showing counts as done when the policy reads 0 afterwards, whatever setPolicy returned, and
    // a window is activated either way.
    if (visible) {
        activateApp();
        if (after == 0)
            return true;
        qWarning() << "MacPermissions: setDockVisible Regular not applied";
        return false;
    }
    // Hiding needs both ok and a reading of 1; otherwise the application is hidden and
    // setPolicy(1) is tried once more, and only the value read after that decides.
    if (after == 1 && ok) {
        qInfo() << "MacPermissions: setDockVisible Accessory applied";
        return true;
    }
    qInfo() << "MacPermissions: Accessory incomplete, hide then retry";
    policy.hideApplication();
    const bool retryOk = policy.setPolicy(1);
    const int retried = policy.policy();
    qInfo() << "MacPermissions: setDockVisible hide-retry ok=" << retryOk << " after=" << retried;
    return retried == 1;
}

bool applicationHasFocus()
{
    // Without an X11 connection, Qt's application state decides.
    if (!X11::connection())
        return QGuiApplication::applicationState() == Qt::ApplicationActive;
    QSet<xcb_window_t> own;
    const auto windows = QGuiApplication::allWindows();
    for (QWindow* w : windows) {
        // Only windows that already have a platform handle are asked for winId, since winId on a
        // QWindow without one creates it.
        if (w->handle())
            own.insert(xcb_window_t(w->winId()));
    }
    xcb_window_t w = X11Window::inputFocus();
    const xcb_window_t root = X11::rootWindow();
    // Focus None (0) and PointerRoot (1) belong to nobody.
    for (int depth = 0; depth < 64 && w > 1 && w != root; ++depth) {
        if (own.contains(w))
            return true;
        w = X11Window::parentOf(w);
    }
    return false;
}

bool isApplicationActive()
{
    const bool active = applicationHasFocus();
    qInfo() << "MacPermissions: isApplicationActive=" << active << " mainThread=" << onMainThread();
    return active;
}

void allowQuit(const char* reason)
{
    quitAllowed.store(true, std::memory_order_seq_cst);
    qInfo() << "MacPermissions: allowQuit reason=" << (reason ? reason : "(null)");
}

bool decideQuit(bool allowed, const std::optional<InputEventSnapshot>& event)
{
    // Order: the flag accepts outright; without a recorded event the quit is refused; a key event
    // (type 10) is accepted only with command and "q"; any other event is accepted only when it is
    // a mouse event (types 1 to 4) outside a Qt window. Example: with the flag unset, a click on a
    // non-Qt window is accepted and one inside a Qt window is not.
    if (allowed) {
        qInfo() << "MacPermissions: shouldAcceptApplicationQuit flag=true";
        return true;
    }
    if (!event) {
        qInfo() << "MacPermissions: shouldAcceptApplicationQuit no NSEvent, reject";
        return false;
    }
    if (event->type == 10) {
        const bool isQ = event->charactersLower == QLatin1String("q");
        qInfo() << "MacPermissions: shouldAcceptApplicationQuit keyDown command=" << event->command
                << " q=" << isQ;
        return event->command && isQ;
    }
    const bool mouse = event->type >= 1 && event->type <= 4;
    qInfo().noquote() << "MacPermissions: shouldAcceptApplicationQuit eventType=" << event->type
                      << " windowClass=" << event->windowClass << " qtWindow=" << event->qtWindow
                      << " mouse=" << mouse;
    return mouse && !event->qtWindow;
}

bool shouldAcceptApplicationQuit()
{
    // The acquire load sees a true stored by allowQuit on any thread.
    return decideQuit(quitAllowed.load(std::memory_order_acquire), InputSnapshot::last());
}

void relaunchApp()
{
    const QString program = QCoreApplication::applicationFilePath();
    qInfo().noquote() << "MacPermissions: relaunchApp url=" << runningAppPath();
    QProcess process;
    process.setProgram(program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The new instance waits (bounded) for this one to exit before it takes
    // the single-instance socket and the global key grabs.
    env.insert(QString::fromLatin1(SingleInstance::kRelaunchWaitPidEnv),
               QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(env);
    qint64 pid = 0;
    const bool started = process.startDetached(&pid);
    const QString errorText = started ? QString() : process.errorString();
    // Queued onto the application object, so the quit runs from the event loop after relaunchApp
    // returns. allowQuit comes first so that a later shouldAcceptApplicationQuit accepts; both run
    // whether or not the start succeeded.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [started, pid, errorText] {
            if (!started)
                qWarning().noquote() << "MacPermissions: relaunch failed" << errorText;
            else
                qInfo() << "MacPermissions: relaunch started pid=" << pid;
            allowQuit("relaunch");
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

} // namespace MacPermissions
