#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;
class IActivationPolicy;

// The platform services the rest of the program calls by their macOS names:
// activation and quit acceptance, window levels and Escape, capture and camera
// permissions, opening pages and applications, the bundle's write access.
// Main thread unless a function says otherwise; nothing throws.
namespace MacPermissions {

// Activation, Dock icon, quit acceptance.
void activateApp();
bool setDockVisible(bool visible);
bool isApplicationActive();
void allowQuit(const char* reason); // any thread
bool shouldAcceptApplicationQuit();
void relaunchApp();
// Replaces the activation-policy service (tests); null restores the platform's own.
void setActivationPolicyBackend(IActivationPolicy* backend);

// Window levels and the capture Escape handler.
void pinCaptureOverlay(QWidget* widget);
void pinAlertAboveCapture(QWidget* widget);
void pinFloatingToolWindow(QWidget* widget);
void setCaptureEscapeHandler(const std::function<void()>& handler);
void clearCaptureEscapeHandler();

// Screen capture and camera permissions.
bool hasScreenRecording(); // any thread
bool probeScreenRecording();
bool requestScreenRecording();
void openScreenRecordingSettings();
void openCameraSettings();
bool hasCamera();
void requestCamera(const std::function<void(bool)>& callback);
// Time limit of the probe's wait (3000 ms unless a test shortens it).
void setProbeTimeoutMs(int ms);
// Folder searched for video devices ("/dev" unless a test points elsewhere).
void setVideoDeviceDir(const QString& dir);

// Opening pages and applications; the bundle's write access.
bool openDefaultBrowser(const QUrl& url);
// As above; completion runs later on the main thread with whether the page
// opened, the opener's identifier (empty here) and the error text.
bool openDefaultBrowser(const QUrl& url,
                        const std::function<void(bool ok, const QString& bundleId, const QString& errorText)>& completion);
bool openApplicationWithBundleIdentifier(const QString& bundleId);
QString runningAppPath();
bool hostBundleWritable();
bool ensureHostBundleWritable();

} // namespace MacPermissions
