#include "annotate/model/BlurBox.h"

#include "annotate/model/AnnotateItemData.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QPixmap>
#include <QVariant>

#include <algorithm>
#include <new>
#include <vector>

namespace {

constexpr int kMaxRadius = 20;
constexpr int kDefaultRadius = 8;

// A box filter with replicated edges: the same pixels as a plain k x k
// average over the edge-extended patch, rounded once, at a cost per pixel
// that does not depend on the kernel size (a running sum down each column,
// then one along each row of those sums). Both images are ARGB32 of one size.
// Every channel is summed alike, so the rows are read as plain bytes.
bool boxConvolve(const QImage& src, QImage& dst, int radius)
{
    const int w = src.width();
    const int h = src.height();
    if (dst.size() != src.size())
        return false;
    const size_t rowBytes = size_t(w) * 4;
    const quint64 area = quint64(2 * radius + 1) * quint64(2 * radius + 1);
    // Sums stay below 2^19, so this multiply and shift is an exact division.
    const quint64 reciprocal = ((quint64(1) << 40) + area - 1) / area;

    // column[x * 4 + c]: byte c of column x summed over the rows around the current one.
    std::vector<quint32> column;
    try {
        column.assign(rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto row = [&](int y) { return src.constScanLine(std::clamp(y, 0, h - 1)); };
    for (int dy = -radius; dy <= radius; ++dy) {
        const uchar* in = row(dy);
        for (size_t i = 0; i < rowBytes; ++i)
            column[i] += in[i];
    }
    for (int y = 0; y < h; ++y) {
        quint32 sum[4] = {0, 0, 0, 0};
        for (int dx = -radius; dx <= radius; ++dx) {
            const quint32* c = column.data() + size_t(std::clamp(dx, 0, w - 1)) * 4;
            for (int i = 0; i < 4; ++i)
                sum[i] += c[i];
        }
        uchar* out = dst.scanLine(y);
        for (int x = 0; x < w; ++x, out += 4) {
            const quint32* enter = column.data() + size_t(std::min(x + radius + 1, w - 1)) * 4;
            const quint32* leave = column.data() + size_t(std::max(x - radius, 0)) * 4;
            for (int i = 0; i < 4; ++i) {
                out[i] = uchar(((sum[i] + area / 2) * reciprocal) >> 40);
                sum[i] = sum[i] + enter[i] - leave[i];
            }
        }
        // The window moves down a row: the row below it enters and its top
        // row leaves (an edge row counts again while the window hangs over it).
        const uchar* in = row(y + radius + 1);
        const uchar* gone = row(y - radius);
        for (size_t i = 0; i < rowBytes; ++i)
            column[i] = column[i] + in[i] - gone[i];
    }
    return true;
}

} // namespace

QImage boxBlur(const QImage& image, int radius)
{
    if (image.isNull()) {
        qWarning() << "boxBlur: empty patch";
        return QImage();
    }
    if (radius < 1) {
        qInfo() << "boxBlur: radius 0, copy" << image.size() << "format=" << image.format();
        return image;
    }
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    if (src.isNull() || src.width() < 1 || src.height() < 1) {
        qWarning() << "boxBlur: ARGB32 convert failed size=" << image.size() << "format=" << image.format();
        return image;
    }
    QImage dst(src.size(), QImage::Format_ARGB32);
    if (dst.isNull()) {
        qWarning() << "boxBlur: dest alloc failed size=" << src.size();
        return image;
    }
    radius = qMin(radius, kMaxRadius);
    const int kernel = 2 * radius + 1;

    QElapsedTimer timer;
    timer.start();
    const bool ok = boxConvolve(src, dst, radius);
    const qint64 ms = timer.elapsed();
    if (!ok) {
        qWarning() << "boxBlur: box convolve failed radius=" << radius << "kernel=" << kernel
                   << "size=" << src.size() << "srcRow=" << src.bytesPerLine() << "destRow=" << dst.bytesPerLine()
                   << "ms=" << ms;
        return image;
    }
    qInfo() << "boxBlur: vImage radius=" << radius << "kernel=" << kernel << "size=" << src.size()
            << "srcRow=" << src.bytesPerLine() << "destRow=" << dst.bytesPerLine() << "ms=" << ms;
    return dst;
}

int effectiveBlurRadius(int radius, int redactKind)
{
    const int floor = redactKind >= 1 && redactKind <= 4 ? kDefaultRadius : 1;
    return qBound(floor, radius, kMaxRadius);
}

void setBlurSource(QGraphicsItem* item, const QImage& patch)
{
    if (!item) {
        qWarning() << "setBlurSource: null item";
        return;
    }
    item->setData(ItemKeyBlurSource, patch);
    qInfo() << "setBlurSource: size=" << patch.size();
}

void setBlurRedactKind(QGraphicsItem* item, int kind)
{
    if (!item) {
        qWarning() << "setBlurRedactKind: null item kind=" << kind;
        return;
    }
    item->setData(ItemKeyRedactKind, kind);
    qInfo() << "setBlurRedactKind: kind=" << kind;
}

int blurRedactKind(const QGraphicsItem* item)
{
    if (!item)
        return 0;
    return item->data(ItemKeyRedactKind).toInt();
}

int blurRadius(const QGraphicsItem* item)
{
    if (!item)
        return kDefaultRadius;
    const QVariant v = item->data(ItemKeyBlurRadius);
    if (!v.isValid())
        return kDefaultRadius;
    return qBound(0, v.toInt(), kMaxRadius);
}

void applyBlurRadius(QGraphicsItem* item, int radius)
{
    if (!item) {
        qWarning() << "applyBlurRadius: null item";
        return;
    }
    if (item->type() != AnnotateItemType::Pixmap) {
        qWarning() << "applyBlurRadius: not a pixmap item type=" << item->type();
        return;
    }
    radius = qBound(0, radius, kMaxRadius);
    item->setData(ItemKeyBlurRadius, radius);
    const QImage patch = item->data(ItemKeyBlurSource).value<QImage>();
    if (patch.isNull()) {
        qWarning() << "applyBlurRadius: missing source patch";
        return;
    }
    const int applied = effectiveBlurRadius(radius, blurRedactKind(item));
    static_cast<QGraphicsPixmapItem*>(item)->setPixmap(QPixmap::fromImage(boxBlur(patch, applied)));
    qInfo() << "applyBlurRadius: radius=" << radius;
}
