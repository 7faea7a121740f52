#include "imaging/SensitiveFaces.h"

#include "imaging/DetectSensitive.h"
#include "imaging/ImagingEngines.h"
#include "imaging/engines/FaceDetector.h"

#include <QDebug>

#include <QRegion>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kUpscaleTarget = 512;
constexpr int kMinFaceSide = 8;
constexpr double kBulkySideFraction = 0.18;
constexpr double kBulkyVisionFraction = 0.35;
constexpr double kMergeIou = 0.4;
constexpr double kFullFrameScale = 3.0;
constexpr int kFullFrameMaxSide = 4096;
constexpr double kFullFrameMinScale = 1.25;
// A more upscaled search looks for faces this much beyond the size where a
// less upscaled one takes over, so that a face at the border of the two
// gathers its hits in one search at least.
constexpr double kSizeOverlap = 1.2;
// A small photograph is searched enlarged to this short side: the face in
// an avatar then spans a hundred pixels or so, well above the detectors'
// smallest sure find.
constexpr int kSmallPhotoSide = 160;

const char* trueFalse(bool value)
{
    return value ? "true" : "false";
}

QString descriptionOrNil(const QString& description)
{
    return description.isEmpty() ? QStringLiteral("nil") : description;
}

double tileScale(const QSize& pixels)
{
    const int minSide = qMin(pixels.width(), pixels.height());
    if (minSide < 1 || minSide >= kUpscaleTarget)
        return 1.0;
    const double scale = double(kUpscaleTarget) / minSide;
    return lanczosResizeFits(pixels, scale) ? scale : 1.0;
}

double fullFrameScale(int width, int height)
{
    const int maxSide = qMax(width, height);
    return kFullFrameScale * maxSide > kFullFrameMaxSide ? double(kFullFrameMaxSide) / maxSide : kFullFrameScale;
}


} // namespace

