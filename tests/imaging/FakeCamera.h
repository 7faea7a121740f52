/*
 * A test double for ICameraBackend. openDefaultCamera either reports the configured refusal or
 * creates a FakeCameraSession with the next id. Each session logs its open, start, stop and
 * release into events and keeps liveSessions counted. A running session pushes frames to its
 * preview sink every 30 ms, and captureStill answers on a new thread, which can be held on a
 * semaphore until releaseStills. Sessions keep a raw pointer back to the backend, so the backend
 * must outlive them. The destructor joins still threads.
 */
#pragma once

#include "imaging/ICameraBackend.h"

#include <QImage>
#include <QSemaphore>
#include <QStringList>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <cstring>
#include <thread>
#include <vector>

// A camera that plays fixture frames into the preview and hands out a fixed
// still from a thread of its own, as a real camera's capture queue does.
class FakeCameraBackend final : public ICameraBackend {
public:
    // How startRunning behaves. AtOnce runs synchronously. Later runs after 20 ms. Fails emits
    // failed on the next event-loop pass without running. Never leaves isRunning false.
    enum class Start { AtOnce, Later, Fails, Never };

    // Any value other than None makes open fail and is returned through the failure out-parameter.
    OpenFailure refuse = OpenFailure::None;
    QString inputDescription = QStringLiteral("device busy");
    Start start = Start::AtOnce;
    QList<QImage> frames;
    QByteArray stillData;
    QString stillError;
    bool holdStills = false;  // stills wait for releaseStills()
    QStringList events;       // "open 1", "start 1", "stop 1", "release 1", ...
    // Raised by each session's constructor and lowered by its destructor, so it counts sessions
    // not yet destroyed.
    int liveSessions = 0;
    int stillsRequested = 0;

    ~FakeCameraBackend() override { joinStills(); }

    std::unique_ptr<ICameraSession> openDefaultCamera(OpenFailure* failure, QString* description) override;

    void releaseStills(int n = 1) { m_gate.release(n); }
    void joinStills()
    {
        // 1000 permits free every held still thread before the joins. Taking back what is left
        // afterwards resets the gate to zero, so later held stills block again.
        m_gate.release(1000);
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
        m_gate.acquire(m_gate.available());
    }

    // Converts to ARGB32, which is 4 bytes per pixel, then copies row by row, because the frame's
    // stride can differ from the image's. A failed map yields an invalid frame.
    static QVideoFrame frameFrom(const QImage& source)
    {
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        QVideoFrame frame(QVideoFrameFormat(image.size(),
                                            QVideoFrameFormat::pixelFormatFromImageFormat(image.format())));
        if (!frame.map(QVideoFrame::WriteOnly))
            return QVideoFrame();
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), image.width() * 4);
        frame.unmap();
        return frame;
    }

private:
    friend class FakeCameraSession;
    QSemaphore m_gate;
    std::vector<std::thread> m_threads;
    int m_opened = 0;
};

class FakeCameraSession final : public ICameraSession {
public:
    FakeCameraSession(FakeCameraBackend* backend, int id) : m_backend(backend), m_id(id)
    {
        ++m_backend->liveSessions;
        m_backend->events << QStringLiteral("open %1").arg(id);
        m_player.setInterval(30);
        // With the session as the connection context, ticks stop reaching it once it is destroyed.
        QObject::connect(&m_player, &QTimer::timeout, this, [this] { showNextFrame(); });
    }
    ~FakeCameraSession() override
    {
        --m_backend->liveSessions;
        m_backend->events << QStringLiteral("release %1").arg(m_id);
    }

    QString deviceName() const override { return QStringLiteral("Fake Camera"); }
    void setPreviewSink(QVideoSink* sink) override { m_sink = sink; }
    bool isRunning() const override { return m_running; }

    void startRunning() override
    {
        m_backend->events << QStringLiteral("start %1").arg(m_id);
        switch (m_backend->start) {
        case FakeCameraBackend::Start::AtOnce:
            run();
            break;
        case FakeCameraBackend::Start::Later:
            QTimer::singleShot(20, this, [this] { run(); });
            break;
        case FakeCameraBackend::Start::Fails:
            QTimer::singleShot(0, this, [this] { emit failed(QStringLiteral("device lost")); });
            break;
        case FakeCameraBackend::Start::Never:
            break;
        }
    }

    void stopRunning() override
    {
        m_backend->events << QStringLiteral("stop %1").arg(m_id);
        m_player.stop();
        m_running = false;
        emit runningChanged(false);
    }

    void captureStill(StillHandler handler) override
    {
        ++m_backend->stillsRequested;
        // Values are copied at request time, so later changes to the backend do not alter a
        // pending still. The handler runs on the worker thread.
        const QByteArray data = m_backend->stillData;
        const QString error = m_backend->stillError;
        const bool hold = m_backend->holdStills;
        QSemaphore* gate = &m_backend->m_gate;
        // Threads are kept by the backend so that joinStills can join them.
        m_backend->m_threads.emplace_back([handler = std::move(handler), data, error, hold, gate] {
            if (hold)
                gate->acquire();
            handler(data, error);
        });
    }

private:
    void run()
    {
        m_running = true;
        // Shows a frame at once instead of waiting for the first 30 ms tick.
        showNextFrame();
        m_player.start();
        emit runningChanged(true);
    }
    void showNextFrame()
    {
        // Without a sink or frames, nothing is sent and m_next stays put. Otherwise frames loop by
        // index modulo their count.
        if (!m_sink || m_backend->frames.isEmpty())
            return;
        m_sink->setVideoFrame(FakeCameraBackend::frameFrom(m_backend->frames.at(m_next % m_backend->frames.size())));
        ++m_next;
    }

    FakeCameraBackend* m_backend;
    int m_id;
    QVideoSink* m_sink = nullptr;
    bool m_running = false;
    QTimer m_player;
    int m_next = 0;
};

inline std::unique_ptr<ICameraSession> FakeCameraBackend::openDefaultCamera(OpenFailure* failure, QString* description)
{
    *failure = refuse;
    if (refuse != OpenFailure::None) {
        if (refuse == OpenFailure::InputFailed && description)
            *description = inputDescription;
        return nullptr;
    }
    // Ids start at 1 and grow with each successful open.
    return std::make_unique<FakeCameraSession>(this, ++m_opened);
}
