#include "capture/CaptureFreezeFrame.h"

#include "capture/RoundAway.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>

namespace {

using Capture::roundAway;

struct CropPiece
{
    QRect inter;
    QImage piece;
    double sx = 1.0;
    double sy = 1.0;
};

} // namespace

QImage cropFreezeFrames(const QList<CaptureFreezeFrame>& frames, const QRect& globalRect)
{
    qInfo() << "RegionPicker: croppedFreeze global=" << globalRect << " frames=" << frames.size();
    if (globalRect.width() < 1 || globalRect.height() < 1) {
        qWarning() << "RegionPicker: croppedFreeze empty rect" << globalRect;
        return {};
    }

    QList<CropPiece> pieces;
    double maxScale = 1.0;
    for (int i = 0; i < frames.size(); ++i) {
        const CaptureFreezeFrame& frame = frames.at(i);
        const QRect& geo = frame.geometry;
        if (frame.image.isNull() || geo.isEmpty()) {
            qWarning() << "RegionPicker: croppedFreeze skip frame" << i << geo << "null=" << frame.image.isNull();
            continue;
        }
        const QRect inter = globalRect.intersected(geo);
        if (inter.isEmpty()) {
            qInfo() << "RegionPicker: croppedFreeze no intersect frame" << i << "geo=" << geo;
            continue;
        }
        const double sx = double(frame.image.width()) / double(geo.width());
        const double sy = double(frame.image.height()) / double(geo.height());
        const QRect imageRect = frame.image.rect();
        const QRect src = QRect(roundAway(sx * (inter.left() - geo.left())),
                                roundAway(sy * (inter.top() - geo.top())),
                                roundAway(sx * inter.width()),
                                roundAway(sy * inter.height()))
                              .intersected(imageRect);
        if (src.isEmpty()) {
            qWarning() << "RegionPicker: croppedFreeze empty src frame=" << i << "src=" << src
                       << "inter=" << inter << "image=" << imageRect;
            continue;
        }
        CropPiece piece{inter, frame.image.copy(src), sx, sy};
        qInfo() << "RegionPicker: croppedFreeze piece" << i << "inter=" << inter << "src=" << src
                << "piece=" << piece.piece.size() << "sx=" << sx << "sy=" << sy;
        if (piece.piece.isNull()) {
            qWarning() << "RegionPicker: croppedFreeze copy failed frame=" << i << src;
            continue;
        }
        maxScale = std::max(maxScale, std::max(sx, sy));
        pieces.append(std::move(piece));
    }

    if (pieces.isEmpty()) {
        qWarning() << "RegionPicker: croppedFreeze no pieces global=" << globalRect;
        return {};
    }
    if (pieces.size() == 1) {
        qInfo() << "RegionPicker: croppedFreeze single" << pieces.first().piece.size() << pieces.first().inter;
        return pieces.first().piece;
    }

    QImage canvas(std::max(1, roundAway(maxScale * globalRect.width())),
                  std::max(1, roundAway(maxScale * globalRect.height())),
                  QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        // An allocation this large fails rather than crash in the painter.
        qWarning() << "RegionPicker: croppedFreeze canvas allocation failed size=" << globalRect.size() << "scale=" << maxScale;
        return {};
    }
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int j = 0; j < pieces.size(); ++j) {
        const CropPiece& p = pieces.at(j);
        const QRect dest(roundAway(maxScale * (p.inter.left() - globalRect.left())),
                         roundAway(maxScale * (p.inter.top() - globalRect.top())),
                         roundAway(maxScale * p.inter.width()),
                         roundAway(maxScale * p.inter.height()));
        qInfo() << "RegionPicker: croppedFreeze stitch" << j << "dest=" << dest << "src=" << p.piece.size();
        painter.drawImage(QRectF(dest), p.piece, QRectF(0, 0, p.piece.width(), p.piece.height()));
    }
    painter.end();
    qInfo() << "RegionPicker: croppedFreeze stitched" << canvas.size() << "pieces=" << pieces.size()
            << "scale=" << maxScale;
    return canvas;
}
