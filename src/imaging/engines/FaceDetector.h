#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

// A face found by the first detector: a normalised box (0 to 1) of the
// searched image with the origin at the bottom-left corner.
struct FaceObservation {
    QRectF boundingBox;
    float confidence = 0.0f;
};

// Facial landmarks of one face: how many points each region has (0 = not found).
struct FaceLandmarks {
    int leftEyePoints = 0;
    int rightEyePoints = 0;
    int nosePoints = 0;
    int outerLipsPoints = 0;
    float confidence = 0.0f;
};

// A face found by the second detector, in pixels of the searched image with
// the origin at the bottom-left corner.
struct FaceFeature {
    QRectF bounds;
    bool hasLeftEyePosition = false;
    bool hasRightEyePosition = false;
    bool hasMouthPosition = false;
};

// What one part of a split search found: the windows the cascade accepted,
// not yet grouped into faces, in pixels of the searched area, which starts
// at `origin` of the searched image and was searched shrunk by `shrink`
// (pixels of the image per searched pixel).
struct FaceSearchPart {
    bool ok = false;
    QString error;
    int search = 0; // which of the detector's own searches the part is of
    QPoint origin;
    double shrink = 1.0;
    QList<QRect> windows;
};

class IFaceDetector {
public:
    virtual ~IFaceDetector() = default;

    // The first detector over the whole image, for faces whose shorter side is
    // at least `minFaceSide` and, when `maxFaceSide` is above 0, at most
    // `maxFaceSide` pixels of the image (others are of no use to the caller).
    // False with a description when it cannot run.
    virtual bool detectFaceRectangles(const QImage& image, int minFaceSide, int maxFaceSide,
                                      QList<FaceObservation>* faces, QString* error) = 0;

    // The smallest face side, in pixels of the searched image, that the first
    // detector finds reliably; 0 when it has no such limit.
    virtual int smallestReliableFaceSide() const { return 0; }

    // Landmarks of one face of `image`: one entry per landmark result.
    virtual bool detectLandmarks(const QImage& image, const FaceObservation& face, QList<FaceLandmarks>* results,
                                 QString* error) = 0;

    // The second, independent detector over the whole image.
    virtual bool detectFaceFeatures(const QImage& image, QList<FaceFeature>* features, QString* error) = 0;

    // False when the face at `face` (pixels of `shot`, the colour shot) is
    // drawn rather than photographed: an emoji, a smiley icon, a cartoon.
    virtual bool isPhotographedFace(const QImage& shot, const QRect& face) const
    {
        Q_UNUSED(shot);
        Q_UNUSED(face);
        return true;
    }

    // Small photographs of `shot` (a grey shot), such as avatars beside a
    // name, in its pixels: a face in one is too small for the searches of
    // the whole shot to see. Each is searched on its own, enlarged. None
    // unless the detector can tell them.
    virtual QList<QRect> smallPhotographs(const QImage& shot) const
    {
        Q_UNUSED(shot);
        return {};
    }

    // The first detector over one enlarged small photograph: every face in
    // it, turned aside too, as detectFaceRectangles gives them.
    virtual bool detectSmallPhotoFaces(const QImage& photo, QList<FaceObservation>* faces, QString* error)
    {
        return detectFaceRectangles(photo, 0, 0, faces, error);
    }

    // The part of `shot` (a grey shot) where a face can be at all, in its
    // pixels; searches cut and upscale only that part. The whole shot unless
    // the detector knows better; empty when no face can be anywhere.
    virtual QRect searchableArea(const QImage& shot) const { return shot.rect(); }

    // Another detector of this kind, for use on another thread beside this
    // one; null when there is none (the caller then uses this one in turn).
    virtual std::unique_ptr<IFaceDetector> newInstance() const { return nullptr; }

    // A search too large for one core may be split into parts, searched on
    // their own by detectors of this kind (see newInstance) and grouped once
    // all are done, into the faces the whole search finds. How many parts
    // the first detector's search of an image of `size` takes (1: not split).
    virtual int faceRectangleParts(const QSize& size, int minFaceSide, int maxFaceSide)
    {
        Q_UNUSED(size);
        Q_UNUSED(minFaceSide);
        Q_UNUSED(maxFaceSide);
        return 1;
    }
    virtual void searchFaceRectanglePart(const QImage& image, int minFaceSide, int maxFaceSide, int part,
                                         FaceSearchPart* result)
    {
        Q_UNUSED(image);
        Q_UNUSED(minFaceSide);
        Q_UNUSED(maxFaceSide);
        Q_UNUSED(part);
        result->ok = false;
        result->error = QStringLiteral("search not split");
    }
    // The faces of every part of one search of an image of `size`, as
    // detectFaceRectangles gives them.
    virtual bool groupFaceRectangles(const QSize& size, const QList<FaceSearchPart>& parts,
                                     QList<FaceObservation>* faces, QString* error)
    {
        Q_UNUSED(size);
        Q_UNUSED(parts);
        Q_UNUSED(faces);
        if (error)
            *error = QStringLiteral("search not split");
        return false;
    }

