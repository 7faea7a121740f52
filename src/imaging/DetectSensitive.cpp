/*
 * Scans an image for faces and for phone numbers, e-mail addresses and API keys in its text, and
 * returns pixel rectangles tagged with a SensitiveKind. detectSensitive converts the image to
 * premultiplied ARGB32. When the mask asks for any text kind, it starts text recognition on a
 * second thread and runs the face passes meanwhile. It then joins the text result. Padded faces
 * are appended first, then the hits of the text passes. Engines the caller leaves null come from
 * the imaging engines module, which is loaded only when needed.
 */
#include "imaging/DetectSensitive.h"

#include "imaging/ImagingEngines.h"
#include "imaging/SensitiveFaces.h"
#include "imaging/SensitiveText.h"
#include "imaging/engines/FaceDetector.h"
#include "imaging/engines/TextRecognizer.h"

#include <QDebug>

#include <future>
#include <memory>
#include <system_error>

void registerSensitiveHitMetaTypes()
{
    // A function-local static is initialised once, even with callers on several threads, so the
    // registration runs only once.
    static const bool registered = [] {
        qRegisterMetaType<SensitiveHit>("SensitiveHit");
        qRegisterMetaType<QList<SensitiveHit>>("QList<SensitiveHit>");
        return true;
    }();
    Q_UNUSED(registered);
}

void appendHit(QList<SensitiveHit>* hits, const QRect& rect, int kind, const QString& sample)
{
    if (!hits) {
        qWarning() << "detectSensitive: appendHit null list kind=" << kind;
        return;
    }
    // A rect with zero or negative width or height, such as a box that lies wholly outside the
    // image, adds nothing.
    if (rect.width() < 1 || rect.height() < 1) {
        qInfo() << "detectSensitive: skip empty hit kind=" << kind << "sampleChars=" << sample.size();
        return;
    }
    hits->append(SensitiveHit{rect, kind});
    qInfo() << "detectSensitive: hit kind=" << kind << rect << "sampleChars=" << sample.size();
}

QRect visionBoxToPixelRect(int width, int height, const QRectF& box)
{
    // The y axis is flipped: for a 1000x500 image and box (0.1, 0.2, 0.3, 0.4), left is 100, top
    // is (1 - 0.2 - 0.4) * 500 = 200, and the size is 300x200.
    const int left = qRound(box.x() * width);
    const int top = qRound((1.0 - box.y() - box.height()) * height);
    const int pixelWidth = qRound(box.width() * width);
    const int pixelHeight = qRound(box.height() * height);
    // An empty intersection is reset to a null QRect, so every empty result looks the same.
    QRect result = QRect(left, top, pixelWidth, pixelHeight).intersected(QRect(0, 0, width, height));
    if (result.isEmpty())
        result = QRect();
    qInfo() << "detectSensitive: visionBox" << box.x() << box.y() << box.width() << box.height() << "-> pixel"
            << result << "image=" << width << "x" << height;
    return result;
}

QList<SensitiveHit> detectSensitive(const QImage& image, int mask, QString* err)
{
    return detectSensitive(image, mask, err, SensitiveEngines());
}

