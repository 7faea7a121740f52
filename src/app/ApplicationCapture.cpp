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
#include "platform/linux/X11ServerGrab.h"
#include "platform/mac/MacPermissions.h"
#include "update/SparkleUpdater.h"

#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace {

bool onAnyScreen(const QRect& rect)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().intersects(rect))
            return true;
    }
    return false;
}

} // namespace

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

    // Held weakly: Qt deletes a screen whose monitor goes away, and it does so
    // inside the nested loop of each capture. A screen that went away is left
    // out, also when it went after its own capture.
    QList<QPointer<QScreen>> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.append(screen);
    qInfo() << "Application: freeze capture screens=" << screens.size()
            << " appActive=" << (QGuiApplication::applicationState() == Qt::ApplicationActive);
    // Held until the overlay is up: nobody draws between the reads and the
    // overlay, so the frames are one moment and the overlay, first dimmed in
    // the server, shows just them.
    X11ServerGrab grab;
    QList<CaptureFreezeFrame> frames;
    QString captureError;
    bool screenWentAway = false;
    // Every screen is read at once: the picker waits for the slowest alone. A
    // monitor that goes away meanwhile moves the others under their reads, so
    // those left are read once more.
    for (int round = 0;; ++round) {
        QList<QPointer<QScreen>> asked;
        QList<QRect> rects;
        QStringList names;
        QList<qreal> ratios;
        for (const QPointer<QScreen>& screen : screens) {
            if (!screen) {
                if (round == 0)
                    qInfo() << "Application: freeze skip screen that went away";
                screenWentAway = true;
                continue;
            }
            asked.append(screen);
            rects.append(screen->geometry());
            names.append(screen->name());
            ratios.append(screen->devicePixelRatio());
        }
        QStringList errors;
        const QList<QImage> images = captureBackend().captureRegions(rects, &errors);
        if (captureEndedByQuit())
            return;
        frames.clear();
        captureError.clear();
        bool wentAway = false;
        for (qsizetype i = 0; i < asked.size(); ++i) {
            const QPointer<QScreen>& screen = asked.at(i);
            const QImage& image = images.at(i);
            const QString& error = errors.at(i);
            qInfo() << "Application: freeze screen name=" << names.at(i) << "geo=" << rects.at(i)
                    << "dpr=" << ratios.at(i) << "image=" << image.size() << "null=" << image.isNull()
                    << "error=" << error << "gone=" << screen.isNull();
            if (!screen) {
                if (!image.isNull())
                    qInfo() << "Application: freeze drop frame of a screen that went away geo=" << rects.at(i);
                wentAway = true;
            } else if (!image.isNull()) {
                frames.append(CaptureFreezeFrame{rects.at(i), image});
            } else if (captureError.isEmpty()) {
                captureError = error;
            }
        }
        screenWentAway = screenWentAway || wentAway;
        // The others are read again also when their reads failed: a read that
        // straddled the change fails rather than giving a wrong frame.
        const bool screenLeft = std::any_of(screens.cbegin(), screens.cend(),
                                            [](const QPointer<QScreen>& screen) { return !screen.isNull(); });
        if (!wentAway || !screenLeft || round > 0)
            break;
        qInfo() << "Application: freeze again, a screen went away during the reads";
    }

    // A box waits for the user; the desktop must not wait with it.
    if (frames.isEmpty())
        grab.release();
    if (frames.isEmpty() && captureError.isEmpty() && screenWentAway) {
        setCaptureFlag(false);
        qInfo() << "Application: freeze capture ended, no screen left to show";
        return;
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
    p->dimAllInServer();
    grab.release();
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
    // Held weakly across the wait below, in which Qt deletes a screen whose
    // monitor has gone away.
    QPointer<QScreen> screen = QGuiApplication::screenAt(QCursor::pos());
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
    if (!screen) {
        setCaptureFlag(false);
        qInfo() << "Application: full screen ended, its screen went away";
        return;
    }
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
    if (image.isNull() && !onAnyScreen(rect)) {
        // Its monitor went away while it was being read: nothing to tell.
        qInfo() << "Application: capture ended, no screen shows" << rect << "any more";
        return;
    }
    if (image.isNull()) {
        qWarning() << "Application: capture failed" << error;
        // An empty error shows the catalogue's text for unknown errors.
        showCaptureError(error);
        return;
    }
    Analytics::instance()->track(QStringLiteral("capture"), {{QStringLiteral("kind"), kind}});
    showAnnotate(image);
}
