#include "platform/linux/PngBytes.h"

#include <QBuffer>
#include <QImageReader>

#include <png.h>

#include <limits>

namespace PngBytes {

QByteArray encode(const QImage& image)
{
    if (image.isNull())
        return QByteArray();
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        return QByteArray();
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(rgba.width());
    png.height = png_uint_32(rgba.height());
    png.format = PNG_FORMAT_RGBA;
    // One byte per component, so the row stride in components is the row's bytes.
    const png_int_32 stride = png_int_32(rgba.bytesPerLine());
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.constBits(), stride, nullptr) || size == 0
        || size > png_alloc_size_t(std::numeric_limits<int>::max())) {
        png_image_free(&png);
        return QByteArray();
    }
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgba.constBits(), stride, nullptr)) {
        png_image_free(&png);
        return QByteArray();
    }
    out.truncate(qsizetype(size));
    return out;
}

QImage decode(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace PngBytes
