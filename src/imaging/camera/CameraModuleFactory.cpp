/*
 * Builds the process-wide camera module: the Qt backend maker paired with a maker of frame
 * receivers. Each receiver owns a video sink, keeps the newest frame delivered to it, and then
 * calls the given callback.
 */
#include "imaging/CameraModuleFactory.h"

#include "imaging/ICameraBackend.h"

#include <QVideoFrame>
#include <QVideoSink>

namespace {

class VideoSinkFrames final : public ICameraFrames {
public:
    explicit VideoSinkFrames(std::function<void()> frameArrived)
    {
        QObject::connect(&m_sink, &QVideoSink::videoFrameChanged, &m_sink,
                         [this, frameArrived = std::move(frameArrived)](const QVideoFrame& frame) {
                             // The frame is stored before the callback runs, so a callback that
                             // calls latestImage already sees it.
                             m_frame = frame;
                             if (frameArrived)
                                 frameArrived();
                         });
    }

    QVideoSink* sink() const override { return &m_sink; }
    // Converts on every call; before any frame arrives the stored frame is invalid and a null
    // image comes back.
    QImage latestImage() const override { return m_frame.isValid() ? m_frame.toImage() : QImage(); }

private:
    // mutable because the const sink() hands out a writable pointer.
    mutable QVideoSink m_sink;
    QVideoFrame m_frame;
};

} // namespace

const CameraModuleFactory& linkedCameraModule()
{
    // A function-local static, so the factory is built once, on the first call.
    static const CameraModuleFactory factory{
        makeQtCameraBackend,
        [](std::function<void()> frameArrived) {
            return std::unique_ptr<ICameraFrames>(std::make_unique<VideoSinkFrames>(std::move(frameArrived)));
        },
    };
    return factory;
}
