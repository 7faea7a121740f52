#pragma once

#include <QImage>

#include <memory>

class IDataDetector;
class IFaceDetector;
class IPersonSegmenter;
class ITextRecognizer;

// What the imaging engines module hands out: the default recognisers, the
// segmenter and the Lanczos scaler, all on OpenCV, Tesseract and
// libphonenumber. Each made object serves one thread.
struct ImagingEngineFactory {
    std::unique_ptr<IFaceDetector> (*faceDetector)();
    std::unique_ptr<ITextRecognizer> (*textRecognizer)();
    std::unique_ptr<IDataDetector> (*dataDetector)();
    // GrabCut seeded by the faces the first detector finds.
    std::unique_ptr<IPersonSegmenter> (*personSegmenter)();
    QImage (*lanczosResize)(const QImage& image, double scale);
};

// The engines of the binary that links them: the module's, or a test's.
const ImagingEngineFactory& linkedImagingEngines();

// The name the module exports its factory under (a C symbol).
#define TAV_IMAGING_ENGINES_SYMBOL "tavrinel_imaging_engines_v1"
