/*
 * Opens the system's default camera through Qt Multimedia and wraps it as a session. The backend
 * probes the new session once: a missing device, an input error or an unavailable still output
 * each gives its own failure and no session. The session joins a QCamera and a QImageCapture in
 * one capture session and forwards activity and errors as signals. It matches each still request
 * to its handler by capture id and encodes the image as JPEG.
 */
#include "imaging/ICameraBackend.h"

#include <QBuffer>
#include <QCamera>
#include <QCameraDevice>
#include <QHash>
#include <QImage>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoSink>

namespace {

class QtCameraSession final : public ICameraSession {
public:
    explicit QtCameraSession(const QCameraDevice& device)
        : m_name(device.description()), m_camera(new QCamera(device, this)), m_images(new QImageCapture(this))
    {
        // Both the camera and the image capture join one session, which routes frames to the
        // preview sink and to stills.
        m_capture.setCamera(m_camera);
        m_capture.setImageCapture(m_images);
        connect(m_camera, &QCamera::activeChanged, this, &ICameraSession::runningChanged);
        // Only real errors are forwarded as failed(text).
        connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error err, const QString& text) {
            if (err != QCamera::NoError)
                emit failed(text);
        });
        connect(m_images, &QImageCapture::imageCaptured, this, &QtCameraSession::onImageCaptured);
        connect(m_images, &QImageCapture::errorOccurred, this, &QtCameraSession::onImageError);
    }

    ~QtCameraSession() override
    {
        // Detaches the preview sink, which the session does not own, before stopping the camera.
        m_capture.setVideoSink(nullptr);
        if (m_camera->isActive())
            m_camera->stop();
    }

    // The device failed to open as an input (it vanished, or is busy elsewhere).
    QString inputError() const
    {
        return m_camera->error() == QCamera::NoError ? QString() : m_camera->errorString();
    }
    bool hasImageOutput() const { return m_images->isAvailable(); }

    QString deviceName() const override { return m_name; }
    void setPreviewSink(QVideoSink* sink) override { m_capture.setVideoSink(sink); }

    void startRunning() override
    {
        // An active camera will not change state again, so runningChanged(true) is re-emitted for
        // a caller waiting on it.
        if (m_camera->isActive()) {
            emit runningChanged(true);
            return;
        }
        m_camera->start();
    }

    void stopRunning() override { m_camera->stop(); }
    bool isRunning() const override { return m_camera->isActive(); }

    void captureStill(StillHandler handler) override
    {
        const int id = m_images->capture();
        if (id < 0) {
            // Refused at once; the matching error signal carries id -1 and is ignored.
            handler(QByteArray(), m_images->errorString().isEmpty() ? QStringLiteral("capture refused")
                                                                    : m_images->errorString());
            return;
        }
        // Handlers wait here by capture id until a captured or error signal with that id takes
        // them out.
        m_pending.insert(id, std::move(handler));
    }

private:
    void onImageCaptured(int id, const QImage& image)
    {
        // take() removes the entry, so a second signal for the same id finds no handler and does
        // nothing.
        StillHandler handler = m_pending.take(id);
        if (!handler)
            return;
        // The camera hands over frames, not files: keep the still as one JPEG file
        // so every backend delivers the same thing.
        QByteArray data;
        // A null image gives an empty byte array and no error text.
        if (!image.isNull()) {
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 95);
        }
        handler(data, QString());
    }

    void onImageError(int id, QImageCapture::Error, const QString& text)
    {
        StillHandler handler = m_pending.take(id);
        if (handler)
            handler(QByteArray(), text);
    }

    QString m_name;
    QMediaCaptureSession m_capture;
    QCamera* m_camera;
    QImageCapture* m_images;
    QHash<int, StillHandler> m_pending;
};

class QtCameraBackend final : public ICameraBackend {
public:
    // failure is always written, None on success; description is written only for an input error
    // and only when non-null.
    std::unique_ptr<ICameraSession> openDefaultCamera(OpenFailure* failure, QString* description) override
    {
        *failure = OpenFailure::None;
        const QCameraDevice device = QMediaDevices::defaultVideoInput();
        if (device.isNull()) {
            *failure = OpenFailure::NoDevice;
            return nullptr;
        }
        // The session is built first because its QCamera is what reports an open error; on any
        // failure it is destroyed on return.
        auto session = std::make_unique<QtCameraSession>(device);
        const QString inputError = session->inputError();
        if (!inputError.isEmpty()) {
            *failure = OpenFailure::InputFailed;
            if (description)
                *description = inputError;
            return nullptr;
        }
        if (!session->hasImageOutput()) {
            *failure = OpenFailure::CannotAddOutput;
            return nullptr;
        }
        return session;
    }
};

} // namespace

std::unique_ptr<ICameraBackend> makeQtCameraBackend()
{
    return std::make_unique<QtCameraBackend>();
}
