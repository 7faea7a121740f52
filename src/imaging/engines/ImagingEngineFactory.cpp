#include "imaging/engines/ImagingEngineFactory.h"

#include "imaging/engines/DataDetector.h"
#include "imaging/engines/FaceDetector.h"
#include "imaging/engines/GrabCutSegmenter.h"
#include "imaging/engines/TextRecognizer.h"

namespace {

// The smallest face, in pixels of the searched image, that seeds a cut-out.
constexpr int kMinFaceSide = 20;

// The face cascade loads once per thread; a photo cycle calls this again and again.
bool findPhotoFaces(const QImage& photo, QList<QRect>* faces, QString* error)
{
    thread_local OpenCvFaceDetector detector;
    QList<FaceObservation> found;
    if (!detector.detectFaceRectangles(photo, kMinFaceSide, 0, &found, error))
        return false;
    const double w = photo.width();
    const double h = photo.height();
    for (const FaceObservation& o : found) {
        const QRectF& b = o.boundingBox; // normalised, bottom-left origin
        faces->append(QRectF(b.x() * w, (1.0 - b.y() - b.height()) * h, b.width() * w, b.height() * h).toRect());
    }
    return true;
}

} // namespace

const ImagingEngineFactory& linkedImagingEngines()
{
    static const ImagingEngineFactory factory{
        [] { return std::unique_ptr<IFaceDetector>(std::make_unique<OpenCvFaceDetector>()); },
        [] { return std::unique_ptr<ITextRecognizer>(std::make_unique<TesseractTextRecognizer>()); },
        [] { return std::unique_ptr<IDataDetector>(std::make_unique<PhoneAndLinkDetector>()); },
        [] { return std::unique_ptr<IPersonSegmenter>(std::make_unique<GrabCutSegmenter>(findPhotoFaces)); },
        lanczosResize,
    };
    return factory;
}
