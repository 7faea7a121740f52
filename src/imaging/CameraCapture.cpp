/*
 * Shows a live camera preview inside a top-level window and takes still photos from it, flipped to
 * match the preview. startPreview opens the default camera through a backend, either one passed in
 * or one the loaded camera module makes. It then lays a preview view over the host and waits in a
 * nested event loop for the camera to run. stop runs on destruction and at the start of each
 * preview; it tears down the view and session and raises a generation count. A start wait or a
 * still photo in flight compares that count and gives up when it has moved. Photos may come back
 * on any thread and are carried to the application's thread before they are checked and decoded.
 */
#include "imaging/CameraCapture.h"

#include "imaging/CameraModule.h"
#include "imaging/CameraPreviewView.h"
#include "imaging/ICameraBackend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace {

constexpr qreal kCornerRadius = 8;

// A null pointer means the caller wants no code.
void setError(QString* error, const char* code)
{
    if (error)
        *error = QString::fromLatin1(code);
}

} // namespace

// The backend is made from the camera module on the first startPreview and kept afterwards.
CameraCapture::CameraCapture(QObject* parent)
    : QObject(parent), m_systemCamera(true)
{
    qInfo() << "CameraCapture: constructed";
}

// The given backend is used as it is and is not deleted here.
CameraCapture::CameraCapture(ICameraBackend* backend, QObject* parent) : QObject(parent), m_backend(backend)
{
    qInfo() << "CameraCapture: constructed";
}

CameraCapture::~CameraCapture()
{
    // Stopping first ends a start wait and voids any still in flight before the members go.
    stop();
    qInfo() << "CameraCapture: destroyed";
}

bool CameraCapture::isRunning() const
{
    return session != nullptr;
}

