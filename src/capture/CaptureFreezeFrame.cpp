/*
 * Cuts a rectangle in desktop device pixels out of frozen screen frames. Each frame with an image,
 * a geometry and an overlap yields one piece holding that frame's own pixels. A single piece is
 * returned as it is; several are painted onto a transparent canvas at their offsets inside the
 * rectangle. Skipped frames and every step are logged, and a null image comes back when no piece
 * is left.
 */
#include "capture/CaptureFreezeFrame.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>

namespace {

// One frame's share of the cut: inter is the overlap in desktop device pixels, piece holds its
// pixels, and sx and sy are the frame's density, which reaches only the log.
struct CropPiece
{
    QRect inter;
    QImage piece;
    double sx = 1.0;
    double sy = 1.0;
};

} // namespace

QImage cropFreezeFrames(const QList<CaptureFreezeFrame>& frames, const QRect& deviceRect)
{
    qInfo() << "RegionPicker: croppedFreeze global=" << deviceRect << " frames=" << frames.size();
    // A zero or negative width or height returns a null image before any frame is looked at.
    if (deviceRect.width() < 1 || deviceRect.height() < 1) {
        qWarning() << "RegionPicker: croppedFreeze empty rect" << deviceRect;
        return {};
    }

    QList<CropPiece> pieces;
    // Starts at 1 and is raised by each kept piece's density; it is only logged at the end.
    double maxScale = 1.0;
    for (int i = 0; i < frames.size(); ++i) {
        const CaptureFreezeFrame& frame = frames.at(i);
        const QRect& geo = frame.geometry;
        if (frame.image.isNull() || geo.isEmpty()) {
            qWarning() << "RegionPicker: croppedFreeze skip frame" << i << geo << "null=" << frame.image.isNull();
            continue;
        }
        const QRect pixels = frame.deviceRect();
        const QRect inter = deviceRect.intersected(pixels);
        if (inter.isEmpty()) {
            qInfo() << "RegionPicker: croppedFreeze no intersect frame" << i << "geo=" << geo;
            continue;
        }
        // The frame's density, pixels per logical point: logged, never applied.
        const double sx = double(frame.image.width()) / double(geo.width());
        const double sy = double(frame.image.height()) / double(geo.height());
        // The overlap in the frame image's own coordinates: a frame with its device origin at
        // (1920,0) and an overlap at (2000,100) of 50x40 gives a source at (80,100) of 50x40.
        const QRect src = inter.translated(-pixels.topLeft());
        CropPiece piece{inter, frame.image.copy(src), sx, sy};
        qInfo() << "RegionPicker: croppedFreeze piece" << i << "inter=" << inter << "src=" << src
                << "piece=" << piece.piece.size() << "sx=" << sx << "sy=" << sy;
        // A failed copy drops only this frame; the others may still fill the rectangle.
        if (piece.piece.isNull()) {
            qWarning() << "RegionPicker: croppedFreeze copy failed frame=" << i << src;
            continue;
        }
        maxScale = std::max(maxScale, std::max(sx, sy));
        pieces.append(std::move(piece));
    }

    if (pieces.isEmpty()) {
        qWarning() << "RegionPicker: croppedFreeze no pieces global=" << deviceRect;
        return {};
    }
    // The lone piece covers only its overlap, so it is smaller than deviceRect where the rectangle
    // reaches past that frame.
    if (pieces.size() == 1) {
        qInfo() << "RegionPicker: croppedFreeze single" << pieces.first().piece.size() << pieces.first().inter;
        return pieces.first().piece;
    }

    QImage canvas(deviceRect.size(), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        // An allocation this large fails rather than crash in the painter.
        qWarning() << "RegionPicker: croppedFreeze canvas allocation failed size=" << deviceRect.size();
        return {};
    }
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Source mode writes each piece's pixels, alpha included, instead of blending them over the
    // transparent fill or over an earlier piece where frames overlap.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int j = 0; j < pieces.size(); ++j) {
        const CropPiece& p = pieces.at(j);
        // The piece's place inside the canvas: an overlap at (2000,100) in a rectangle starting at
        // (1900,50) is drawn at (100,50).
        const QPoint dest = p.inter.topLeft() - deviceRect.topLeft();
        qInfo() << "RegionPicker: croppedFreeze stitch" << j << "dest=" << QRect(dest, p.piece.size())
                << "src=" << p.piece.size();
        painter.drawImage(dest, p.piece);
    }
    painter.end();
    qInfo() << "RegionPicker: croppedFreeze stitched" << canvas.size() << "pieces=" << pieces.size()
            << "scale=" << maxScale;
    return canvas;
}
