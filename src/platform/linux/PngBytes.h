#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// PNG files in memory, written with libpng and read by Qt's own PNG reader
// without probing. Qt's image writer, and its reader when left to guess the
// format, first ask every installed image format plugin whether it would
// rather handle the format, which loads each plugin, and the libraries behind
// it, into the program for good.
namespace PngBytes {

// How the pixels are stored: 8-bit RGBA (colours unpremultiplied) or 8-bit
// RGB with any alpha dropped.
enum class Channels { Rgba, Rgb };

// zlib's own default level.
constexpr int kDefaultCompression = -1;

// The image as a PNG; empty on failure. `compression` is a zlib level 0-9.
QByteArray encode(const QImage& image, Channels channels = Channels::Rgba,
                  int compression = kDefaultCompression);
// The image in `png`; null when it is not a readable PNG.
QImage decode(const QByteArray& png);

// The image as a PNG file at `path`, with an alpha channel only when the
// image has one (as Qt's writer does). False when it could not be written.
bool writeFile(const QImage& image, const QString& path);
// The PNG file at `path`; null when missing or not a readable PNG.
QImage readFile(const QString& path);

} // namespace PngBytes
