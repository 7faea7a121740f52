/*
 * Encodes an image as PNG and, while the bytes exceed the cap, shrinks it to 80% per side and
 * encodes again. The source is first scanned for any pixel that is not fully opaque. A fully
 * opaque image is converted to RGB32 and written without an alpha channel. The loop stops when the
 * shorter side is under 721 pixels or after 16 shrinks, and then makes one last attempt with alpha
 * dropped. The writer can be replaced, and writePng through libpng is the default.
 */
#include "imaging/CloudPngEncoder.h"

#include "platform/linux/PngBytes.h"

#include <QDebug>

namespace {

constexpr double kShrinkFactor = 0.8;
// An image whose shorter side is 720 or less is not shrunk further; dropping alpha is tried
// instead.
constexpr int kMinShorterSideToShrink = 721;
constexpr int kMaxShrinkSteps = 16;
constexpr int kCompression = 9;

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

bool scanOpaque(const QImage& image)
{
    // A format without alpha needs no pixel scan.
    if (!image.hasAlphaChannel()) {
        qInfo() << "CloudPngEncoder: opaque scan no alpha channel format=" << image.format()
                << image.width() << image.height();
        return true;
    }
    // Converting to ARGB32 lets every pixel be read as one QRgb, whatever the source format.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    qInfo() << "CloudPngEncoder: opaque scan start format=" << image.format()
            << " argbFormat=" << argb.format() << argb.width() << argb.height();
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            // Stops at the first pixel with any transparency. An image with an alpha channel whose
            // pixels are all 255 still counts as opaque.
            if (alpha < 255) {
                qInfo() << "CloudPngEncoder: opaque scan found alpha=" << alpha << " x=" << x << " y=" << y;
                return false;
            }
        }
    }
    qInfo() << "CloudPngEncoder: opaque scan all pixels opaque width=" << argb.width() << argb.height();
    return true;
}

} // namespace

QByteArray CloudPngEncoder::encode(const QImage& image, QString* error)
{
    return encode(image, error, &CloudPngEncoder::writePng);
}

QByteArray CloudPngEncoder::encode(const QImage& image, QString* error, const PngWriter& writer)
{
    if (image.isNull()) {
        qWarning() << "CloudPngEncoder: source image is null";
        if (error)
            *error = QStringLiteral("CLOUD_IMAGE_REJECTED");
        return {};
    }

    QImage copy = image;
    const bool opaque = scanOpaque(copy);
    qInfo() << "CloudPngEncoder: encode start width=" << copy.width() << " height=" << copy.height()
            << " pixels=" << qint64(copy.width()) * copy.height() << " format=" << copy.format()
            << " opaque=" << yesNo(opaque) << " maxBytes=" << maxBytes;
    if (opaque) {
        copy = copy.convertToFormat(QImage::Format_RGB32);
        qInfo() << "CloudPngEncoder: converted RGB32 format=" << copy.format() << copy.width() << copy.height();
    }

    QByteArray bytes = writer(copy, opaque);
    int steps = 0;
    while (bytes.size() > maxBytes) {
        // Once the image is too small or 16 shrinks have run, one RGB32 encoding without alpha is
        // tried, even for a translucent image. Its size is then checked below like any other
        // result.
        if (qMin(copy.width(), copy.height()) < kMinShorterSideToShrink || steps >= kMaxShrinkSteps) {
            qInfo() << "CloudPngEncoder: drop alpha and retry RGB32 bytes=" << bytes.size() << copy.width()
                    << copy.height() << copy.format() << yesNo(opaque);
            copy = copy.convertToFormat(QImage::Format_RGB32);
            bytes = writer(copy, true);
            break;
        }
        // Example: 4000x3000 becomes 3200x2400, then 2560x1920. qMax keeps each side at least 1.
        const QSize target(qMax(1, qRound(copy.width() * kShrinkFactor)),
                           qMax(1, qRound(copy.height() * kShrinkFactor)));
        qInfo() << "CloudPngEncoder: shrink" << copy.size() << "->" << target << " previousBytes=" << bytes.size();
        copy = copy.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Keeps the scaled copy in RGB32 so its format matches the opaque flag passed to the
        // writer.
        if (opaque)
            copy = copy.convertToFormat(QImage::Format_RGB32);
        bytes = writer(copy, opaque);
        ++steps;
    }

    // Empty bytes mean the writer failed. Both a failure and a result that is still too large give
    // CLOUD_IMAGE_REJECTED.
    if (!bytes.isEmpty() && bytes.size() <= maxBytes) {
        qInfo() << "CloudPngEncoder: final bytes=" << bytes.size() << copy.width() << copy.height() << copy.format()
                << yesNo(opaque);
        return bytes;
    }
    qCritical() << "CloudPngEncoder: still too large bytes=" << bytes.size() << copy.width() << copy.height()
                << copy.format() << yesNo(opaque);
    if (error)
        *error = QStringLiteral("CLOUD_IMAGE_REJECTED");
    return {};
}

QByteArray CloudPngEncoder::writePng(const QImage& image, bool opaque)
{
    // libpng directly: Qt's writer would load every image format plugin first.
    const QByteArray data =
        PngBytes::encode(image, opaque ? PngBytes::Channels::Rgb : PngBytes::Channels::Rgba, kCompression);
    // libpng failure is reported as empty bytes, which encode treats as a rejection.
    if (data.isEmpty()) {
        qWarning() << "CloudPngEncoder: libpng PNG failed size=" << image.size() << " format=" << image.format()
                   << " opaque=" << yesNo(opaque);
        return {};
    }
    qInfo() << "CloudPngEncoder: wrote PNG bytes=" << data.size() << " width=" << image.width()
            << " height=" << image.height() << " format=" << image.format() << " opaque=" << yesNo(opaque)
            << " encoder=libpng";
    return data;
}
