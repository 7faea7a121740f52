#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class CameraPreviewView;
class ICameraBackend;
class ICameraSession;
class QEventLoop;
class QWidget;

// The default camera's live, mirrored picture inside a host window, and one
// still at a time. Main thread only.
class CameraCapture : public QObject {
    Q_OBJECT
public:
    explicit CameraCapture(QObject* parent = nullptr);
    // Uses `backend` in place of the system camera; it must outlive this object.
    CameraCapture(ICameraBackend* backend, QObject* parent);
    ~CameraCapture() override;

    bool startPreview(QWidget* host, QString* error);
    void stop();
    bool isRunning() const;
    void syncPreviewLayer();
    void setPreviewSelected(bool selected);
    void captureStill();

    // How long startPreview waits for the camera to run (default 5000 ms).
    void setStartTimeout(int ms) { m_startTimeoutMs = ms; }

signals:
    void stillReady(QImage image);
    void stillFailed(QString code);

private:
    static void deliverStill(QPointer<CameraCapture> self, quint64 generation, const QByteArray& data,
                             const QString& error);
    void finishStill(const QByteArray& data, const QString& error);

    // The system camera, made from the camera module when first started.
    bool m_systemCamera = false;
    std::unique_ptr<ICameraBackend> m_ownBackend;
    ICameraBackend* m_backend = nullptr;

    std::unique_ptr<ICameraSession> session;
    QPointer<CameraPreviewView> previewLayer;
    bool previewSelected = false;

    int m_startTimeoutMs = 5000;
    // Bumped by stop(): a start that waits for its camera gives up when it
    // changed, and a still asked for before it is dropped.
    quint64 m_generation = 0;
    QEventLoop* m_startWait = nullptr;
};
