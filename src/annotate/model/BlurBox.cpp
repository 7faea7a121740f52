#include "annotate/model/BlurBox.h"

#include "annotate/model/AnnotateItemData.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QPixmap>
#include <QVariant>

#include <memory>
#include <new>

namespace {

constexpr int kMaxRadius = 20;
constexpr int kDefaultRadius = 8;

// Separable running-sum box filter: the cost per pixel does not depend on the
// kernel size. The horizontal pass keeps exact sums, so the result equals the
// plain k x k average rounded once.
bool boxConvolve(const QImage& src, QImage& dst, int radius)
{
    const int w = src.width();
    const int h = src.height();
    const int k = 2 * radius + 1;
    const size_t count = size_t(w) * size_t(h) * 4;
    std::unique_ptr<quint32[]> rows(new (std::nothrow) quint32[count]);
    if (!rows)
        return false;

    auto clampIndex = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };

    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const quint8*>(src.constScanLine(y));
        quint32* out = rows.get() + size_t(y) * size_t(w) * 4;
        quint32 sum[4] = {0, 0, 0, 0};
        for (int i = -radius; i <= radius; ++i) {
            const quint8* p = line + clampIndex(i, w) * 4;
            for (int c = 0; c < 4; ++c)
                sum[c] += p[c];
        }
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = sum[c];
            const quint8* add = line + clampIndex(x + radius + 1, w) * 4;
            const quint8* drop = line + clampIndex(x - radius, w) * 4;
            for (int c = 0; c < 4; ++c)
                sum[c] += quint32(add[c]) - quint32(drop[c]);
        }
    }

    const quint32 area = quint32(k) * quint32(k);
    const size_t stride = size_t(w) * 4;
    for (int x = 0; x < w; ++x) {
        quint32 sum[4] = {0, 0, 0, 0};
        for (int i = -radius; i <= radius; ++i) {
            const quint32* p = rows.get() + size_t(clampIndex(i, h)) * stride + size_t(x) * 4;
            for (int c = 0; c < 4; ++c)
                sum[c] += p[c];
        }
        for (int y = 0; y < h; ++y) {
            auto* out = reinterpret_cast<quint8*>(dst.scanLine(y)) + size_t(x) * 4;
            for (int c = 0; c < 4; ++c)
                out[c] = quint8((sum[c] + area / 2) / area);
            const quint32* add = rows.get() + size_t(clampIndex(y + radius + 1, h)) * stride + size_t(x) * 4;
            const quint32* drop = rows.get() + size_t(clampIndex(y - radius, h)) * stride + size_t(x) * 4;
            for (int c = 0; c < 4; ++c)
                sum[c] += add[c] - drop[c];
        }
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
    static_cast<QGraphicsPixmapItem*>(item)->setPixmap(QPixmap::fromImage(boxBlur(patch, radius)));
    qInfo() << "applyBlurRadius: radius=" << radius;
}
