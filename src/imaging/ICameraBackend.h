#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QVideoSink;

// One assembled capture session on a camera: a video input, a preview output
// and a still-photo output. Destroying it releases the camera.
class ICameraSession : public QObject {
    Q_OBJECT
public:
    // Receives one still as the camera's file data (any format QImage reads),
    // or an error description. May be called on any thread, at most once.
    using StillHandler = std::function<void(QByteArray fileData, QString error)>;

    using QObject::QObject;
    ~ICameraSession() override = default;

    virtual QString deviceName() const = 0;

    // Where the live frames go; null detaches the preview.
    virtual void setPreviewSink(QVideoSink* sink) = 0;

    // Starts the camera without waiting: `runningChanged(true)` or `failed` follows
    // (at once when the camera is already running).
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    virtual bool isRunning() const = 0;

    // Requests one still; the handler keeps the request alive until it is called.
    virtual void captureStill(StillHandler handler) = 0;

signals:
    void runningChanged(bool running);
    void failed(const QString& description);
};

// The platform camera: opens the default video device.
class ICameraBackend {
public:
    // Which assembly step refused the camera.
    enum class OpenFailure { None, NoDevice, InputFailed, CannotAddInput, CannotAddOutput };

    virtual ~ICameraBackend() = default;

    // A session on the default camera, not yet running; null with the failed
    // step (and a system description for InputFailed) otherwise.
    virtual std::unique_ptr<ICameraSession> openDefaultCamera(OpenFailure* failure, QString* description) = 0;
};

// The camera through Qt Multimedia (QCamera, QMediaCaptureSession, QImageCapture).
std::unique_ptr<ICameraBackend> makeQtCameraBackend();
