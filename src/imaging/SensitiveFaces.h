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

// Runs the first detector on `visionImage` (the tile's pixels, maybe
// upscaled) and merges what it finds, mapped to shot pixels, into `faces`.
// Faces larger than `largestFace` shot pixels are not looked for.
void runVisionFaceRequest(IFaceDetector* detector, const QImage& visionImage, const QRect& tile, int tileWidth,
                          int tileHeight, int width, int height, QList<QRect>* faces,
                          double largestFace = std::numeric_limits<double>::infinity());

// For each search of the first detector (shot pixels searched, searched
// pixels per shot pixel), the largest face in shot pixels it still has to
// look for; infinite for no limit. `window` is the detector's smallest face.
QList<double> largestFacesToSeek(const QList<QRect>& searchAreas, const QList<double>& scales, int window);

// Every face pass over the wrapped shot: tiles, the upscaled full frame and
// the second detector. Returns the merged faces.
QList<QRect> collectFaces(IFaceDetector* detector, const QImage& shot);

} // namespace sensitive
