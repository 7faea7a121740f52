// Application-wide events: bringing the right window forward, which quit
// requests may end the tray program, URL opens, message boxes over the
// region picker, and the tray's Quit.

#include "app/Application.h"

#include "annotate/AnnotateWindow.h"
#include "app/MessageBoxes.h"
#include "capture/RegionPicker.h"
#include "cloud/AuthSession.h"
#include "cloud/CloudClient.h"
#include "core/Analytics.h"
#include "core/ErrorCatalog.h"
#include "core/Logger.h"
#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacUrlHandler.h"
#include "ui/FirstRunWizard.h"
#include "update/SparkleUpdater.h"

#include <QApplication>
#include <QDebug>
#include <QFileOpenEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaEnum>
#include <QTimer>
#include <QUrl>

namespace {

// Gives "none" for a null object, so log lines about an absent modal widget still print.
const char* className(const QObject* o)
{
    return o ? o->metaObject()->className() : "none";
}

} // namespace

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();

    // Runs when the application becomes active, for example from a Dock click or Cmd+Tab. Only one
    // branch runs, in this order of precedence: the onboarding wizard, then the region picker,
    // then the editor.
    if (type == QEvent::ApplicationStateChange && QGuiApplication::applicationState() == Qt::ApplicationActive) {
        // An open wizard wins even when the picker or the editor is also visible. It is raised
        // only when it is not already the active window.
        if (wizard && !wizard->isActiveWindow()) {
            qInfo() << "Application: raise onboarding from Dock active=" << wizard->isActiveWindow();
            MacPermissions::activateApp();
            wizard->raise();
            wizard->activateWindow();
        } else if (picker && picker->isVisible()) {
            QWidget* modal = QApplication::activeModalWidget();
            qInfo() << "Application: skip raise annotate, path overlay visible modal=" << className(modal);
            if (modal)
                MacPermissions::pinAlertAboveCapture(modal);
        } else if (editor && editor->isVisible()) {
            // Any active modal widget stays in front: the editor is left where it is.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                qInfo() << "Application: skip raise annotate, modal=" << className(modal);
            } else if (editor->isActiveWindow()) {
                qInfo() << "Application: annotate already key after Dock/Cmd+Tab";
            } else {
                qInfo() << "Application: raise annotate from Dock/Cmd+Tab visible=" << editor->isVisible()
                        << " active=" << editor->isActiveWindow();
                MacPermissions::activateApp();
                editor->raise();
                editor->activateWindow();
            }
        }
        // The updater hears about every activation, whichever branch ran above.
        if (SparkleUpdater* updater = SparkleUpdater::instance())
            updater->applicationBecameActive();
    }

    // Ctrl+Q in one of the program's windows is this platform's Command+Q
    // (the application menu's Quit): a quit request, decided below like any
    // other. Taken where the press reaches its first widget (after the
    // window, where the quit decision records it as the last input event);
    // not while a modal box runs, as the application menu is then out of reach.
    if (type == QEvent::KeyPress && watched->isWidgetType() && !QApplication::activeModalWidget()) {
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only the widget holding focus acts on the press, or the window itself when nothing has
        // focus. The same press filtered at several widgets therefore quits once, and a held key
        // does not repeat the request.
        if (key->key() == Qt::Key_Q && (key->modifiers() & Qt::ControlModifier) && !key->isAutoRepeat()
            && (widget == focus || (!focus && widget->isWindow()))) {
            qInfo() << "Application: Ctrl+Q quit request";
            QCoreApplication::quit();
            // Consumes the key press, so no widget also handles the Q.
            return true;
        }
    }

    // Only a Quit sent to the application object is judged here. The loop over top-level widgets
    // only logs their state.
    if (type == QEvent::Quit && watched == qApp) {
        const bool accept = MacPermissions::shouldAcceptApplicationQuit();
        qInfo() << "Application: Quit event accept=" << accept
                << " quitOnLastWindowClosed=" << QGuiApplication::quitOnLastWindowClosed();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            qInfo() << "Application: Quit topLevel class=" << className(w) << " visible=" << w->isVisible()
                    << " quitOnClose=" << w->testAttribute(Qt::WA_QuitOnClose)
                    << " flags=" << int(w->windowFlags());
        }
        if (!accept) {
            qWarning() << "Application: ignore Quit so the menu-bar agent stays running";
            // Ignoring the event and returning true keeps the event loop, and so the tray program,
            // running.
            event->ignore();
            return true;
        }
        qInfo() << "Application: Quit accepted, teardown windows";
        if (!teardownNativeWindows()) {
            // Ending now would cut the editor's upload off.
            qWarning() << "Application: ignore Quit, the editor refuses to close";
            event->ignore();
            return true;
        }
        // Set only after every editor has agreed to close.
        quitAccepted = true;
        // The program ends now: a relaunched copy may take over at once.
        MacUrlHandler::releaseInstance();
        // Returning false lets Qt handle the accepted Quit normally, which ends the event loop.
        return false;
    }

    // URL opens arrive as FileOpen events. The event is consumed once handleOpenUrl has dealt with
    // it.
    if (type == QEvent::FileOpen) {
        const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
        qInfo() << "Application: FileOpen" << Logger::loggableUrl(url);
        handleOpenUrl(url);
        return true;
    }

    if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        const bool pickerUp = picker && picker->isVisible();
        // While the picker is up, it gives up input and the box is pinned above the capture. The
        // same is done again on the next pass of the event loop. The guarded pointer covers a box
        // that has already been destroyed by then, and the picker's state is checked afresh.
        if (type == QEvent::Show || type == QEvent::WindowActivate) {
            qInfo() << "Application: QMessageBox" << QMetaEnum::fromType<QEvent::Type>().valueToKey(type)
                    << "pickerUp=" << pickerUp << " visible=" << box->isVisible()
                    << " modal=" << (box->windowModality() != Qt::NonModal);
            if (pickerUp) {
                picker->yieldInput();
                MacPermissions::activateApp();
                MacPermissions::pinAlertAboveCapture(box);
                QPointer<QMessageBox> guarded(box);
                QTimer::singleShot(0, this, [this, guarded] {
                    const bool boxVisible = guarded && guarded->isVisible();
                    const bool pickerVisible = picker && picker->isVisible();
                    if (boxVisible && pickerVisible) {
                        qInfo() << "Application: delayed pinAlertAboveCapture";
                        MacPermissions::pinAlertAboveCapture(guarded);
                        guarded->raise();
                        guarded->activateWindow();
                    } else {
                        qInfo() << "Application: skip delayed pinAlert boxVisible=" << boxVisible
                                << " picker=" << pickerVisible;
                    }
                });
            }
        } else if (type == QEvent::Hide) {
            qInfo() << "Application: QMessageBox Hide pickerUp=" << pickerUp;
            // When the box goes away, the picker takes input back and its overlay is pinned above
            // other windows again.
            if (pickerUp) {
                picker->resumeInput();
                MacPermissions::pinCaptureOverlay(picker);
            }
        }
    }

    return QObject::eventFilter(watched, event);
}

