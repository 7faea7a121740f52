// The capture flow: a Path capture freezes every screen and lets the user
// pick a rectangle on the frozen images; a full-screen capture takes the
// screen under the pointer.

#include "app/Application.h"

#include "app/OwnWindowsOffScreen.h"
#include "annotate/AnnotateWindow.h"
#include "capture/CaptureFreezeFrame.h"
#include "capture/ICaptureBackend.h"
#include "capture/RegionPicker.h"
#include "core/Analytics.h"
#include "core/ErrorCatalog.h"
#include "core/MemoryRelease.h"
#include "platform/mac/MacPermissions.h"
#include "update/SparkleUpdater.h"

#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

void Application::setCaptureFlag(bool on)
{
    if (on)
        MemoryRelease::recordIdlePages();
    capturing = on;
    qInfo() << "Application: captureFlag=" << on;
    if (SparkleUpdater* updater = SparkleUpdater::instance())
        updater->setCaptureInProgress(on);
}

void Application::discardPicker()
{
    if (!picker)
        return;
    RegionPicker* p = picker.data();
    p->hide();
    // Disconnected first, so no cancelled() reaches the controller.
    QObject::disconnect(p, nullptr, nullptr, nullptr);
    picker.clear();
    delete p;
}

void Application::showCaptureError(QString code)
{
    if (code == QLatin1String("SCREEN_RECORDING_DENIED")) {
        // Shows the help unless the permission now reads as granted. Granted
        // means the capture failed for another reason (it timed out, say):
        // the user is told rather than left without a shot or a word.
        if (!ensureScreenRecording())
            return;
        qWarning() << "Application: capture failed although Screen Recording is granted";
        code = QStringLiteral("SCREEN_CAPTURE_BLOCKED");
    }
    MacPermissions::activateApp();
    warn(code);
}

void Application::beginCapture()
{
    if (capturing) {
        if (!picker) {
            qWarning() << "Application: capture already in progress";
            return;
        }
        qInfo() << "Application: path hotkey while picker open, discard overlay and start again";
        discardPicker();
        setCaptureFlag(false);
    }
    qInfo() << "Application: beginCapture";
    if (editor) {
        qInfo() << "Application: abort photo before region picker";
        editor->abortPhoto();
    }
    if (!ensureScreenRecording()) {
        qWarning() << "Application: capture blocked until Screen Recording TCC applies";
        return;
    }
    setCaptureFlag(true);
    if (picker) {
        picker->deleteLater();
        picker.clear();
    }
    // A window of ours that has just closed (the wizard, the tray menu, a
    // discarded picker) must not be frozen into the shot.
    ownWindows->waitUntilGone();
    if (captureEndedByQuit())
        return;

    const QList<QScreen*> screens = QGuiApplication::screens();
    qInfo() << "Application: freeze capture screens=" << screens.size()
            << " appActive=" << (QGuiApplication::applicationState() == Qt::ApplicationActive);
    QList<CaptureFreezeFrame> frames;
    QString captureError;
    for (QScreen* screen : screens) {
        if (!screen) {
            qWarning() << "Application: freeze skip null screen";
            continue;
        }
        QString error;
        const QRect geo = screen->geometry();
        const QImage image = captureBackend().captureRegion(geo, &error);
        if (captureEndedByQuit())
            return;
        qInfo() << "Application: freeze screen name=" << screen->name() << "geo=" << geo
                << "dpr=" << screen->devicePixelRatio() << "image=" << image.size() << "null=" << image.isNull()
                << "error=" << error;
        if (!image.isNull())
            frames.append(CaptureFreezeFrame{geo, image});
        else if (captureError.isEmpty())
            captureError = error;
    }

    if (frames.isEmpty()) {
        setCaptureFlag(false);
        qWarning() << "Application: freeze capture failed" << captureError;
        showCaptureError(captureError.isEmpty() ? QStringLiteral("SCREEN_CAPTURE_BLOCKED") : captureError);
        return;
    }

    auto* p = new RegionPicker(frames, nullptr);
    picker = p;
    connect(p, &QObject::destroyed, this, &Application::trimMemory);
    connect(p, &RegionPicker::regionPicked, this, &Application::onRegionPicked);
    connect(p, &RegionPicker::cancelled, this, &Application::onPickerCancelled);
    p->winId();
    MacPermissions::pinCaptureOverlay(p);
    p->show();
    MacPermissions::pinCaptureOverlay(p);
    qInfo() << "Application: picker shown visible=" << p->isVisible() << " geo=" << p->geometry()
            << " active=" << p->isActiveWindow() << " frames=" << frames.size();
}

void Application::onRegionPicked(const QRect& screenRect)
{
    qInfo() << "Application: region" << screenRect;
    QImage image;
    if (picker) {
        image = picker->croppedFreeze(screenRect);
        qInfo() << "Application: freeze crop size=" << image.size() << "null=" << image.isNull();
        picker->hide();
        picker->deleteLater();
        picker.clear();
        qInfo() << "Application: picker hidden after freeze crop";
    } else {
        qWarning() << "Application: region picked with no picker" << screenRect;
    }
    setCaptureFlag(false);
    if (image.isNull()) {
        qWarning() << "Application: freeze crop failed" << screenRect;
        MacPermissions::activateApp();
        warn(QStringLiteral("SCREEN_CAPTURE_BLOCKED"));
        return;
    }
    Analytics::instance()->track(QStringLiteral("capture"), {{QStringLiteral("kind"), QStringLiteral("region")}});
    showAnnotate(image);
}

bool Application::captureEndedByQuit()
{
    if (!quitAccepted)
        return false;
    qInfo() << "Application: capture ended by quit, nothing shown";
    setCaptureFlag(false);
    return true;
}

void Application::onPickerCancelled()
{
    qInfo() << "Application: capture cancelled";
    setCaptureFlag(false);
    if (picker)
        picker->deleteLater();
}

void Application::beginFullScreenCapture()
{
    if (capturing) {
        if (!picker) {
            qWarning() << "Application: full screen ignored, capture already in progress";
            return;
        }
        qInfo() << "Application: full screen while picker open, discard overlay";
        discardPicker();
        setCaptureFlag(false);
    }
    qInfo() << "Application: beginFullScreenCapture";
    if (editor) {
        qInfo() << "Application: abort photo before full screen capture";
        editor->abortPhoto();
    }
    if (!ensureScreenRecording()) {
        qWarning() << "Application: full screen blocked until Screen Recording TCC applies";
        return;
    }
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        qWarning() << "Application: no screen for full capture";
        return;
    }
    setCaptureFlag(true);
    qInfo() << "Application: full screen" << screen->name() << screen->geometry();
    ownWindows->waitUntilGone();
    if (captureEndedByQuit())
        return;
    captureRect(screen->geometry(), QStringLiteral("fullscreen"));
}

void Application::captureRect(const QRect& rect, const QString& kind)
{
    qInfo() << "Application: captureRect" << rect << " kind=" << kind;
    QString error;
    const QImage image = captureBackend().captureRegion(rect, &error);
    if (captureEndedByQuit())
        return;
    setCaptureFlag(false);
    if (image.isNull()) {
        qWarning() << "Application: capture failed" << error;
        // An empty error shows the catalogue's text for unknown errors.
        showCaptureError(error);
        return;
    }
    Analytics::instance()->track(QStringLiteral("capture"), {{QStringLiteral("kind"), kind}});
    showAnnotate(image);
}
