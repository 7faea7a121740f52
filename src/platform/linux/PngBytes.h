#pragma once

#include <QByteArray>
#include <QImage>

// PNG files in memory, written with libpng and read by Qt's own PNG reader
// without probing. Qt's image writer first asks every installed image format
// plugin whether it would rather write the format, which loads each plugin,
// and the libraries behind it, into the program for good.
namespace PngBytes {

// The image as an 8-bit RGBA PNG (colours unpremultiplied); empty on failure.
QByteArray encode(const QImage& image);
// The image in `png`; null when it is not a readable PNG.
QImage decode(const QByteArray& png);

} // namespace PngBytes
