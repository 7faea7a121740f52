/*
 * Turns QImages into PNG bytes with libpng writing straight into a QByteArray, and reads PNG bytes
 * or files back through Qt's PNG reader with format guessing off. encode converts the image to a
 * fixed 8-bit RGB or RGBA layout and hands its rows to writeRows, whose libpng callbacks append
 * each encoded chunk to the output array; writeFile and readFile wrap encode and the reader for
 * paths.
 */
#include "platform/linux/PngBytes.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <png.h>

#include <csetjmp>

namespace PngBytes {

namespace {

// libpng's write callback: the io pointer is the QByteArray passed to png_set_write_fn, so every
// encoded chunk is appended to it in order.
void appendBytes(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void flushNothing(png_structp) {}

void ignoreWarning(png_structp, png_const_charp) {}

// Kept free of C++ objects: libpng reports errors by longjmp back into it.
bool writeRows(QByteArray* out, const uchar* bits, qsizetype bytesPerLine, int width, int height, bool alpha,
               int compression)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Any later libpng error longjmps back here; the structs are freed, and encode then discards
    // the partly written array by returning an empty one.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (compression >= 0)
        png_set_compression_level(png, compression);
    png_write_info(png, info);
    // Rows are stepped by bytesPerLine rather than width times channels because QImage pads each
    // line to 4 bytes: an RGB888 image 5 pixels wide has 15 bytes of pixels in a 16-byte line.
    for (int y = 0; y < height; ++y)
        png_write_row(png, bits + y * bytesPerLine);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

QByteArray encode(const QImage& image, Channels channels, int compression)
{
    if (image.isNull())
        return QByteArray();
    const bool alpha = channels == Channels::Rgba;
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (pixels.isNull())
        return QByteArray();
    QByteArray out;
    // A level above 9 becomes 9; a negative one, such as the default -1, skips
    // png_set_compression_level and keeps zlib's default.
    if (!writeRows(&out, pixels.constBits(), pixels.bytesPerLine(), pixels.width(), pixels.height(), alpha,
                   qMin(compression, 9)))
        return QByteArray();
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

bool writeFile(const QImage& image, const QString& path)
{
    const QByteArray png = encode(image, image.hasAlphaChannel() ? Channels::Rgba : Channels::Rgb);
    if (png.isEmpty())
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(png) == png.size() && file.flush();
}

QImage readFile(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace PngBytes
