#pragma once

#include <QImage>
#include <QList>
#include <QRect>

#include <limits>

class IFaceDetector;

// The face passes of the sensitive-region scan, usable on their own: the
// merged faces of `image`, in its pixels, without the redaction margin. A
// null detector uses a fresh default one for this call.
QList<QRect> findFaces(const QImage& image, IFaceDetector* detector = nullptr);

namespace sensitive {

// The tiles searched for faces in a W x H shot, in search order.
QList<QRect> planFaceTiles(int width, int height);
void addTile(QList<QRect>* tiles, const QRect& rect, int minWidth, int minHeight);
void appendGridTiles(QList<QRect>* tiles, int areaWidth, int areaHeight, int columns, int rows, int overlapX,
                     int overlapY, int minSide);

// Adds a face, or lets it replace an overlapping face (IoU above 0.4) when it is smaller.
void mergeFace(QList<QRect>* faces, const QRect& face);

// A face grown by 8 % of its size per side (at least 2 px), cut to the shot.
QRect paddedFaceRect(const QRect& face, int width, int height);

// Lanczos upscaling; null when the scale is 1.0001 or less or scaling fails.
QImage lanczosScale(const QImage& image, double scale);

// The face sides, in shot pixels, one search of the first detector looks for.
struct FaceSizes {
    double smallest = 0.0; // 0: as small as it can see
    double largest = std::numeric_limits<double>::infinity();
    bool operator==(const FaceSizes&) const = default;
};

// Runs the first detector on `visionImage` (the tile's pixels, maybe
// upscaled) for faces of `sizes` and merges what it finds, mapped to shot
// pixels, into `faces`.
void runVisionFaceRequest(IFaceDetector* detector, const QImage& visionImage, const QRect& tile, int tileWidth,
                          int tileHeight, int width, int height, QList<QRect>* faces, const FaceSizes& sizes = {});

// For each search of the first detector (shot pixels searched, searched
// pixels per shot pixel), the face sizes no other search finds as well: a
// face is left to the least upscaled search that holds it and sees it at
// `reliable` searched pixels or more (the detector's smallest sure find),
// with a fifth of overlap; of searches within a fifth of one scale, the one
// that holds the other takes its sizes. All sizes for a `reliable` of 0.
QList<FaceSizes> faceSizesToSeek(const QList<QRect>& searchAreas, const QList<double>& scales, int reliable);

// Every face pass over the wrapped shot: tiles, the upscaled full frame and
// the second detector. Returns the merged faces.
QList<QRect> collectFaces(IFaceDetector* detector, const QImage& shot);

} // namespace sensitive