void Application::handleOpenUrl(const QUrl& url)
{
    qInfo() << "Application: handleOpenUrl scheme=" << url.scheme() << " host=" << url.host(QUrl::FullyDecoded)
            << " path=" << url.path(QUrl::FullyDecoded);
    // Any URL outside the program's own scheme is logged and dropped.
    if (url.scheme() != QLatin1String("tavrinel")) {
        qInfo() << "Application: ignore non-tavrinel url";
        return;
    }
    const QString target = url.host().isEmpty() ? url.path(QUrl::FullyDecoded) : url.host(QUrl::FullyDecoded);
    QString error;
    if (target == QLatin1String("oauth") || target == QLatin1String("/oauth")) {
        const bool ok = session->completeWebsiteCallback(url, &error);
        qInfo() << "Application: oauth callback ok=" << ok << " error=" << error
                << " hasSession=" << session->hasSession();
        // No warning is shown after a success, after a failure that reports no error code, or when
        // the user denied access.
        if (ok || error.isEmpty() || error == QLatin1String("AUTH_OAUTH_DENIED")) {
            // The session tells its listeners itself.
            qInfo() << "Application: oauth callback done, skip Settings";
            return;
        }
        MacPermissions::activateApp();
        warn(error);
        return;
    }
    // Any target other than oauth is treated as an email sign-in link.
    if (session->completeEmailLink(url, &error)) {
        qInfo() << "Application: email link finished hasSession=" << session->hasSession() << " skip Settings";
        return;
    }
    qWarning() << "Application: email link failed" << error;
    MacPermissions::activateApp();
    warn(error);
}

bool Application::teardownNativeWindows()
{
    // Becomes false if any editor refuses to close. The picker is removed either way.
    bool closed = true;
    if (editor) {
        qInfo() << "Application: teardown editor photo + close";
        editor->abortPhoto();
        // Closed before it is hidden: an editor that refuses (its share
        // upload runs) stays on screen with its progress.
        closed = editor->close();
        if (closed)
            editor->hide();
        else
            qWarning() << "Application: teardown editor refused to close";
    }
    // Editors that were replaced while still uploading are asked too. Deleted or hidden ones are
    // skipped, and one refusal does not stop the loop, so every editor is asked.
    for (const QPointer<AnnotateWindow>& w : std::as_const(uploadingEditors)) {
        if (w && w->isVisible() && !w->close()) {
            qWarning() << "Application: teardown replaced editor refused to close";
            closed = false;
        }
    }
    if (picker) {
        qInfo() << "Application: teardown region picker";
        picker->hide();
        // The QPointer is cleared at once, so later code that checks picker sees no picker while
        // deletion is still pending.
        picker->deleteLater();
        picker.clear();
    }
    return closed;
}

void Application::confirmQuit()
{
    const bool signedIn = session->hasSession();
    qInfo() << "Application: confirmQuit hasSession=" << signedIn;
    // A signed-out user quits without the confirmation box.
    if (signedIn) {
        bool deleteCloudData = false;
        if (!boxes().confirmQuit(&deleteCloudData))
            return;
        if (deleteCloudData) {
            QString error;
            // A failed deletion shows the mapped error and cancels the quit. Signing out happens
            // only after the account is gone.
            if (!cloud->deleteAccount(&error)) {
                boxes().warning(ErrorCatalog::message(error));
                return;
            }
            session->signOut();
            boxes().information(ErrorCatalog::message(QStringLiteral("ACCOUNT_DELETED")));
        }
    }
    if (SparkleUpdater* updater = SparkleUpdater::instance())
        updater->persistBeforeQuit();
    // Quitting is allowed before the teardown. If an editor then refuses to close, this method
    // returns without quitting and the program keeps running.
    MacPermissions::allowQuit("tray");
    if (!teardownNativeWindows()) {
        qWarning() << "Application: quit waits, the editor refuses to close";
        return;
    }
    // Analytics shut down only after every window has closed.
    Analytics::instance()->shutdown();
    QCoreApplication::quit();
}

void Application::quitWhenPossible(const char* reason)
{
    qInfo() << "Application: quit requested reason=" << reason;
    // The actual ending goes through the Quit event filter. If an editor refuses there, the Quit
    // is ignored and quitPending stays set.
    quitPending = true;
    MacPermissions::allowQuit(reason);
    QCoreApplication::quit();
}
