#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacPermissionsInternal.h"

#include "platform/linux/VideoDevices.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Probe.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace {

int probeTimeoutMs = 3000;
QString videoDeviceDir = QStringLiteral("/dev");

struct SettingsLinks
{
    const char* primary;
    const char* fallback;
};

const SettingsLinks kScreenRecordingLinks{
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"};
const SettingsLinks kCameraLinks{
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Camera",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"};

// No desktop of this platform has a privacy pane for these permissions, and
// X11 grants both without asking: the links cannot open.
const char* const kNoSettingsPane = "no settings pane for this permission on X11";

// How long the check waits for the server. It runs before every capture, on
// the main thread: a server another client holds with a grab must not keep
// the program past this, before the capture's own time limit has started.
constexpr int kPreflightWaitMs = 250;

// A one-pixel capture of the root on Qt's connection. Refused or answered
// decides; a server that does not answer in time has refused nothing, and the
// capture that follows runs into its own time limit.
bool xServerAnswersCapture()
{
    if (X11Probe::isWaylandSession())
        return false;
    xcb_connection_t* c = X11::connection();
    const xcb_window_t root = X11::rootWindow();
    if (!c || root == XCB_WINDOW_NONE)
        return false;
    void* image = nullptr;
    xcb_generic_error_t* error = nullptr;
    const unsigned int request = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1, 1, ~0u).sequence;
    if (!X11::waitForReply(c, request, kPreflightWaitMs, &image, &error)) {
        qWarning() << "MacPermissions: X server did not answer the capture check within" << kPreflightWaitMs
                   << "ms, left to the capture's time limit";
        return true;
    }
    const bool ok = image != nullptr;
    std::free(image);
    std::free(error);
    return ok;
}

void openSettingsPane(const SettingsLinks& links, const char* paneName)
{
    qInfo().noquote() << "MacPermissions: opening" << paneName << "settings primary url=" << links.primary;
    const QString pane = QString::fromLatin1(paneName);
    const QString fallback = QString::fromLatin1(links.fallback);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [pane, fallback] {
            qWarning().noquote() << "MacPermissions: primary" << pane << "settings failed" << kNoSettingsPane;
            qInfo().noquote() << "MacPermissions: opening" << pane << "settings fallback url=" << fallback;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [pane] {
                    qWarning().noquote() << "MacPermissions: fallback" << pane << "settings failed" << kNoSettingsPane;
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

int cameraStatus()
{
    return VideoDevices::statusFor(VideoDevices::openResults(videoDeviceDir));
}

} // namespace

namespace MacPermissions {

void setProbeTimeoutMs(int ms)
{
    probeTimeoutMs = ms;
}

void setVideoDeviceDir(const QString& dir)
{
    videoDeviceDir = dir;
}

bool hasScreenRecording()
{
    const bool granted = xServerAnswersCapture();
    qInfo().noquote() << "MacPermissions: CGPreflightScreenCaptureAccess=" << granted
                      << " mainThread=" << onMainThread() << " bundle=" << runningAppPath();
    return granted;
}

bool probeScreenRecording()
{
    logSigningIdentity("probeScreenRecording");
    if (!onMainThread()) {
        qWarning() << "MacPermissions: probeScreenRecording refused off main thread";
        return false;
    }
    struct Flags
    {
        std::atomic<bool> done{false};
        std::atomic<bool> granted{false};
    };
    auto flags = std::make_shared<Flags>();
    const QByteArray display = X11Probe::isWaylandSession() ? QByteArray() : qgetenv("DISPLAY");
    // The probe's own connection lives on its own thread; a server that never
    // answers keeps only that thread, which ends with the connection.
    std::thread([flags, display] {
        const X11Probe::Result r = X11Probe::probe(display);
        const bool granted = r.captured && r.displays > 0;
        flags->granted.store(granted, std::memory_order_seq_cst);
        qInfo().noquote() << "MacPermissions: probeShareableContent granted=" << granted
                          << " displays=" << r.displays << " error=" << r.error
                          << " domain=" << (r.error.isEmpty() ? QString() : QStringLiteral("X11"))
                          << " code=" << r.code << " callbackMainThread=" << false;
        flags->done.store(true, std::memory_order_seq_cst);
    }).detach();

    QDeadlineTimer deadline(probeTimeoutMs);
    while (!flags->done.load(std::memory_order_seq_cst) && !deadline.hasExpired()) {
        // One step of at most 50 ms in which the program's other work runs.
        QEventLoop step;
        QTimer::singleShot(int(qBound(qint64(1), deadline.remainingTime(), qint64(50))), &step, &QEventLoop::quit);
        step.exec();
    }
    const bool done = flags->done.load(std::memory_order_seq_cst);
    const bool granted = done && flags->granted.load(std::memory_order_seq_cst);
    qInfo() << "MacPermissions: probeScreenRecording finished=" << done << " granted=" << granted;
    return granted;
}

bool requestScreenRecording()
{
    logSigningIdentity("requestScreenRecording");
    // X11 has nothing to request: the answer is whether a capture works.
    const bool granted = xServerAnswersCapture();
    qInfo() << "MacPermissions: CGRequestScreenCaptureAccess=" << granted << " mainThread=" << onMainThread();
    return granted;
}

void openScreenRecordingSettings()
{
    logSigningIdentity("openScreenRecordingSettings");
    openSettingsPane(kScreenRecordingLinks, "Screen Recording");
}

void openCameraSettings()
{
    openSettingsPane(kCameraLinks, "Camera");
}

bool hasCamera()
{
    const int status = cameraStatus();
    qInfo() << "MacPermissions: camera status=" << status << " authorized=" << (status == 3)
            << " mainThread=" << onMainThread();
    return status == 3;
}

void requestCamera(const std::function<void(bool)>& callback)
{
    const int status = cameraStatus();
    qInfo() << "MacPermissions: requestCamera status=" << status;
    if (status == 3) {
        if (callback)
            callback(true);
        return;
    }
    qInfo() << "MacPermissions: calling requestAccessForMediaType AVMediaTypeVideo";
    // Device permissions are the system's; there is no prompt to show, so the
    // answer is the status read again on the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [callback] {
            const int after = cameraStatus();
            const bool granted = after == 3;
            qInfo() << "MacPermissions: camera request granted=" << granted << " statusAfter=" << after;
            if (callback)
                callback(granted);
        },
        Qt::QueuedConnection);
}

} // namespace MacPermissions
