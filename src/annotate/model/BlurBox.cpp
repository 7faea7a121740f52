#include "annotate/model/BlurBox.h"

#include "annotate/model/AnnotateItemData.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QPixmap>
#include <QVariant>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int kMaxRadius = 20;
constexpr int kDefaultRadius = 8;

// OpenCV's box filter with replicated edges: the same pixels as a plain
// k x k average over the edge-extended patch, rounded once, at a cost per
// pixel that does not depend on the kernel size.
bool boxConvolve(const QImage& src, QImage& dst, int radius)
{
    const int k = 2 * radius + 1;
    try {
        const cv::Mat in(src.height(), src.width(), CV_8UC4, const_cast<uchar*>(src.constBits()),
                         size_t(src.bytesPerLine()));
        cv::Mat out(dst.height(), dst.width(), CV_8UC4, dst.bits(), size_t(dst.bytesPerLine()));
        cv::blur(in, out, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        // The output must still be the image's own buffer.
        return out.data == dst.bits();
    } catch (const cv::Exception& e) {
        qWarning() << "boxBlur: OpenCV failed" << e.what();
        return false;
    }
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
