#pragma once

#include "core/SensitiveKind.h"

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QRect>
#include <QRectF>
#include <QString>

class IDataDetector;
class IFaceDetector;
class ITextRecognizer;

// The kinds a scan looks for: kind k (1 to 4) has the bit 1 << (k - 1).
namespace SensitiveMask {
constexpr int Faces = 1;
constexpr int Phones = 2;
constexpr int Emails = 4;
constexpr int ApiKeys = 8;
constexpr int All = 15;
} // namespace SensitiveMask

// One region found by a scan, in pixels of the scanned image.
struct SensitiveHit {
    QRect rect;
    int kind = int(SensitiveKind::Manual);
};

Q_DECLARE_METATYPE(SensitiveHit)

// Registers SensitiveHit and "QList<SensitiveHit>" so hits cross threads in
// queued calls. Safe to call any number of times, from any thread.
void registerSensitiveHitMetaTypes();

// The recognisers a scan uses. A null entry gets a fresh default engine for
// that one scan; the caller keeps ownership of what it passes.
struct SensitiveEngines {
    IFaceDetector* faces = nullptr;
    ITextRecognizer* text = nullptr;
    IDataDetector* data = nullptr;
};

// Finds faces, phone numbers, e-mail addresses and API keys in `image`.
// Synchronous and slow on large shots: call it off the main thread. Shares no
// state with other scans, so several may run at once. `err` gets
// "REDACT_FAILED" on failure and is left untouched otherwise.
QList<SensitiveHit> detectSensitive(const QImage& image, int mask, QString* err);
QList<SensitiveHit> detectSensitive(const QImage& image, int mask, QString* err, const SensitiveEngines& engines);

// Appends a hit unless the rect is empty. Only the sample's length is logged.
void appendHit(QList<SensitiveHit>* hits, const QRect& rect, int kind, const QString& sample);

// Maps a normalised, bottom-left-origin box of a width x height image to a
// pixel rect of that image (top-left origin), cut at the image border.
QRect visionBoxToPixelRect(int width, int height, const QRectF& box);