namespace sensitive {

void addTile(QList<QRect>* tiles, const QRect& rect, int minWidth, int minHeight)
{
    if (rect.width() < minWidth || rect.height() < minHeight) {
        qInfo() << "detectSensitive: skip tiny tile" << rect << "min=" << minWidth << "x" << minHeight;
        return;
    }
    if (tiles->contains(rect)) {
        qInfo() << "detectSensitive: skip duplicate tile" << rect;
        return;
    }
    tiles->append(rect);
    qInfo() << "detectSensitive: add face tile" << rect << "count=" << tiles->size();
}

void appendGridTiles(QList<QRect>* tiles, int areaWidth, int areaHeight, int columns, int rows, int overlapX,
                     int overlapY, int minSide)
{
    if (areaWidth < 1 || areaHeight < 1) {
        qWarning() << "detectSensitive: appendGridTiles invalid" << areaWidth << "x" << areaHeight << "grid=" << columns
                   << "x" << rows;
        return;
    }
    const int tileWidth = qMax(1, (areaWidth + (columns - 1) * overlapX) / columns);
    const int tileHeight = qMax(1, (areaHeight + (rows - 1) * overlapY) / rows);
    qInfo() << "detectSensitive: grid" << columns << "x" << rows << "tile=" << tileWidth << "x" << tileHeight
            << "overlap=" << overlapX << "x" << overlapY << "minSide=" << minSide;
    const int stepX = qMax(1, tileWidth - overlapX);
    const int stepY = qMax(1, tileHeight - overlapY);
    for (int r = 0; r < rows; ++r) {
        const int y = qMin(areaHeight - 1, r * stepY);
        const int h = qMin(tileHeight, areaHeight - y);
        for (int c = 0; c < columns; ++c) {
            const int x = qMin(areaWidth - 1, c * stepX);
            const int w = qMin(tileWidth, areaWidth - x);
            addTile(tiles, QRect(x, y, w, h), minSide, minSide);
        }
    }
}

QList<QRect> planFaceTiles(int width, int height)
{
    QList<QRect> tiles;
    const int stripH = qMax(64, height / 4);
    const int iconH = qBound(48, height / 8, 128);
    addTile(&tiles, QRect(0, 0, width, height), 1, 1);
    addTile(&tiles, QRect(0, 0, width, stripH), 64, 64);
    appendGridTiles(&tiles, width, height, 3, 2, qMax(24, width / 12), qMax(24, height / 12), 64);
    appendGridTiles(&tiles, width, height, 6, 4, qMax(16, width / 24), qMax(16, height / 24), 48);
    appendGridTiles(&tiles, width, iconH, 10, 1, qMax(8, width / 40), 0, 32);
    qInfo() << "detectSensitive: face tiles=" << tiles.size() << "image=" << width << "x" << height
            << "stripH=" << stripH << "iconH=" << iconH;
    return tiles;
}

void mergeFace(QList<QRect>* faces, const QRect& face)
{
    if (face.isEmpty())
        return;
    for (QRect& listed : *faces) {
        const QRect inter = listed.intersected(face);
        if (inter.isEmpty())
            continue;
        const double interArea = double(inter.width()) * inter.height();
        const double unionArea = double(listed.width()) * listed.height() + double(face.width()) * face.height()
            - interArea;
        if (unionArea > 0 && interArea / unionArea > kMergeIou) {
            const QRect before = listed;
            if (double(face.width()) * face.height() < double(listed.width()) * listed.height())
                listed = face;
            qInfo() << "detectSensitive: merge face keep-smaller iou=" << interArea / unionArea << before << "+"
                    << face << "->" << listed;
            return;
        }
    }
    faces->append(face);
    qInfo() << "detectSensitive: keep face" << face << "count=" << faces->size();
}

QRect paddedFaceRect(const QRect& face, int width, int height)
{
    const int mx = qMax(2, qRound(0.08 * face.width()));
    const int my = qMax(2, qRound(0.08 * face.height()));
    return face.adjusted(-mx, -my, mx, my).intersected(QRect(0, 0, width, height));
}

namespace {

void logLanczos(double scale, const QSize& in, const QSize& out)
{
    qInfo() << "detectSensitive: lanczos scale=" << scale << "in=" << in.width() << "x" << in.height()
            << "out=" << out.width() << "x" << out.height() << "extentOrigin=" << 0 << 0 << "extentSize=" << out.width()
            << "x" << out.height();
}

bool requestSizesValid(const QSize& vision, int tileWidth, int tileHeight)
{
    return tileWidth >= 1 && tileHeight >= 1 && vision.width() >= 1 && vision.height() >= 1;
}

void warnEmptyRequest(const QSize& vision, const QRect& tile, int tileWidth, int tileHeight)
{
    qWarning() << "detectSensitive: runVisionFaceRequest empty size vision=" << vision.width() << "x"
               << vision.height() << "tilePx=" << tileWidth << "x" << tileHeight << "tile=" << tile;
}

// The first detector's answer for one searched image.
struct FaceRequest {
    bool ok = false;
    QString error;
    QList<FaceObservation> observations;
};

// The face sides, in pixels of a `vision` sized image of a tile of
// `tileWidth` x `tileHeight`, that one request asks for: faces that would map
// to less than the smallest kept side are not asked for (7.5 px still rounds
// up to 8), nor those other searches find. A largest of 0: no limit.
struct VisionSides {
    int smallest = 0;
    int largest = 0;
};

VisionSides visionSides(const QSize& vision, int tileWidth, int tileHeight, const FaceSizes& sizes)
{
    const double visionPerShotPixel
        = qMin(double(vision.width()) / tileWidth, double(vision.height()) / tileHeight);
    VisionSides sides;
    sides.smallest = int(std::floor(qMax(kMinFaceSide - 0.5, sizes.smallest) * visionPerShotPixel));
    sides.largest = std::isfinite(sizes.largest)
        ? qMax(1, int(std::ceil(qMax(0.0, sizes.largest) * visionPerShotPixel)))
        : 0;
    return sides;
}

FaceRequest requestVisionFaces(IFaceDetector* detector, const QImage& visionImage, int tileWidth, int tileHeight,
                               const FaceSizes& sizes)
{
    const VisionSides sides = visionSides(visionImage.size(), tileWidth, tileHeight, sizes);
    FaceRequest request;
    request.ok = detector->detectFaceRectangles(visionImage, sides.smallest, sides.largest, &request.observations,
                                                &request.error);
    return request;
}

// Maps, filters and merges the faces of one request of a `vision` sized image;
// bulky faces are checked for landmarks in `visionImage`.
void mergeVisionFaces(IFaceDetector* detector, const QImage& visionImage, const QSize& vision,
                      const FaceRequest& request, const QRect& tile, int tileWidth, int tileHeight, int width,
                      int height, QList<QRect>* faces)
{
    const int visionWidth = vision.width();
    const int visionHeight = vision.height();
    if (!request.ok) {
        qWarning() << "detectSensitive: Vision faces failed tile=" << tile << "vision=" << visionWidth << "x"
                   << visionHeight << descriptionOrNil(request.error);
        return;
    }

    const QRect shotRect(0, 0, width, height);
    int raw = 0;
    for (const FaceObservation& observation : request.observations) {
        const QRect v = visionBoxToPixelRect(visionWidth, visionHeight, observation.boundingBox);
        const double sx = double(tileWidth) / visionWidth;
        const double sy = double(tileHeight) / visionHeight;
        const QRect local = QRect(qRound(v.x() * sx), qRound(v.y() * sy), qRound(v.width() * sx),
                                  qRound(v.height() * sy))
                                .intersected(QRect(0, 0, tileWidth, tileHeight));
        qInfo() << "detectSensitive: map visionBox" << v << "vision=" << visionWidth << "x" << visionHeight
                << "tile=" << tileWidth << "x" << tileHeight << "sx=" << sx << "sy=" << sy << "->" << local;
        const QRect full = local.translated(tile.topLeft()).intersected(shotRect);
        qInfo() << "detectSensitive: vision face tile=" << tile << "confidence=" << observation.confidence
                << "visionBox=" << v << "local=" << local << "full=" << full;

        const int side = qMin(full.width(), full.height());
        if (side < kMinFaceSide) {
            qInfo() << "detectSensitive: skip small vision face side=" << side << "full=" << full << "vision=" << v
                    << "visionSize=" << visionWidth << "x" << visionHeight;
            continue;
        }
        const double fracW = double(full.width()) / qMax(1, width);
        const double fracH = double(full.height()) / qMax(1, height);
        const double fracSide = double(side) / qMax(1, qMin(width, height));
        const bool bulky = fracSide > kBulkySideFraction || qMax(fracW, fracH) > kBulkyVisionFraction;
        qInfo() << "detectSensitive: vision face side=" << side << "fracW=" << fracW << "fracH=" << fracH
                << "fracSide=" << fracSide << "bulky=" << trueFalse(bulky) << "confidence=" << observation.confidence
                << "full=" << full << "vision=" << v << "visionSize=" << visionWidth << "x" << visionHeight;
        if (!bulky) {
            mergeFace(faces, full);
            ++raw;
            continue;
        }

        // A large detection is easily a false find (a pattern, a logo):
        // it counts only when the face's features are found in it.
        QList<FaceLandmarks> results;
        QString landmarkError;
        bool kept = false;
        if (detector->detectLandmarks(visionImage, observation, &results, &landmarkError)) {
            for (const FaceLandmarks& marks : std::as_const(results)) {
                const int parts = (marks.leftEyePoints > 0) + (marks.rightEyePoints > 0) + (marks.nosePoints > 0)
                    + (marks.outerLipsPoints > 0);
                qInfo() << "detectSensitive: landmark parts=" << parts << "confidence=" << marks.confidence;
                if (parts >= 2) {
                    qInfo() << "detectSensitive: bulky face kept with landmarks" << full;
                    mergeFace(faces, full);
                    ++raw;
                    kept = true;
                    break;
                }
            }
            if (!kept)
                qInfo() << "detectSensitive: landmarks empty results=" << results.size();
        } else {
            qWarning() << "detectSensitive: VNDetectFaceLandmarksRequest failed" << descriptionOrNil(landmarkError);
        }
        if (!kept)
            qInfo() << "detectSensitive: skip bulky face without landmarks" << full;
    }
    qInfo() << "detectSensitive: vision tile done" << tile << "vision=" << visionWidth << "x" << visionHeight
            << "raw=" << raw << "merged=" << faces->size();
}

// The second detector's answer.
struct FeatureRequest {
    bool ok = false;
    QString error;
    QList<FaceFeature> features;
};

void mergeSecondDetectorFaces(const FeatureRequest& request, int width, int height, QList<QRect>* faces)
{
    if (!request.ok) {
        qWarning() << "detectSensitive: CIDetector create failed" << descriptionOrNil(request.error);
        return;
    }
    qInfo() << "detectSensitive: CIDetector features=" << request.features.size() << "minFeatureSize=0.01 angles=7";
    const QRectF extent(0, 0, width, height);
    for (const FaceFeature& feature : request.features) {
        const QRectF& b = feature.bounds;
        const QRect rect = QRect(qRound(b.x() - extent.x()), qRound(extent.y() + extent.height() - b.y() - b.height()),
                                 qRound(b.width()), qRound(b.height()))
                               .intersected(QRect(0, 0, width, height));
        const int side = qMin(rect.width(), rect.height());
        const double fracSide = double(side) / qMax(1, qMin(width, height));
        qInfo() << "detectSensitive: CIDetector face side=" << side << "fracSide=" << fracSide
                << "leftEye=" << trueFalse(feature.hasLeftEyePosition)
                << "rightEye=" << trueFalse(feature.hasRightEyePosition)
                << "mouth=" << trueFalse(feature.hasMouthPosition) << rect;
        if (side < kMinFaceSide) {
            qInfo() << "detectSensitive: skip small CIDetector face side=" << side;
        } else if (fracSide > kBulkySideFraction && (!feature.hasLeftEyePosition || !feature.hasRightEyePosition)) {
            qInfo() << "detectSensitive: skip bulky CIDetector face without both eyes" << rect;
        } else {
            mergeFace(faces, rect);
        }
    }
}

// One search of the first detector: planned on the scan's thread, searched on
// any thread, its finds merged on the scan's thread in plan order.
struct FaceSearch {
    QRect tile;
    QRect searched; // the part of the tile where a face can be; empty: none
    FaceSizes sizes;
    double upscale = 0.0; // above 0: the pixels are upscaled by this much
    // Filled by the search:
    bool cutFailed = false;
    int tileWidth = 0;  // of the searched part
    int tileHeight = 0;
    QSize upscaled; // 0 x 0 when upscaling failed
    QSize vision;
    QImage visionImage; // kept only when a face was found, for its landmarks
    FaceRequest request;
};

// The searched part's pixels, upscaled by `scale` when it is above 1: the
// image the first detector searches.
QImage searchedPixels(const QImage& shot, double scale, FaceSearch* search)
{
    QImage pixels;
    if (search->searched == shot.rect()) {
        pixels = shot;
    } else {
        pixels = shot.copy(search->searched);
        if (pixels.isNull()) {
            search->cutFailed = true;
            return {};
        }
    }
    search->tileWidth = pixels.width();
    search->tileHeight = pixels.height();
    QImage vision = pixels;
    if (scale > 1.0) {
        search->upscale = scale;
        const QImage upscaled = ImagingEngines::lanczosResize(pixels, scale);
        search->upscaled = upscaled.size();
        if (!upscaled.isNull())
            vision = upscaled; // else searched at its own size
    }
    search->vision = vision.size();
    return vision;
}

// The searched part's pixels, upscaled by `scale` when it is above 1, searched.
void searchPixels(IFaceDetector* detector, const QImage& shot, double scale, FaceSearch* search)
{
    const QImage vision = searchedPixels(shot, scale, search);
    if (vision.isNull())
        return;
    if (requestSizesValid(search->vision, search->tileWidth, search->tileHeight))
        search->request
            = requestVisionFaces(detector, vision, search->tileWidth, search->tileHeight, search->sizes);
    if (!search->request.observations.isEmpty())
        search->visionImage = vision;
}

// Whether `sizes` hold no face side the scan keeps: other searches see them all.
bool nothingToSeek(const FaceSizes& sizes)
{
    return std::isfinite(sizes.largest) && sizes.largest < qMax(kMinFaceSide - 0.5, sizes.smallest);
}

void searchTile(IFaceDetector* detector, const QImage& shot, FaceSearch* search)
{
    // The scale is the whole tile's: a tile searched only in part still looks
    // for the faces the plan gave it.
    const QRect cut = search->tile.intersected(shot.rect());
    const int minSide = qMin(cut.width(), cut.height());
    if (search->searched.isEmpty() || nothingToSeek(search->sizes))
        return; // no pixels to cut or upscale either
    searchPixels(detector, shot, minSide >= 1 && minSide < kUpscaleTarget ? double(kUpscaleTarget) / minSide : 1.0,
                 search);
}

void mergeTile(IFaceDetector* detector, const FaceSearch& search, int width, int height, QList<QRect>* faces)
{
    if (search.searched.isEmpty()) {
        qInfo() << "detectSensitive: skip tile without photograph" << search.tile;
        return;
    }
    if (nothingToSeek(search.sizes)) {
        qInfo() << "detectSensitive: skip tile whose face sizes other searches cover" << search.tile;
        return;
    }
    if (search.cutFailed) {
        qWarning() << "detectSensitive: tile CGImage failed" << search.tile;
        return;
    }
    if (search.upscale > 0) {
        const int minSide = qMin(search.tileWidth, search.tileHeight);
        qInfo() << "detectSensitive: upsample tile" << search.tile << "minSide=" << minSide << "scale="
                << search.upscale;
        logLanczos(search.upscale, QSize(search.tileWidth, search.tileHeight), search.upscaled);
        if (search.upscaled.isEmpty())
            qWarning() << "detectSensitive: upsample failed tile=" << search.tile << "keep 1x minSide=" << minSide;
    }
    if (!requestSizesValid(search.vision, search.tileWidth, search.tileHeight)) {
        warnEmptyRequest(search.vision, search.tile, search.tileWidth, search.tileHeight);
        return;
    }
    mergeVisionFaces(detector, search.visionImage, search.vision, search.request, search.searched, search.tileWidth,
                     search.tileHeight, width, height, faces);
}

// One small photograph, enlarged, searched for any face in it.
void searchSmallPhoto(IFaceDetector* detector, const QImage& shot, FaceSearch* search)
{
    const int minSide = qMin(search->searched.width(), search->searched.height());
    if (minSide < 1)
        return;
    const QImage vision = searchedPixels(shot, qMax(1.0, double(kSmallPhotoSide) / minSide), search);
    if (vision.isNull() || !requestSizesValid(search->vision, search->tileWidth, search->tileHeight))
        return;
    search->request.ok = detector->detectSmallPhotoFaces(vision, &search->request.observations, &search->request.error);
    if (!search->request.observations.isEmpty())
        search->visionImage = vision;
}

// The full-frame pass: the searchable part of the shot upscaled by `search->upscale`.
void searchFullFrame(IFaceDetector* detector, const QImage& shot, FaceSearch* search)
{
    if (search->searched.isEmpty())
        return;
    const double scale = search->upscale;
    searchPixels(detector, shot, scale, search);
    if (search->upscaled.isEmpty())
        search->request = FaceRequest(); // no boost, no search
}

void mergeFullFrame(IFaceDetector* detector, const FaceSearch& search, int width, int height, QList<QRect>* faces)
{
    if (search.searched.isEmpty()) {
        qInfo() << "detectSensitive: skip full-frame boost without photograph";
        return;
    }
    if (search.cutFailed) {
        qWarning() << "detectSensitive: tile CGImage failed" << search.searched;
        return;
    }
    qInfo() << "detectSensitive: full-frame boost scale=" << search.upscale << "image=" << width << "x" << height;
    logLanczos(search.upscale, QSize(search.tileWidth, search.tileHeight), search.upscaled);
    if (search.upscaled.isEmpty()) {
        qWarning() << "detectSensitive: full-frame boost failed scale=" << search.upscale;
        return;
    }
    mergeVisionFaces(detector, search.visionImage, search.vision, search.request, search.searched, search.tileWidth,
                     search.tileHeight, width, height, faces);
}

} // namespace

QImage lanczosScale(const QImage& image, double scale)
{
    if (scale <= 1.0001) {
        qInfo() << "detectSensitive: lanczos skip source=" << trueFalse(!image.isNull()) << "scale=" << scale;
        return {};
    }
    const QImage out = ImagingEngines::lanczosResize(image, scale);
    logLanczos(scale, image.size(), out.size());
    return out;
}

void runVisionFaceRequest(IFaceDetector* detector, const QImage& visionImage, const QRect& tile, int tileWidth,
                          int tileHeight, int width, int height, QList<QRect>* faces, const FaceSizes& sizes)
{
    if (!requestSizesValid(visionImage.size(), tileWidth, tileHeight)) {
        warnEmptyRequest(visionImage.size(), tile, tileWidth, tileHeight);
        return;
    }
    const FaceRequest request = requestVisionFaces(detector, visionImage, tileWidth, tileHeight, sizes);
    mergeVisionFaces(detector, visionImage, visionImage.size(), request, tile, tileWidth, tileHeight, width, height,
                     faces);
}

QList<FaceSizes> faceSizesToSeek(const QList<QRect>& searchAreas, const QList<double>& scales, int reliable)
{
    const qsizetype n = searchAreas.size();
    QList<FaceSizes> sizes(n);
    if (reliable < 1)
        return sizes;
    QRect shot;
    for (const QRect& area : searchAreas)
        shot |= area;
    // Grids fall a few pixels short of the shot's far edges (integer
    // division); no kept face fits in that margin.
    auto reachingEdges = [&shot](QRect area) {
        if (shot.right() - area.right() < kMinFaceSide)
            area.setRight(shot.right());
        if (shot.bottom() - area.bottom() < kMinFaceSide)
            area.setBottom(shot.bottom());
        return area;
    };
    // Searches whose scales differ by less than the size overlap see faces
    // alike (a top strip upscaled by 3.01 or 3.41 and the full frame by 3, or
    // fine tiles by 3.05): of two such, the one that holds the other counts
    // as the coarser and searches its sizes for it, once over its whole area
    // instead of again in overlapping tiles; else the one planned first.
    auto sameScale = [&](qsizetype a, qsizetype b) {
        return qMax(scales[a], scales[b]) < kSizeOverlap * qMin(scales[a], scales[b]);
    };
    auto coarser = [&](qsizetype a, qsizetype b) {
        if (!sameScale(a, b))
            return scales[a] < scales[b];
        const bool aHoldsB = searchAreas[a].contains(searchAreas[b]);
        const bool bHoldsA = searchAreas[b].contains(searchAreas[a]);
        return aHoldsB != bHoldsA ? aHoldsB : a < b;
    };
    // Where the top-left corner of a face of side `side` can lie for the face
    // to be wholly inside `area`.
    auto corners = [](const QRect& area, double side) {
        const int inset = qMax(0, int(std::ceil(side)) - 1);
        return area.adjusted(0, 0, -inset, -inset);
    };
    // The smallest of `values` over the fewest `candidates` (tried from the
    // largest value down) that hold every face of side `faceSide(value)`, the
    // size where one search hands over to the other, in `area` wholly inside
    // one of them; 0 when they cannot.
    auto coveredUpTo = [&](const QRect& area, QList<qsizetype> candidates, const std::function<double(qsizetype)>& value,
                           const std::function<double(double)>& faceSide) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](qsizetype a, qsizetype b) { return value(a) > value(b); });
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            const double side = faceSide(value(candidates[i]));
            QRegion left(corners(area, side));
            for (qsizetype m = 0; m <= i && !left.isEmpty(); ++m)
                left -= corners(reachingEdges(searchAreas[candidates[m]]), side);
            if (left.isEmpty())
                return value(candidates[i]);
        }
        return 0.0;
    };

    // Larger faces: less upscaled searches that hold them, from a fifth above
    // their reliable size, see them at that size or above.
    for (qsizetype k = 0; k < n; ++k) {
        QList<qsizetype> below;
        for (qsizetype j = 0; j < n; ++j) {
            if (j != k && coarser(j, k))
                below.append(j);
        }
        const double scale = coveredUpTo(
            searchAreas[k], below, [&](qsizetype j) { return scales[j]; },
            [&](double scale) { return reliable / scale; });
        if (kSizeOverlap * scale > scales[k])
            sizes[k].largest = 0.0; // searched at about this scale already
        else if (scale > 0)
            sizes[k].largest = kSizeOverlap * reliable / scale;
    }
    // Smaller faces: more upscaled searches that hold them sample every size
    // up to their largest at least as finely.
    for (qsizetype k = 0; k < n; ++k) {
        QList<qsizetype> above;
        for (qsizetype j = 0; j < n; ++j) {
            if (j != k && coarser(k, j) && sizes[j].largest > 0)
                above.append(j);
        }
        const double covered = coveredUpTo(
            searchAreas[k], above, [&](qsizetype j) { return sizes[j].largest; },
            [](double largest) { return largest / kSizeOverlap; });
        if (covered >= sizes[k].largest)
            sizes[k] = FaceSizes{0.0, 0.0};
        else
            sizes[k].smallest = covered / kSizeOverlap; // where the finer ones' own sizes end
    }
    return sizes;
}

