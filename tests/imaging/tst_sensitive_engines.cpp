// The scan with its real recognisers: Tesseract, the OpenCV cascades and
// libphonenumber, on screenshots rendered with a real font and a real photo.

#include "RenderedShot.h"
#include "imaging/DetectSensitive.h"
#include "imaging/engines/DataDetector.h"
#include "imaging/engines/FaceDetector.h"
#include "imaging/engines/TextRecognizer.h"

#include <QLoggingCategory>
#include <QtTest>

using rendered::Line;

namespace {

const int kPhone = int(SensitiveKind::Phone);
const int kEmail = int(SensitiveKind::Email);
const int kKey = int(SensitiveKind::ApiKey);

QList<Line> secretLines()
{
    return {
        Line{{QStringLiteral("Weekly report for the payments team, drafted on Tuesday afternoon")}},
        Line{{QStringLiteral("Write to ")}, {QStringLiteral("jane.doe@example.com"), kEmail}, {QStringLiteral(" or ")},
             {QStringLiteral("ops-team@acme.io"), kEmail}},
        Line{{QStringLiteral("Call ")}, {QStringLiteral("+1 415 555 0132"), kPhone}, {QStringLiteral(" or ")},
             {QStringLiteral("(212) 555-0187"), kPhone}},
        Line{{QStringLiteral("London desk ")}, {QStringLiteral("+44 20 7946 0958"), kPhone}},
        Line{{QStringLiteral("Docs live at https://docs.example.com/start today")}},
        Line{{QStringLiteral("aws key ")}, {QStringLiteral("AKIAIOSFODNN7EXAMPLE"), kKey}},
        Line{{QStringLiteral("token ")}, {QStringLiteral("ghp_16C7e42F292c6912E7710c838347Ae178B4a"), kKey}},
        Line{{QStringLiteral("openai ")}, {QStringLiteral("sk-proj-Ab3dEf5gH7iJ9kL2mN4oP6qR8sT"), kKey}},
        Line{{QStringLiteral("slack ")}, {QStringLiteral("xoxb-2048-1024-AbCdEfGhIjKlMnOp"), kKey}},
        Line{{QStringLiteral("STRIPE_KEY=")}, {QStringLiteral("sk_live_51HqLyjWDarjtT1zdp7dc"), kKey}},
        Line{{QStringLiteral("The quick brown fox jumps over the lazy dog, build 2024-05-17, version 3.14.2")}},
    };
}

const rendered::Shot& secretShot()
{
    static const rendered::Shot shot = rendered::renderShot(QSize(1100, 560), secretLines());
    return shot;
}

// The real recogniser, run once per image: the mask rows read the same text.
struct OnceRecognizer : ITextRecognizer {
    TesseractTextRecognizer real;
    size_t key = 0;
    QList<RecognizedTextLine> lines;
    bool recognize(const QImage& image, QList<RecognizedTextLine>* out, QString* error) override
    {
        const size_t pixels = qHashBits(image.constBits(), size_t(image.sizeInBytes()));
        if (key != pixels || lines.isEmpty()) {
            if (!real.recognize(image, &lines, error))
                return false;
            key = pixels;
        }
        *out = lines;
        return true;
    }
};

bool covers(const SensitiveHit& hit, const rendered::Planted& planted)
{
    // The hit holds every painted glyph.
    return hit.kind == planted.kind && hit.rect.contains(planted.rect);
}

QString describe(const QList<SensitiveHit>& hits)
{
    QStringList parts;
    for (const SensitiveHit& h : hits)
        parts.append(QStringLiteral("%1@%2,%3 %4x%5").arg(h.kind).arg(h.rect.x()).arg(h.rect.y()).arg(h.rect.width()).arg(h.rect.height()));
    return parts.join(QStringLiteral("; "));
}

} // namespace

