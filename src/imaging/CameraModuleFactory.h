#pragma once

#include <QImage>

#include <functional>
#include <memory>

class ICameraBackend;
class QVideoSink;

// The camera preview's side of a session: where the session sends its live
// frames, and the latest of them.
class ICameraFrames {
public:
    virtual ~ICameraFrames() = default;
    virtual QVideoSink* sink() const = 0;
    // The latest frame as an image, null before the first. Converted on each
    // call, so frames that arrive faster than the screen repaints cost nothing.
    virtual QImage latestImage() const = 0;
};

// What the camera module hands out: the camera through Qt Multimedia and the
// frames of a preview. Main thread only.
struct CameraModuleFactory {
    std::unique_ptr<ICameraBackend> (*backend)();
    // Calls `frameArrived` on each new frame.
    std::unique_ptr<ICameraFrames> (*previewFrames)(std::function<void()> frameArrived);
};

// The camera code of the binary that links it: the module's, or a test's.
const CameraModuleFactory& linkedCameraModule();

// The name the module exports its factory under (a C symbol).
#define TAV_CAMERA_MODULE_SYMBOL "tavrinel_camera_v1"
