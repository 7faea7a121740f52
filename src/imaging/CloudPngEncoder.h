#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

// Encodes every PNG that leaves the editor (file, clipboard, upload) under one
// size cap, so a shot that is too large is scaled down rather than refused.
class CloudPngEncoder {
public:
    static constexpr qint64 maxBytes = 8388608; // 8 MiB, inclusive

    // One PNG encoding of an image at its own size; empty on failure.
    using PngWriter = std::function<QByteArray(const QImage& image, bool opaque)>;

    // The PNG bytes (1 to maxBytes), or empty with "CLOUD_IMAGE_REJECTED".
    static QByteArray encode(const QImage& image, QString* error);

    // Same, with the writer replaced (tests drive the shrink loop with it).
    static QByteArray encode(const QImage& image, QString* error, const PngWriter& writer);

    // One PNG through libpng, compression 9; no alpha channel in the file when opaque.
    static QByteArray writePng(const QImage& image, bool opaque);

    CloudPngEncoder() = delete;
};