class TestSensitiveEngines : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
        QVERIFY(!secretShot().image.isNull());
        QCOMPARE(secretShot().planted.size(), 10);
    }

    void textKindsFoundWhereTheyArePainted()
    {
        const rendered::Shot& shot = secretShot();
        QString err;
        const QList<SensitiveHit> hits = detectSensitive(shot.image, SensitiveMask::Phones | SensitiveMask::Emails
                                                                         | SensitiveMask::ApiKeys,
                                                         &err);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        for (const rendered::Planted& planted : shot.planted) {
            const bool found = std::any_of(hits.begin(), hits.end(), [&](const SensitiveHit& h) { return covers(h, planted); });
            QVERIFY2(found, qPrintable(QStringLiteral("%1 not covered; hits: %2").arg(planted.text, describe(hits))));
        }
        // Nothing else: the web link, the date, the version and the words give no hit.
        for (const SensitiveHit& h : hits) {
            const bool planted = std::any_of(shot.planted.begin(), shot.planted.end(), [&](const rendered::Planted& p) {
                return p.kind == h.kind && h.rect.intersects(p.rect);
            });
            QVERIFY2(planted, qPrintable(QStringLiteral("unexpected hit: %1").arg(describe({h}))));
        }
    }

    void underscoresAreRead()
    {
        // The recogniser reads a lone underscore between letters as a space;
        // the engine puts it back, and only there.
        QImage image(900, 200, QImage::Format_RGB32);
        image.fill(QColor(246, 246, 248));
        QPainter p(&image);
        p.setPen(QColor(28, 28, 34));
        p.setFont(rendered::uiFont(16));
        p.drawText(20, 40, QStringLiteral("STRIPE_KEY=sk_live_51HqLyjWDarjtT1zdp7dc"));
        p.drawText(20, 90, QStringLiteral("giving jumpy dogs a quick gypsy yoga lesson today"));
        QFont underlined = rendered::uiFont(16);
        underlined.setUnderline(true);
        p.setFont(underlined);
        p.drawText(20, 140, QStringLiteral("read the underlined setup guide here"));
        p.end();

        TesseractTextRecognizer recognizer;
        QList<RecognizedTextLine> lines;
        QString error;
        QVERIFY2(recognizer.recognize(image, &lines, &error), qPrintable(error));
        QStringList texts;
        for (const RecognizedTextLine& line : std::as_const(lines)) {
            texts.append(line.string);
            QCOMPARE(line.characterBoxes.size(), line.string.size());
        }
        QCOMPARE(texts.size(), 3);
        QVERIFY2(texts.at(0).contains(QStringLiteral("sk_live_")), qPrintable(texts.at(0)));
        QVERIFY2(!texts.at(1).contains(QLatin1Char('_')), qPrintable(texts.at(1)));
        QVERIFY2(!texts.at(2).contains(QLatin1Char('_')), qPrintable(texts.at(2)));
    }

    void maskSelectsKinds_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("count");
        QTest::newRow("phones") << int(SensitiveMask::Phones) << kPhone << 3;
        QTest::newRow("e-mail") << int(SensitiveMask::Emails) << kEmail << 2;
        QTest::newRow("API keys") << int(SensitiveMask::ApiKeys) << kKey << 5;
    }

    void maskSelectsKinds()
    {
        QFETCH(int, mask);
        QFETCH(int, kind);
        QFETCH(int, count);
        static OnceRecognizer recognizer;
        QString err;
        const QList<SensitiveHit> hits
            = detectSensitive(secretShot().image, mask | 16, &err, SensitiveEngines{nullptr, &recognizer, nullptr});
        QVERIFY(err.isEmpty());
        QCOMPARE(hits.size(), count);
        for (const SensitiveHit& h : hits)
            QCOMPARE(h.kind, kind);
    }

    void nullImage()
    {
        QString err;
        QTest::ignoreMessage(QtWarningMsg, "detectSensitive: null image mask= 15");
        QVERIFY(detectSensitive(QImage(), SensitiveMask::All, &err).isEmpty());
        QCOMPARE(err, QStringLiteral("REDACT_FAILED"));
    }

    void tinyImages_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1x1") << QSize(1, 1);
        QTest::newRow("thin strip") << QSize(900, 4);
    }

    void tinyImages()
    {
        QFETCH(QSize, size);
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(20, 40, 60, 128));
        const QList<SensitiveHit> hits = detectSensitive(image, SensitiveMask::All, nullptr);
        QVERIFY(hits.isEmpty());
    }

    void faceInPhoto()
    {
        const QImage photo(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/person.png"));
        QVERIFY(!photo.isNull());
        QString err;
        const QList<SensitiveHit> hits = detectSensitive(photo, SensitiveMask::Faces, &err);
        QVERIFY(err.isEmpty());
        // The man's face is about (75, 63) to (111, 99).
        const QPoint faceCentre(93, 81);
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().kind, int(SensitiveKind::Face));
        QVERIFY2(hits.first().rect.contains(faceCentre), qPrintable(describe(hits)));
        QVERIFY(hits.first().rect.width() < 80);
    }

    void faceInScreenshotPhoto()
    {
        // The same photo pasted into a screenshot, with a face of about 36 px.
        const QImage photo(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/person.png"));
        const rendered::Shot shot = rendered::renderShot(QSize(800, 420), secretLines(), photo);
        const QList<SensitiveHit> hits = detectSensitive(shot.image, SensitiveMask::Faces, nullptr);
        QCOMPARE(hits.size(), 1);
        QVERIFY(hits.first().rect.contains(shot.photoRect.topLeft() + QPoint(93, 81)));
    }

    void noFacesInUserInterface()
    {
        // Window buttons, icons, avatar circles and text: false faces would
        // blur the user's screenshot.
        const rendered::Shot shot = rendered::renderShot(QSize(960, 600), secretLines());
        QString err;
        const QList<SensitiveHit> hits = detectSensitive(shot.image, SensitiveMask::Faces, &err);
        QVERIFY(err.isEmpty());
        QVERIFY2(hits.isEmpty(), qPrintable(describe(hits)));
    }

    void recognizerThatCannotLoadFailsTheScan()
    {
        TesseractTextRecognizer broken(QStringLiteral("/nonexistent/tessdata"));
        QString err;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("detectSensitive: Vision OCR failed .*language model"));
        const QList<SensitiveHit> hits
            = detectSensitive(secretShot().image, SensitiveMask::All & ~SensitiveMask::Faces, &err,
                              SensitiveEngines{nullptr, &broken, nullptr});
        QVERIFY(hits.isEmpty());
        QCOMPARE(err, QStringLiteral("REDACT_FAILED"));
    }

    void detectorWithoutCascadesSkipsFaces()
    {
        OpenCvFaceDetector broken(QStringLiteral("/nonexistent/opencv4"));
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg)
                warnings.append(m);
        });
        QString err;
        const QList<SensitiveHit> hits
            = detectSensitive(QImage(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/person.png")),
                              SensitiveMask::Faces, &err, SensitiveEngines{&broken, nullptr, nullptr});
        qInstallMessageHandler(previous);
        QVERIFY(hits.isEmpty());
        QVERIFY(err.isEmpty()); // face failures never fail the scan
        QVERIFY(!warnings.isEmpty());
        QVERIFY(warnings.first().startsWith(QStringLiteral("detectSensitive: Vision faces failed")));
        QVERIFY(warnings.first().contains(QStringLiteral("cascade")));
        QVERIFY(warnings.last().startsWith(QStringLiteral("detectSensitive: CIDetector create failed")));
    }
};

QTEST_MAIN(TestSensitiveEngines)
#include "tst_sensitive_engines.moc"