    // The same for the second detector over a shot, planned for a searched
    // area of `planned` size (the searchable area, see searchableArea).
    virtual int faceFeatureParts(const QSize& planned)
    {
        Q_UNUSED(planned);
        return 1;
    }
    virtual void searchFaceFeaturePart(const QImage& image, const QSize& planned, int part, FaceSearchPart* result)
    {
        Q_UNUSED(image);
        Q_UNUSED(planned);
        Q_UNUSED(part);
        result->ok = false;
        result->error = QStringLiteral("search not split");
    }
    virtual bool combineFaceFeatures(const QImage& image, const QList<FaceSearchPart>& parts,
                                     QList<FaceFeature>* features, QString* error)
    {
        Q_UNUSED(image);
        Q_UNUSED(parts);
        Q_UNUSED(features);
        if (error)
            *error = QStringLiteral("search not split");
        return false;
    }
};

// OpenCV cascades: frontal (alt2) for the first detector, LBP frontal and
// Haar profile for the second; eye and smile cascades stand in for landmarks.
// Loads each cascade once per instance, when first needed; one instance
// serves one thread.
class OpenCvFaceDetector final : public IFaceDetector {
public:
    // `cascadeDir` holds haarcascades/ and lbpcascades/.
    explicit OpenCvFaceDetector(const QString& cascadeDir = QStringLiteral("/usr/share/opencv4"));
    ~OpenCvFaceDetector() override;

    bool detectFaceRectangles(const QImage& image, int minFaceSide, int maxFaceSide, QList<FaceObservation>* faces,
                              QString* error) override;
    int smallestReliableFaceSide() const override;
    bool detectLandmarks(const QImage& image, const FaceObservation& face, QList<FaceLandmarks>* results,
                         QString* error) override;
    bool detectFaceFeatures(const QImage& image, QList<FaceFeature>* features, QString* error) override;
    bool isPhotographedFace(const QImage& shot, const QRect& face) const override;
    QRect searchableArea(const QImage& shot) const override;
    QList<QRect> smallPhotographs(const QImage& shot) const override;
    bool detectSmallPhotoFaces(const QImage& photo, QList<FaceObservation>* faces, QString* error) override;
    std::unique_ptr<IFaceDetector> newInstance() const override;
    int faceRectangleParts(const QSize& size, int minFaceSide, int maxFaceSide) override;
    void searchFaceRectanglePart(const QImage& image, int minFaceSide, int maxFaceSide, int part,
                                 FaceSearchPart* result) override;
    bool groupFaceRectangles(const QSize& size, const QList<FaceSearchPart>& parts, QList<FaceObservation>* faces,
                             QString* error) override;
    int faceFeatureParts(const QSize& planned) override;
    void searchFaceFeaturePart(const QImage& image, const QSize& planned, int part, FaceSearchPart* result) override;
    bool combineFaceFeatures(const QImage& image, const QList<FaceSearchPart>& parts, QList<FaceFeature>* features,
                             QString* error) override;

private:
    struct Cascades;
    enum class Use { FirstDetector, Landmarks, SecondFrontal, SecondProfile };
    bool ensureLoaded(Use use, QString* error);
    // One part of the second detector's searches: which search, and the
    // first and last window sizes of its band (a last of 0 x 0: no limit).
    struct FeaturePlanPart {
        int search;
        int firstWidth;
        int firstHeight;
        int lastWidth;
        int lastHeight;
    };
    std::vector<FeaturePlanPart> featurePlan(const QSize& planned, bool split);
    void searchFeaturePart(const QImage& image, const FeaturePlanPart& part, FaceSearchPart* result);

    QString m_dir;
    std::unique_ptr<Cascades> m_cascades;
};

// Lanczos resampling of the whole image by `scale` (both axes); null on
// failure or when a side of the result would exceed 16384 pixels.
QImage lanczosResize(const QImage& image, double scale);

// Whether lanczosResize takes `size` by `scale`. The platform's scaler refuses
// results beyond its largest texture side; so does this one, which keeps a
// thin strip of a shot from being blown up to hundreds of megapixels.
inline bool lanczosResizeFits(const QSize& size, double scale)
{
    constexpr double maxSide = 16384;
    return scale > 0.0 && size.width() * scale <= maxSide + 0.5 && size.height() * scale <= maxSide + 0.5;
}
