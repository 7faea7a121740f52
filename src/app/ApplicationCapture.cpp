// The capture flow: a Path capture freezes every screen and lets the user
// pick a rectangle on the frozen images; a full-screen capture takes the
// screen under the pointer.

#include "app/Application.h"

#include "app/OwnDialogs.h"
#include "app/OwnWindowsOffScreen.h"
#include "annotate/AnnotateWindow.h"
#include "capture/CaptureFreezeFrame.h"
#include "capture/ICaptureBackend.h"
#include "capture/RegionPicker.h"
#include "capture/ScreenCaptureBackend.h"
#include "core/Analytics.h"
#include "core/ErrorCatalog.h"
#include "core/MemoryRelease.h"
#include "platform/linux/X11Monitors.h"
#include "platform/linux/X11ServerGrab.h"
#include "platform/mac/MacPermissions.h"
#include "update/SparkleUpdater.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>

#include <algorithm>

namespace {

bool sameLayout(const QList<X11Monitors::Monitor>& a, const QList<X11Monitors::Monitor>& b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const X11Monitors::Monitor& x, const X11Monitors::Monitor& y) { return x.sameAs(y); });
}

// Whether the server still shows any of the rectangle; true when it cannot
// tell, so that a failure is told rather than passed over.
bool onAnyScreen(const QRect& rect)
{
    QList<X11Monitors::Monitor> monitors;
    if (!X11Monitors::read(X11Monitors::DefaultWaitMs, &monitors))
        return true;
    return std::any_of(monitors.cbegin(), monitors.cend(),
                       [&rect](const X11Monitors::Monitor& m) { return m.geometry.intersects(rect); });
}

int remainingMs(const QDeadlineTimer& limit)
{
    return int(std::max<qint64>(0, limit.remainingTime()));
}

// The monitors as the server shows them, waited for within the capture's
// limit: a busy server answers late, and Qt's positions may be stale, so they
// never stand in. False when no answer came in time: the capture has timed out.
bool monitorsForCapture(const QDeadlineTimer& limit, QList<X11Monitors::Monitor>* monitors, QPoint* pointer = nullptr)
{
    if (X11Monitors::read(remainingMs(limit), monitors, pointer))
        return true;
    qWarning() << "Application: the X server did not show its monitors within the capture's limit";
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
    // Before the screens are held: a dialog of ours left open would block
    // the overlay and act on the editor this capture replaces.
    OwnDialogs::cancelAll();
    // A window of ours that has just closed (the wizard, the tray menu, a
    // discarded picker, a dialog) must not be frozen into the shot.
    ownWindows->waitUntilGone();
    if (captureEndedByQuit())
        return;

    qInfo() << "Application: freeze capture screens=" << QGuiApplication::screens().size()
            << " appActive=" << (QGuiApplication::applicationState() == Qt::ApplicationActive);
    // Held until the overlay is up: nobody draws between the reads and the
    // overlay, so the frames are one moment and the overlay, first dimmed in
    // the server, shows just them. Nothing else of the program runs meanwhile
    // (no event loop, so no box), and the grab lets go at the capture's limit
    // whatever happens.
    X11ServerGrab grab(ScreenCaptureBackend::DefaultTimeoutMs);
    const QDeadlineTimer limit(captureBackend().timeoutMs());
    // Where the monitors are now, as the server shows them: Qt may keep a
    // screen where it was before the monitor left of it went away.
    QList<X11Monitors::Monitor> monitors;
    if (!monitorsForCapture(limit, &monitors)) {
        grab.release();
        setCaptureFlag(false);
        showCaptureError(QStringLiteral("SCREEN_RECORDING_DENIED"));
        return;
    }
    QList<CaptureFreezeFrame> frames;
    QString captureError;
    // Every monitor is read at once: the picker waits for the slowest alone.
    // A monitor that goes away meanwhile moves the others under their reads,
    // so the monitors then shown are read once more, within the same limit.
    for (int round = 0;; ++round) {
        QList<QRect> rects;
        for (const X11Monitors::Monitor& monitor : monitors)
            rects.append(monitor.geometry);
        QStringList errors;
        const QList<QImage> images = captureBackend().captureRegions(rects, &errors);
        if (captureEndedByQuit())
            return;
        frames.clear();
        captureError.clear();
        for (qsizetype i = 0; i < monitors.size(); ++i) {
            const QImage& image = images.at(i);
            const QString& error = errors.at(i);
            qInfo() << "Application: freeze screen name=" << monitors.at(i).name << "geo=" << rects.at(i)
                    << "dpr=" << monitors.at(i).dpr << "image=" << image.size() << "null=" << image.isNull()
                    << "error=" << error;
            if (!image.isNull())
                frames.append(CaptureFreezeFrame{rects.at(i), image});
            else if (captureError.isEmpty())
                captureError = error;
        }
        if (round > 0)
            break;
        QList<X11Monitors::Monitor> now;
        if (!X11Monitors::read(remainingMs(limit), &now) || sameLayout(now, monitors))
            break;
        qInfo() << "Application: freeze again, the monitors changed during the reads";
        monitors = now;
    }

    // A box waits for the user; the desktop must not wait with it.
    if (frames.isEmpty())
        grab.release();
    if (frames.isEmpty() && monitors.isEmpty()) {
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

    auto* p = new RegionPicker(frames, monitors, nullptr);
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
    // The monitor under the pointer where the server shows both: Qt may keep a
    // screen where it was before the monitor left of it went away.
    const QDeadlineTimer limit(captureBackend().timeoutMs());
    QList<X11Monitors::Monitor> monitors;
    QPoint pointer;
    if (!monitorsForCapture(limit, &monitors, &pointer)) {
        showCaptureError(QStringLiteral("SCREEN_RECORDING_DENIED"));
        return;
    }
    const int under = X11Monitors::at(monitors, pointer);
    if (under < 0) {
        qWarning() << "Application: no screen for full capture";
        return;
    }
    const X11Monitors::Monitor chosen = monitors.at(under);
    setCaptureFlag(true);
    qInfo() << "Application: full screen" << chosen.name << chosen.geometry;
    OwnDialogs::cancelAll();
    ownWindows->waitUntilGone();
    if (captureEndedByQuit())
        return;
    // Where that monitor is now: one switched off meanwhile ends the capture,
    // one moved by another's switch-off is read where it lies now.
    if (!monitorsForCapture(limit, &monitors)) {
        setCaptureFlag(false);
        showCaptureError(QStringLiteral("SCREEN_RECORDING_DENIED"));
        return;
    }
    const int now = X11Monitors::indexOf(monitors, chosen);
    if (now < 0) {
        setCaptureFlag(false);
        qInfo() << "Application: full screen ended, its screen went away";
        return;
    }
    captureRect(monitors.at(now).geometry, QStringLiteral("fullscreen"));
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