bool CameraCapture::startPreview(QWidget* host, QString* error)
{
    // The earlier preview goes first, so at most one session and one view exist at a time.
    stop();
    if (!host) {
        qWarning() << "CameraCapture: startPreview null host";
        setError(error, "CAMERA_UNAVAILABLE");
        return false;
    }

    QString moduleError;
    // The module is needed even with a backend given, since the preview view is built from it.
    const CameraModuleFactory* camera = cameraModule().get(&moduleError);
    if (!camera) {
        qWarning() << "CameraCapture: no camera module" << moduleError;
        setError(error, "CAMERA_UNAVAILABLE");
        return false;
    }
    // Made once; m_ownBackend keeps it alive for later previews.
    if (m_systemCamera && !m_backend) {
        m_ownBackend = camera->backend();
        m_backend = m_ownBackend.get();
    }

    ICameraBackend::OpenFailure failure = ICameraBackend::OpenFailure::None;
    QString description;
    std::unique_ptr<ICameraSession> opened =
        m_backend ? m_backend->openDefaultCamera(&failure, &description) : nullptr;
    // With no backend, the failure stays None and is reported as no device.
    if (!opened) {
        switch (failure) {
        case ICameraBackend::OpenFailure::InputFailed:
            qWarning() << "CameraCapture: input failed" << description;
            setError(error, "CAMERA_UNAVAILABLE");
            break;
        case ICameraBackend::OpenFailure::CannotAddInput:
            qWarning() << "CameraCapture: cannot add input";
            setError(error, "CAMERA_UNAVAILABLE");
            break;
        case ICameraBackend::OpenFailure::CannotAddOutput:
            qWarning() << "CameraCapture: cannot add photo output";
            setError(error, "PHOTO_CAPTURE_FAILED");
            break;
        case ICameraBackend::OpenFailure::NoDevice:
        case ICameraBackend::OpenFailure::None:
            qWarning() << "CameraCapture: no default video device";
            setError(error, "CAMERA_UNAVAILABLE");
            break;
        }
        return false;
    }

    // When this check fails, the opened session is released as its pointer leaves scope.
    if (!host->isWindow()) {
        qWarning() << "CameraCapture: startPreview host is not a top-level window";
        setError(error, "CAMERA_UNAVAILABLE");
        return false;
    }

    host->setAutoFillBackground(false);
    const bool hostNative = host->internalWinId() != 0;
    // The view is a child of the host, so the QPointer shows later whether the host deleted it
    // during the wait.
    QPointer<CameraPreviewView> view = new CameraPreviewView(host, *camera);
    view->fitToParent();
    // Our own view can always mirror, so the preview is always shown mirrored.
    view->setMirrored(true);
    qInfo() << "CameraCapture: preview mirrored";
    view->show();
    view->raise();
    qInfo() << "CameraCapture: preview added as sublayer bounds=" << view->width() << "x" << view->height()
             << "qtLayer=" << hostNative;
    opened->setPreviewSink(view->videoSink());

    // Returns once the camera runs, it fails, or the wait runs out.
    bool running = opened->isRunning();
    QString startFailure;
    if (!running) {
        QEventLoop loop;
        // Only a switch to running ends the wait; a switch off keeps waiting for a failure or the
        // timer.
        connect(opened.get(), &ICameraSession::runningChanged, &loop, [&](bool on) {
            if (on) {
                running = true;
                loop.quit();
            }
        });
        connect(opened.get(), &ICameraSession::failed, &loop, [&](const QString& text) {
            startFailure = text;
            loop.quit();
        });
        // With the loop as its context, the timer's handler is dropped if the loop goes first.
        QTimer::singleShot(m_startTimeoutMs, &loop, [&] {
            startFailure = QStringLiteral("timed out");
            loop.quit();
        });
        const QPointer<CameraCapture> self(this);
        // stop raises m_generation, so a changed value after the wait means a stop came in
        // meanwhile.
        const quint64 generation = m_generation;
        // The session may report running or a failure during this call, and then the loop is not
        // entered.
        opened->startRunning();
        if (!running && startFailure.isEmpty()) {
            m_startWait = &loop;
            // Events other than user input still run here, so this object, the host or the view
            // may be destroyed during the wait.
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            // m_startWait is a member, so it is cleared only while the object still exists.
            if (self)
                m_startWait = nullptr;
        }
        if (!self || m_generation != generation) {
            // Destroyed or stopped while the camera was starting: nothing may survive.
            opened->setPreviewSink(nullptr);
            delete view.data();
            qWarning() << "CameraCapture: startPreview cancelled while starting";
            setError(error, "CAMERA_UNAVAILABLE");
            return false;
        }
    }
    // Reached after a failure or a timeout; a session that already ran before the wait skips the
    // wait entirely.
    if (!running) {
        qWarning() << "CameraCapture: camera did not start" << startFailure;
        opened->setPreviewSink(nullptr);
        delete view.data();
        setError(error, "CAMERA_UNAVAILABLE");
        return false;
    }
    // The camera runs, but the host deleted the view along with its children during the wait.
    if (!view) {
        qWarning() << "CameraCapture: host went away while starting";
        opened->setPreviewSink(nullptr);
        setError(error, "CAMERA_UNAVAILABLE");
        return false;
    }

    // From here on, this object owns the session and the view until stop.
    session = std::move(opened);
    previewLayer = view;
    qInfo() << "CameraCapture: preview started device=" << session->deviceName() << "host=" << host->size()
             << "nsBounds=" << view->width() << "x" << view->height();
    syncPreviewLayer();
    return true;
}

void CameraCapture::stop()
{
    // Raising the generation first means a start wait that is quit below sees the change and
    // cleans up its own session and view.
    ++m_generation;
    if (m_startWait)
        m_startWait->quit();
    if (session)
        session->setPreviewSink(nullptr);
    // The view may already be gone with its host, and then the QPointer is null.
    if (previewLayer)
        delete previewLayer.data();
    previewLayer = nullptr;
    if (session) {
        if (session->isRunning())
            session->stopRunning();
        session.reset();
        qInfo() << "CameraCapture: session stopped";
    }
}

