#include "imaging/SensitiveFaces.h"

#include "imaging/DetectSensitive.h"
#include "imaging/engines/FaceDetector.h"

#include <QDebug>

#include <QRegion>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr int kUpscaleTarget = 512;
constexpr int kMinFaceSide = 8;
constexpr double kBulkySideFraction = 0.18;
constexpr double kBulkyVisionFraction = 0.35;
constexpr double kMergeIou = 0.4;
constexpr double kFullFrameScale = 3.0;
constexpr int kFullFrameMaxSide = 4096;
constexpr double kFullFrameMinScale = 1.25;
// Neighbouring searches' face sizes overlap by this factor, so a face at the
// edge of one search's sizes still gathers its hits in the other.
constexpr double kBandOverlap = 1.2;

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

QImage lanczosScale(const QImage& image, double scale)
{
    if (scale <= 1.0001) {
        qInfo() << "detectSensitive: lanczos skip source=" << trueFalse(!image.isNull()) << "scale=" << scale;
        return {};
    }
    const QImage out = lanczosResize(image, scale);
    qInfo() << "detectSensitive: lanczos scale=" << scale << "in=" << image.width() << "x" << image.height()
            << "out=" << out.width() << "x" << out.height() << "extentOrigin=" << 0 << 0 << "extentSize=" << out.width()
            << "x" << out.height();
    return out;
}