namespace {

// Threads, the scan's own included, that search side by side.
constexpr int kSearchThreads = 8;

// One search, or one part of a split search, with roughly the pixels it searches.
struct SearchJob {
    double cost = 0.0;
    std::function<void(IFaceDetector*)> run;
};

// Runs every job: on the calling thread alone, in plan order, when the
// detector cannot make another of its kind for another thread. Otherwise
// side by side on a few threads, each with a detector of its own, the
// largest first, so that no core waits for another's last search. Large
// searches come split into parts for this: a loaded machine gives each
// thread a share of a core, and one long search would be the last to end.
void runSearchJobs(IFaceDetector* detector, const QList<SearchJob>& jobs)
{
    std::vector<std::unique_ptr<IFaceDetector>> others;
    const int wanted = qMin(kSearchThreads, QThread::idealThreadCount()) - 1;
    for (int i = 0; i < wanted; ++i) {
        std::unique_ptr<IFaceDetector> other = detector->newInstance();
        if (!other)
            break;
        others.push_back(std::move(other));
    }
    if (others.empty()) {
        for (const SearchJob& job : jobs)
            job.run(detector);
        return;
    }
    QList<qsizetype> order(jobs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return jobs[a].cost > jobs[b].cost; });

    std::atomic<qsizetype> next{0};
    auto drain = [&](IFaceDetector* d) {
        for (qsizetype i = next.fetch_add(1); i < order.size(); i = next.fetch_add(1))
            jobs[order[i]].run(d);
    };
    std::vector<std::thread> threads;
    for (const auto& other : others) {
        try {
            threads.emplace_back(drain, other.get());
        } catch (const std::system_error&) {
            break; // no thread to spare: the others do the work
        }
    }
    drain(detector);
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

QList<QRect> collectFaces(IFaceDetector* detector, const QImage& wrapped)
{
    // The detectors read luminance only: cutting and upscaling grey tiles
    // saves three quarters of the pixel work.
    const QImage gray = wrapped.convertToFormat(QImage::Format_Grayscale8);
    const QImage& shot = gray.isNull() ? wrapped : gray;
    QList<QRect> faces;
    const int width = shot.width();
    const int height = shot.height();
    const QRect shotRect(0, 0, width, height);
    const QList<QRect> tiles = planFaceTiles(width, height);

    QList<QRect> areas;
    QList<double> scales;
    for (const QRect& tile : tiles) {
        areas.append(tile.intersected(shotRect));
        scales.append(tileScale(areas.last().size()));
    }
    const bool emptyShot = qMin(width, height) < 1;
    const double boost = fullFrameScale(width, height);
    const bool boosted = !emptyShot && boost >= kFullFrameMinScale;
    if (boosted) {
        areas.append(shotRect);
        scales.append(boost);
    }
    const QList<FaceSizes> sizes = faceSizesToSeek(areas, scales, detector->smallestReliableFaceSide());

    // Every search, then the second detector, found side by side and merged
    // in plan order.
    // Pixels without a photograph (text, flat interface) hold no face: they
    // are neither cut nor upscaled nor searched.
    const QRect searchable = detector->searchableArea(shot).intersected(shotRect);
    QList<FaceSearch> searches(areas.size());
    for (qsizetype i = 0; i < searches.size(); ++i) {
        searches[i].tile = i < tiles.size() ? tiles[i] : shotRect;
        searches[i].searched = areas[i].intersected(searchable);
        searches[i].sizes = sizes[i];
    }
    if (boosted)
        searches.last().upscale = boost;

    QList<SearchJob> jobs;
    for (qsizetype t = 0; t < tiles.size(); ++t) {
        const QRect& searched = searches[t].searched;
        const double cost = sizes[t].largest > 0 ? searched.width() * searched.height() * scales[t] * scales[t] : 0.0;
        jobs.append({cost, [&, t](IFaceDetector* d) { searchTile(d, shot, &searches[t]); }});
    }

    // The full-frame pass, the largest search of all, in parts when the
    // detector splits it; the pixels are upscaled once, before the parts run.
    FaceSearch* full = boosted ? &searches.last() : nullptr;
    QList<FaceSearchPart> fullParts;
    QImage fullPixels;
    if (full && !full->searched.isEmpty()) {
        const QSize tilePixels = full->searched.size();
        const QSize vision(qMax(1, qRound(tilePixels.width() * boost)), qMax(1, qRound(tilePixels.height() * boost)));
        const VisionSides sides = visionSides(vision, tilePixels.width(), tilePixels.height(), full->sizes);
        const int parts = detector->faceRectangleParts(vision, sides.smallest, sides.largest);
        const double cost = full->sizes.largest > 0 ? double(vision.width()) * vision.height() : 0.0;
        if (parts <= 1) {
            jobs.append({cost, [&](IFaceDetector* d) { searchFullFrame(d, shot, full); }});
        } else {
            fullPixels = searchedPixels(shot, boost, full);
            if (!fullPixels.isNull() && !full->upscaled.isEmpty()
                && requestSizesValid(full->vision, full->tileWidth, full->tileHeight)) {
                fullParts.resize(parts);
                for (int k = 0; k < parts; ++k) {
                    jobs.append({cost / parts, [&, sides, k](IFaceDetector* d) {
                                     d->searchFaceRectanglePart(fullPixels, sides.smallest, sides.largest, k,
                                                                &fullParts[k]);
                                 }});
                }
            }
        }
    }

    // Small photographs (avatars) hold faces the searches above see too
    // small or not at all: each is searched on its own, enlarged. Drawn
    // pictures (emoji, icons) are left out before any work.
    QList<FaceSearch> smallPhotos;
    for (const QRect& photo : detector->smallPhotographs(shot)) {
        if (!detector->isPhotographedFace(wrapped, photo)) {
            qInfo() << "detectSensitive: skip drawn small picture" << photo;
            continue;
        }
        FaceSearch search;
        search.tile = photo;
        search.searched = photo;
        smallPhotos.append(search);
    }
    for (FaceSearch& search : smallPhotos) {
        const double cost = double(kSmallPhotoSide) * kSmallPhotoSide;
        jobs.append({cost, [&](IFaceDetector* d) { searchSmallPhoto(d, shot, &search); }});
    }

    // The second detector over the whole shot, in parts when it splits its
    // search. Its profile cascade, at fine steps and both ways round, costs
    // several frontal searches of the photographs.
    FeatureRequest features;
    const int featureParts = detector->faceFeatureParts(searchable.size());
    QList<FaceSearchPart> featureFinds;
    const double featureCost = 16.0 * searchable.width() * searchable.height();
    if (featureParts <= 1) {
        jobs.append({featureCost,
                     [&](IFaceDetector* d) { features.ok = d->detectFaceFeatures(shot, &features.features, &features.error); }});
    } else {
        featureFinds.resize(featureParts);
        for (int k = 0; k < featureParts; ++k) {
            jobs.append({featureCost / featureParts, [&, k](IFaceDetector* d) {
                             d->searchFaceFeaturePart(shot, searchable.size(), k, &featureFinds[k]);
                         }});
        }
    }
    runSearchJobs(detector, jobs);

    if (!fullParts.isEmpty()) {
        full->request.ok = detector->groupFaceRectangles(full->vision, fullParts, &full->request.observations,
                                                         &full->request.error);
        if (!full->request.observations.isEmpty())
            full->visionImage = fullPixels;
    }
    fullPixels = QImage();
    if (!featureFinds.isEmpty())
        features.ok = detector->combineFaceFeatures(shot, featureFinds, &features.features, &features.error);

    for (qsizetype t = 0; t < tiles.size(); ++t)
        mergeTile(detector, searches[t], width, height, &faces);
    if (emptyShot)
        qWarning() << "detectSensitive: collectVisionFacesBoosted empty image=" << width << "x" << height;
    else if (!boosted)
        qInfo() << "detectSensitive: skip full-frame boost scale=" << boost << "maxSide=" << qMax(width, height);
    else
        mergeFullFrame(detector, searches.last(), width, height, &faces);
    for (const FaceSearch& search : std::as_const(smallPhotos)) {
        qInfo() << "detectSensitive: small photograph" << search.tile << "scale=" << search.upscale;
        if (search.cutFailed || !search.request.ok) {
            qWarning() << "detectSensitive: small photograph not searched" << search.tile << search.request.error;
            continue;
        }
        mergeVisionFaces(detector, search.visionImage, search.vision, search.request, search.searched,
                         search.tileWidth, search.tileHeight, width, height, &faces);
    }
    mergeSecondDetectorFaces(features, width, height, &faces);
    // The detectors saw grey pixels only; whether a face is drawn shows in colour.
    faces.removeIf([&](const QRect& face) {
        if (detector->isPhotographedFace(wrapped, face))
            return false;
        qInfo() << "detectSensitive: skip drawn face" << face;
        return true;
    });
    return faces;
}
} // namespace sensitive

QList<QRect> findFaces(const QImage& image, IFaceDetector* detector)
{
    if (image.isNull())
        return {};
    const QImage shot = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shot.isNull())
        return {};
    std::unique_ptr<IFaceDetector> own;
    if (!detector) {
        QString why;
        const ImagingEngineFactory* engines = imagingEngines().get(&why);
        if (!engines) {
            qWarning() << "findFaces: no face detector" << why;
            return {};
        }
        own = engines->faceDetector();
        detector = own.get();
    }
    return sensitive::collectFaces(detector, shot);
}