void CameraCapture::syncPreviewLayer()
{
    if (!previewLayer) {
        qWarning() << "CameraCapture: syncPreviewLayer no layer";
        return;
    }
    if (!previewLayer->parentWidget()) {
        qWarning() << "CameraCapture: syncPreviewLayer no superlayer";
        return;
    }
    previewLayer->fitToParent();
    // A selected preview gets a 3-pixel opaque white border, any other a 1-pixel one at 75%
    // opacity, both with corner radius 8.
    const int border = previewSelected ? 3 : 1;
    QColor colour = Qt::white;
    colour.setAlphaF(previewSelected ? 1.0f : 0.75f);
    previewLayer->setFrameStyle(kCornerRadius, border, colour);
    qInfo() << "CameraCapture: preview layer frame=" << previewLayer->width() << "x" << previewLayer->height()
             << "selected=" << previewSelected << "border=" << border;
}

void CameraCapture::setPreviewSelected(bool selected)
{
    previewSelected = selected;
    qInfo() << "CameraCapture: preview selected=" << selected << "running=" << isRunning();
    // Without a view, the choice is only stored and applied by the next preview's sync.
    if (previewLayer)
        syncPreviewLayer();
}

void CameraCapture::captureStill()
{
    if (!session) {
        qWarning() << "CameraCapture: captureStill without output";
        emit stillFailed(QStringLiteral("PHOTO_CAPTURE_FAILED"));
        return;
    }
    // The handler may run on any thread and outlive this object: it holds only
    // a guarded pointer, and the pointer is tested on the main thread.
    const QPointer<CameraCapture> self(this);
    // A stop or a new preview before the photo returns changes this value, and the photo is then
    // dropped.
    const quint64 generation = m_generation;
    qInfo() << "CameraCapture: captureStill";
    session->captureStill([self, generation](QByteArray data, QString error) {
        if (!error.isEmpty())
            qWarning() << "CameraCapture: photo error" << error;
        else
            qInfo() << "CameraCapture: photo bytes=" << data.size();
        // Without an application there is no event loop to carry the result, so it is dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // Queued on the application object, so the result arrives on the application's thread,
        // where self can be tested.
        QMetaObject::invokeMethod(
            app,
            [self, generation, data = std::move(data), error = std::move(error)] {
                deliverStill(self, generation, data, error);
            },
            Qt::QueuedConnection);
    });
}

void CameraCapture::deliverStill(QPointer<CameraCapture> self, quint64 generation, const QByteArray& data,
                                 const QString& error)
{
    if (!self) {
        qWarning() << "CameraCapture: still callback after destroy";
        return;
    }
    // A still asked for before a stop belongs to a session that is gone.
    if (generation != self->m_generation) {
        qWarning() << "CameraCapture: still of a stopped session dropped";
        return;
    }
    self->finishStill(data, error);
}

void CameraCapture::finishStill(const QByteArray& data, const QString& error)
{
    // An empty photo counts as a failure even without an error text.
    if (!error.isEmpty() || data.isEmpty()) {
        emit stillFailed(QStringLiteral("PHOTO_CAPTURE_FAILED"));
        return;
    }
    QImage image;
    // Qt reads the image format from the data itself.
    if (!image.loadFromData(data)) {
        qWarning() << "CameraCapture: JPEG load failed bytes=" << data.size();
        emit stillFailed(QStringLiteral("PHOTO_CAPTURE_FAILED"));
        return;
    }
    // Flipped left to right to match the mirrored preview, then given one fixed 32-bit ARGB format
    // for every receiver.
    image = image.mirrored(true, false).convertToFormat(QImage::Format_ARGB32);
    qInfo() << "CameraCapture: still ready" << image.size();
    emit stillReady(image);
}