void runVisionFaceRequest(IFaceDetector* detector, const QImage& visionImage, const QRect& tile, int tileWidth,
                          int tileHeight, int width, int height, QList<QRect>* faces, double largestFace)
{
    const int visionWidth = visionImage.width();
    const int visionHeight = visionImage.height();
    if (tileWidth < 1 || tileHeight < 1 || visionWidth < 1 || visionHeight < 1) {
        qWarning() << "detectSensitive: runVisionFaceRequest empty size vision=" << visionWidth << "x" << visionHeight
                   << "tilePx=" << tileWidth << "x" << tileHeight << "tile=" << tile;
        return;
    }
    // Faces that would map to less than the smallest kept side are not asked
    // for (7.5 px still rounds up to 8).
    const double visionPerShotPixel = qMin(double(visionWidth) / tileWidth, double(visionHeight) / tileHeight);
    const int minVisionSide = int(std::floor((kMinFaceSide - 0.5) * visionPerShotPixel));
    const int maxVisionSide = std::isfinite(largestFace)
        ? qMax(1, int(std::ceil(qMax(0.0, largestFace) * visionPerShotPixel)))
        : 0;
    QList<FaceObservation> observations;
    QString description;
    if (!detector->detectFaceRectangles(visionImage, minVisionSide, maxVisionSide, &observations, &description)) {
        qWarning() << "detectSensitive: Vision faces failed tile=" << tile << "vision=" << visionWidth << "x"
                   << visionHeight << descriptionOrNil(description);
        return;
    }

    const QRect shotRect(0, 0, width, height);
    int raw = 0;
    for (const FaceObservation& observation : std::as_const(observations)) {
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

namespace {

void collectVisionFacesBoosted(IFaceDetector* detector, const QImage& shot, QList<QRect>* faces, double largestFace)
{
    const int width = shot.width();
    const int height = shot.height();
    if (qMin(width, height) < 1) {
        qWarning() << "detectSensitive: collectVisionFacesBoosted empty image=" << width << "x" << height;
        return;
    }
    const int maxSide = qMax(width, height);
    const double scale = fullFrameScale(width, height);
    if (scale < kFullFrameMinScale) {
        qInfo() << "detectSensitive: skip full-frame boost scale=" << scale << "maxSide=" << maxSide;
        return;
    }
    qInfo() << "detectSensitive: full-frame boost scale=" << scale << "image=" << width << "x" << height;
    const QImage boosted = lanczosScale(shot, scale);
    if (boosted.isNull()) {
        qWarning() << "detectSensitive: full-frame boost failed scale=" << scale;
        return;
    }
    runVisionFaceRequest(detector, boosted, QRect(0, 0, width, height), width, height, width, height, faces,
                         largestFace);
}

void collectSecondDetectorFaces(IFaceDetector* detector, const QImage& shot, QList<QRect>* faces)
{
    const int width = shot.width();
    const int height = shot.height();
    QList<FaceFeature> features;
    QString description;
    if (!detector->detectFaceFeatures(shot, &features, &description)) {
        qWarning() << "detectSensitive: CIDetector create failed" << descriptionOrNil(description);
        return;
    }
    qInfo() << "detectSensitive: CIDetector features=" << features.size() << "minFeatureSize=0.01 angles=7";
    const QRectF extent(0, 0, width, height);
    for (const FaceFeature& feature : std::as_const(features)) {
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

} // namespace


QList<double> largestFacesToSeek(const QList<QRect>& searchAreas, const QList<double>& scales, int window)
{
    constexpr double unlimited = std::numeric_limits<double>::infinity();
    const qsizetype n = searchAreas.size();
    QList<double> largest(n, unlimited);
    if (window < 1)
        return largest;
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
    for (qsizetype k = 0; k < n; ++k) {
        // The less upscaled searches, finest first; an equal scale counts
        // when planned earlier.
        QList<qsizetype> coarser;
        for (qsizetype j = 0; j < n; ++j) {
            if (j != k && (scales[j] < scales[k] || (scales[j] == scales[k] && j < k)))
                coarser.append(j);
        }
        std::stable_sort(coarser.begin(), coarser.end(), [&](qsizetype a, qsizetype b) { return scales[a] > scales[b]; });
        QRegion left(searchAreas[k]);
        for (qsizetype j : std::as_const(coarser)) {
            left -= reachingEdges(searchAreas[j]);
            if (!left.isEmpty())
                continue;
            // Every place of this search is searched at scale[j] or finer,
            // where faces from window / scale[j] up are found: this search
            // looks only for smaller ones, and for none when it is no finer.
            largest[k] = scales[j] >= scales[k] ? 0.0 : kBandOverlap * window / scales[j];
            break;
        }
    }
    return largest;
}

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
    const double boost = fullFrameScale(width, height);
    const bool boosted = qMin(width, height) >= 1 && boost >= kFullFrameMinScale;
    if (boosted) {
        areas.append(shotRect);
        scales.append(boost);
    }
    const QList<double> largest = largestFacesToSeek(areas, scales, detector->smallestReliableFaceSide());

    for (qsizetype t = 0; t < tiles.size(); ++t) {
        const QRect& tile = tiles[t];
        QImage pixels;
        if (tile == shotRect) {
            pixels = shot;
        } else {
            const QRect cut = tile.intersected(shotRect);
            if (!cut.isEmpty())
                pixels = shot.copy(cut);
            if (pixels.isNull()) {
                qWarning() << "detectSensitive: tile CGImage failed" << tile;
                continue;
            }
        }
        const int tileWidth = pixels.width();
        const int tileHeight = pixels.height();
        const int minSide = qMin(tileWidth, tileHeight);
        if (minSide >= 1 && minSide < kUpscaleTarget) {
            const double scale = double(kUpscaleTarget) / minSide;
            qInfo() << "detectSensitive: upsample tile" << tile << "minSide=" << minSide << "scale=" << scale;
            const QImage upscaled = lanczosScale(pixels, scale);
            if (!upscaled.isNull()) {
                runVisionFaceRequest(detector, upscaled, tile, tileWidth, tileHeight, width, height, &faces, largest[t]);
            } else {
                qWarning() << "detectSensitive: upsample failed tile=" << tile << "keep 1x minSide=" << minSide;
                runVisionFaceRequest(detector, pixels, tile, tileWidth, tileHeight, width, height, &faces, largest[t]);
            }
        } else {
            runVisionFaceRequest(detector, pixels, tile, tileWidth, tileHeight, width, height, &faces, largest[t]);
        }
    }
    collectVisionFacesBoosted(detector, shot, &faces, boosted ? largest.last() : 0.0);
    collectSecondDetectorFaces(detector, shot, &faces);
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
        own = std::make_unique<OpenCvFaceDetector>();
        detector = own.get();
    }
    return sensitive::collectFaces(detector, shot);
}