QList<SensitiveHit> detectSensitive(const QImage& image, int mask, QString* err, const SensitiveEngines& engines)
{
    registerSensitiveHitMetaTypes();
    QList<SensitiveHit> hits;
    if (image.isNull()) {
        qWarning() << "detectSensitive: null image mask=" << mask;
        if (err)
            *err = QStringLiteral("REDACT_FAILED");
        return hits;
    }
    qInfo() << "detectSensitive: start size=" << image.size() << "mask=" << mask << "format=" << int(image.format());
    // A zero mask returns no hits and leaves err untouched.
    if (mask == 0) {
        qInfo() << "detectSensitive: empty mask, skip Vision";
        return hits;
    }
    const bool wantFaces = mask & SensitiveMask::Faces;
    const bool wantText = mask & (SensitiveMask::Phones | SensitiveMask::Emails | SensitiveMask::ApiKeys);
    if (!wantFaces && !wantText) {
        // Only unknown bits: nothing to look for, and no reason to load a recogniser.
        qInfo() << "detectSensitive: done faces=" << 0 << "phones=" << 0 << "emails=" << 0 << "apiKeys=" << 0
                << "hits=" << 0;
        return hits;
    }

    // Every face pass scales with the module's Lanczos; text needs its
    // recognisers unless the caller brought both.
    const ImagingEngineFactory* defaults = nullptr;
    if (wantFaces || !engines.text || !engines.data) {
        QString why;
        defaults = imagingEngines().get(&why);
        // If the module cannot be loaded, no hits are returned and err gets REDACT_FAILED.
        if (!defaults) {
            qWarning() << "detectSensitive: no recognisers" << why;
            if (err)
                *err = QStringLiteral("REDACT_FAILED");
            return hits;
        }
    }

    // The recognisers read premultiplied 32-bit pixels, like the platform's.
    QImage shot = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    qInfo() << "detectSensitive: CGImage" << (shot.isNull() ? "false" : "true") << "size=" << shot.size()
            << "bytesPerLine=" << shot.bytesPerLine();
    if (shot.isNull()) {
        qWarning() << "detectSensitive: CGImage failed size=" << image.size();
        if (err)
            *err = QStringLiteral("REDACT_FAILED");
        return hits;
    }
    const int width = shot.width();
    const int height = shot.height();

    // Text recognition needs nothing from the face passes: it runs beside
    // them on a thread of this scan and is joined before its result is used,
    // so the scan still returns only when both are done.
    std::unique_ptr<ITextRecognizer> ownText;
    ITextRecognizer* recognizer = engines.text;
    if (wantText && !recognizer) {
        ownText = defaults->textRecognizer();
        recognizer = ownText.get();
    }
    struct OcrOutcome {
        bool ok = false;
        QString description;
        QList<RecognizedTextLine> lines;
    };
    // The image is captured by value, so the thread holds its own reference to the pixels, and
    // resetting shot later does not touch them.
    auto recognize = [recognizer, shot]() {
        OcrOutcome outcome;
        outcome.ok = recognizer->recognize(shot, &outcome.lines, &outcome.description);
        return outcome;
    };
    std::future<OcrOutcome> pendingText;
    if (wantText) {
        try {
            // std::async throws std::system_error when it cannot start a thread. The deferred
            // fallback then runs recognition inside get(), after the face passes.
            pendingText = std::async(std::launch::async, recognize);
        } catch (const std::system_error&) {
            pendingText = std::async(std::launch::deferred, recognize); // no thread to spare: run it in turn
        }
    }

    QList<QRect> faces;
    if (wantFaces) {
        std::unique_ptr<IFaceDetector> ownFaces;
        IFaceDetector* faceDetector = engines.faces;
        if (!faceDetector) {
            ownFaces = defaults->faceDetector();
            faceDetector = ownFaces.get();
        }
        faces = sensitive::collectFaces(faceDetector, shot);
        qInfo() << "detectSensitive: merged faces=" << faces.size();
    }

    QList<RecognizedTextLine> recognized;
    if (wantText) {
        // This waits for the text thread. pendingText is assigned only when wantText is set, and
        // it is read only then.
        OcrOutcome outcome = pendingText.get();
        if (outcome.ok) {
            qInfo() << "detectSensitive: OCR request ok";
            recognized = std::move(outcome.lines);
        } else {
            qWarning() << "detectSensitive: Vision OCR failed"
                       << (outcome.description.isEmpty() ? QStringLiteral("nil") : outcome.description);
            if (err)
                *err = QStringLiteral("REDACT_FAILED");
        }
    }
    // Releases this function's reference to the converted pixels. Width and height were saved
    // earlier for the steps below.
    shot = QImage();

    int faceHits = 0;
    for (const QRect& face : std::as_const(faces)) {
        const QRect padded = sensitive::paddedFaceRect(face, width, height);
        qInfo() << "detectSensitive: face pad 8% ->" << padded;
        const qsizetype before = hits.size();
        appendHit(&hits, padded, int(SensitiveKind::Face), QStringLiteral("face"));
        // Counts only the faces actually appended, since appendHit drops empty rects.
        faceHits += int(hits.size() - before);
    }

    // The text passes work from the recognised lines and the saved size, and append after the
    // faces.
    if (wantText)
        sensitive::runTextPasses(recognized, width, height, mask, engines.data, &hits);

    int phones = 0, emails = 0, keys = 0;
    // The counts per kind are for the log only; the list is returned as it is.
    for (const SensitiveHit& hit : std::as_const(hits)) {
        phones += hit.kind == int(SensitiveKind::Phone);
        emails += hit.kind == int(SensitiveKind::Email);
        keys += hit.kind == int(SensitiveKind::ApiKey);
    }
    qInfo() << "detectSensitive: done faces=" << faceHits << "phones=" << phones << "emails=" << emails
            << "apiKeys=" << keys << "hits=" << hits.size();
    return hits;
}
