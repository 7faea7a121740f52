// The scan with its real recognisers: Tesseract, the OpenCV cascades and
// libphonenumber, on screenshots rendered with a real font and a real photo.

#include "RenderedShot.h"
#include "AvatarCorpus.h"
#include "SensitiveCorpus.h"
#include "SensitiveScenes.h"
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

// Tokens the recogniser used to break apart or misread, each on a row of its
// own font, size and style; one shot holds them all and is scanned once.
struct TokenRow {
    const char* name;
    const char* family;
    int pixelSize;
    corpus::RowStyle style;
    QString token;
    int kind;
};

QList<TokenRow> tokenRows()
{
    const QString jwt = QStringLiteral(
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
        "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c");
    using corpus::RowStyle;
    return {
        {"JSON Web Token, Liberation Sans 16", "Liberation Sans", 16, RowStyle::Plain, jwt, kKey},
        {"JSON Web Token, Hack 14", "Hack", 14, RowStyle::Plain, jwt, kKey},
        {"Slack bot token, Inter 16", "Inter", 16, RowStyle::Plain,
         QStringLiteral("xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx"), kKey},
        {"Slack user token, Lato 18", "Lato", 18, RowStyle::Plain,
         QStringLiteral("xoxp-2048123456-2049876543210-5551234567890-0a1b2c3d4e5f6071829"), kKey},
        {"project key, Open Sans 16", "Open Sans", 16, RowStyle::Plain,
         QStringLiteral("sk-proj-Ab3dEf5gH7iJ9kL2mN4oP6qR8sT0uV1wX3yZ5aB7cD9eF_gH-iJ2kL4mN6o"), kKey},
        {"project key, selected row, Roboto 20", "Roboto", 20, RowStyle::Selected,
         QStringLiteral("sk-proj-Zx9Yw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe-Dc_Ba9876543210"), kKey},
        {"publishable key, Carlito 18", "Carlito", 18, RowStyle::Plain, QStringLiteral("pk_live_51H8xJ2K3mN4pQ5rS6tU7vW8x"),
         kKey},
        {"publishable key, Cantarell 16", "Cantarell", 16, RowStyle::Plain,
         QStringLiteral("pk_live_51H8xJ2K3mN4pQ5rS6tU7vW8x"), kKey},
        {"e-mail, Liberation Sans 14", "Liberation Sans", 14, RowStyle::Plain,
         QStringLiteral("first.last+billing@mail.company.co.uk"), kEmail},
        {"e-mail, Go 16", "Go", 16, RowStyle::Plain, QStringLiteral("j.smith@univ-lyon.fr"), kEmail},
        {"e-mail, inverted row, Inter 16", "Inter", 16, RowStyle::Inverted, QStringLiteral("anna_k@posteo.de"), kEmail},
    };
}

const corpus::Shot& tokenShot()
{
    static const corpus::Shot shot = [] {
        QList<corpus::Row> rows;
        for (const TokenRow& t : tokenRows()) {
            corpus::Row row;
            row.family = QString::fromLatin1(t.family);
            row.pixelSize = t.pixelSize;
            row.style = t.style;
            row.runs = {{QStringLiteral("Value: ")}, {t.token, t.kind}};
            rows.append(row);
        }
        return corpus::paintRows(QStringLiteral("tokens"), QStringLiteral("DejaVu Sans"), false, rows);
    }();
    return shot;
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

    void tokensCoveredWhole_data()
    {
        QTest::addColumn<int>("row");
        const QList<TokenRow> rows = tokenRows();
        for (int i = 0; i < rows.size(); ++i)
            QTest::newRow(rows[i].name) << i;
    }

    void tokensCoveredWhole()
    {
        // Every token covered whole by one hit of its kind.
        QFETCH(int, row);
        static const QList<SensitiveHit> hits = detectSensitive(
            tokenShot().image, SensitiveMask::Phones | SensitiveMask::Emails | SensitiveMask::ApiKeys, nullptr);
        const rendered::Planted& planted = tokenShot().planted.at(row);
        const bool found = std::any_of(hits.begin(), hits.end(), [&](const SensitiveHit& h) { return covers(h, planted); });
        QVERIFY2(found, qPrintable(QStringLiteral("not covered at %1,%2 %3x%4; hits: %5")
                                       .arg(planted.rect.x()).arg(planted.rect.y()).arg(planted.rect.width())
                                       .arg(planted.rect.height()).arg(describe(hits))));
    }

    void sceneItemsCoveredWholeAndDecoysClear_data()
    {
        // One shot of each place, in the font and theme where the misses and
        // the numbers taken for phones were seen; windows picked with their
        // title bar beside a strip of the desktop, where the text next to the
        // desktop was lost and a terminal's number was read as columns.
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"chat light Inter", "terminal dark Hack", "editor dark Go Mono", "contacts dark Cantarell",
              "window DejaVu Sans Mono 13 px light", "window Noto Mono 17 px light", "window Cantarell 13 px light",
              "window Cantarell 20 px dark"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void sceneItemsCoveredWholeAndDecoysClear()
    {
        QFETCH(QString, name);
        static const QList<corpus::Shot> shots = corpus::sceneShots() + corpus::windowShots();
        const auto shot = std::find_if(shots.begin(), shots.end(), [&](const corpus::Shot& s) { return s.name == name; });
        QVERIFY(shot != shots.end());
        QVERIFY(!shot->planted.isEmpty() && !shot->ordinary.isEmpty());
        const QList<SensitiveHit> hits = detectSensitive(
            shot->image, SensitiveMask::Phones | SensitiveMask::Emails | SensitiveMask::ApiKeys, nullptr);
        for (const rendered::Planted& planted : shot->planted) {
            const bool found = std::any_of(hits.begin(), hits.end(), [&](const SensitiveHit& h) { return covers(h, planted); });
            QVERIFY2(found, qPrintable(QStringLiteral("%1 not covered; hits: %2").arg(planted.text, describe(hits))));
        }
        for (const SensitiveHit& h : hits) {
            const bool planted = std::any_of(shot->planted.begin(), shot->planted.end(), [&](const rendered::Planted& p) {
                return p.kind == h.kind && h.rect.intersects(p.rect);
            });
            QVERIFY2(planted, qPrintable(QStringLiteral("hit on a decoy: %1").arg(describe({h}))));
        }
    }

    void terminalRegionWithTitleBar()
    {
        // An xterm picked with its title bar and the black desktop beside it:
        // every line is read whole, the number's single spaces are no
        // columns, and each item is covered whole by one hit of its kind.
        const QImage image = corpus::fixture(QStringLiteral("terminal-email-phone-key.png"));
        QVERIFY(!image.isNull());
        TesseractTextRecognizer recognizer;
        QList<RecognizedTextLine> lines;
        QString error;
        QVERIFY2(recognizer.recognize(image, &lines, &error), qPrintable(error));
        QStringList texts;
        for (const RecognizedTextLine& line : std::as_const(lines))
            texts.append(line.string);
        const QString read = texts.join(QLatin1Char('\n'));
        for (const char* expected : {"Contact: jane.doe@example.com", "Phone: +1 415 555 0132", "Key:",
                                     "sk_live_51HgT9qLkXyZ8aBcDeFgHiJkL"})
            QVERIFY2(read.contains(QLatin1String(expected)), qPrintable(read));

        const struct {
            QRect around; // the item without its label
            int kind;
        } items[] = {{QRect(134, 27, 256, 24), kEmail}, {QRect(110, 52, 196, 22), kPhone}, {QRect(86, 76, 410, 23), kKey}};
        const QList<SensitiveHit> hits = detectSensitive(image, SensitiveMask::All, &error);
        QCOMPARE(hits.size(), 3);
        for (const auto& item : items) {
            const QRect ink = corpus::inkBounds(image, item.around, Qt::white);
            QVERIFY(ink.width() > 150);
            QVERIFY2(std::any_of(hits.begin(), hits.end(),
                                 [&](const SensitiveHit& h) { return h.kind == item.kind && h.rect.contains(ink); }),
                     qPrintable(describe(hits)));
        }
    }

    void phoneNumbersOfMajorRegions_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("number");
        QTest::newRow("UK national, US user") << "US" << "020 7946 0958";
        QTest::newRow("French national, US user") << "US" << "01 42 68 53 00";
        QTest::newRow("German national, US user") << "US" << "030 12345678";
        QTest::newRow("US national, UK user") << "GB" << "(212) 555-0187";
        QTest::newRow("international, Japanese user") << "JP" << "+44 20 7946 0958";
    }

    void phoneNumbersOfMajorRegions()
    {
        QFETCH(QString, region);
        QFETCH(QString, number);
        PhoneAndLinkDetector detector(region);
        const QString text = QStringLiteral("Call ") + number + QStringLiteral(" today");
        QList<DataDetectorMatch> matches;
        QVERIFY(detector.findMatches(text, &matches, nullptr));
        QCOMPARE(matches.size(), 1);
        QCOMPARE(matches.first().resultType, DataDetectorMatch::TypePhoneNumber);
        QCOMPARE(text.mid(matches.first().location, matches.first().length), number);
    }

    void phoneBesideANumberColumn()
    {
        // A wide gap parts columns: the number in the next column does not
        // run on into the phone number and spoil it.
        corpus::Row row;
        row.runs = {{QStringLiteral("+1 415 555 0132"), kPhone}, {QStringLiteral("   ")}, {QStringLiteral("1,234,567 rows")}};
        row.pixelSize = 16;
        const corpus::Shot shot = corpus::paintRows(QStringLiteral("columns"), QStringLiteral("Liberation Sans"), false, {row}, 640);
        const QList<SensitiveHit> hits = detectSensitive(shot.image, SensitiveMask::Phones, nullptr);
        QCOMPARE(shot.planted.size(), 1);
        QVERIFY2(std::any_of(hits.begin(), hits.end(), [&](const SensitiveHit& h) { return covers(h, shot.planted.first()); }),
                 qPrintable(describe(hits)));
    }

    void ordinaryNumbersAreNoPhones()
    {
        PhoneAndLinkDetector detector(QStringLiteral("US"));
        QList<DataDetectorMatch> matches;
        QVERIFY(detector.findMatches(corpus::ordinaryTokens().join(QStringLiteral("   ")), &matches, nullptr));
        for (const DataDetectorMatch& m : std::as_const(matches))
            QVERIFY2(m.resultType != DataDetectorMatch::TypePhoneNumber, qPrintable(QString::number(m.location)));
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

    void faceInProfile_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("small head") << 320;
        // Over a fifth of the shot's height, with the camera hiding the eye:
        // the eye search finds nothing, and a large find needs both eyes.
        QTest::newRow("large head, eye hidden") << 560;
    }

    void faceInProfile()
    {
        // A head turned to the side, on a profile page.
        QFETCH(int, width);
        const QImage cameraman = corpus::fixture(QStringLiteral("cameraman.jpg"));
        const corpus::Shot shot
            = corpus::photoShot(QStringLiteral("profile"), cameraman, width, {QRect(104, 50, 58, 66)}, true);
        const QList<SensitiveHit> hits = detectSensitive(shot.image, SensitiveMask::Faces, nullptr);
        const QRect head = shot.planted.first().rect;
        QCOMPARE(hits.size(), 1);
        QVERIFY2(hits.first().rect.contains(head.center()) && hits.first().rect.intersected(head).width() > head.width() / 2,
                 qPrintable(describe(hits)));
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

    void noFacesOnEmojiSmileysOrPhotosWithoutPeople()
    {
        // Colour emoji of people and faces, smiley icons and initials avatars;
        // a cat and a cup of coffee on a profile page.
        QList<corpus::Shot> noFaces = corpus::drawnFaceShots();
        noFaces.removeIf([](const corpus::Shot& shot) {
            return shot.name != QLatin1String("emoji 32 px") && !shot.name.startsWith(QLatin1String("smiley"));
        });
        for (const corpus::Shot& shot : corpus::photoShots()) {
            if (shot.planted.isEmpty())
                noFaces.append(shot);
        }
        int shots = 0;
        for (const corpus::Shot& shot : std::as_const(noFaces)) {
            ++shots;
            const QList<SensitiveHit> hits = detectSensitive(shot.image, SensitiveMask::Faces, nullptr);
            QVERIFY2(hits.isEmpty(), qPrintable(shot.name + QStringLiteral(": ") + describe(hits)));
        }
        QCOMPARE(shots, 4);
    }

    void facesInSmallAvatars_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("chat, round, 28 to 40 px") << QStringLiteral("chat light round");
        QTest::newRow("team list, dark, square, 56 px") << QStringLiteral("team dark square 56 px");
        QTest::newRow("team list, rounded, 32 px") << QStringLiteral("team light square 32 px");
    }

    void facesInSmallAvatars()
    {
        // People shown as small photos cropped to the head, frontal, turned
        // and in profile, beside initials, emoji, smileys, icons and photos
        // of animals, food and landscapes: every person's face is blurred,
        // nothing else is.
        QFETCH(QString, name);
        const QList<corpus::Shot> shots = corpus::avatarShots();
        const auto shot = std::find_if(shots.begin(), shots.end(), [&](const corpus::Shot& s) { return s.name == name; });
        QVERIFY(shot != shots.end());
        const QList<SensitiveHit> hits = detectSensitive(shot->image, SensitiveMask::Faces, nullptr);
        for (const rendered::Planted& face : shot->planted) {
            const bool found = std::any_of(hits.begin(), hits.end(), [&](const SensitiveHit& h) {
                const QRect inter = h.rect.intersected(face.rect);
                return h.rect.contains(face.rect.center())
                    && 2 * inter.width() * inter.height() >= face.rect.width() * face.rect.height();
            });
            QVERIFY2(found, qPrintable(QStringLiteral("face at (%1,%2) missed; hits: %3")
                                           .arg(face.rect.x()).arg(face.rect.y()).arg(describe(hits))));
        }
        for (const SensitiveHit& h : hits) {
            const bool onPerson = std::any_of(shot->planted.begin(), shot->planted.end(),
                                              [&](const rendered::Planted& face) { return h.rect.intersects(face.rect); });
            QVERIFY2(onPerson, qPrintable(QStringLiteral("face hit on no person: %1").arg(describe({h}))));
        }
    }

    void sameHitsInSameOrderEveryRun()
    {
        // The detectors gather their hits on several threads.
        const QImage photo = corpus::fixture(QStringLiteral("astronaut.jpg"));
        const corpus::Shot shot = corpus::photoShot(QStringLiteral("twice"), photo, 320, {}, true);
        QImage image = shot.image;
        QPainter p(&image);
        p.drawImage(QPoint(image.width() - 260, 300), corpus::fixture(QStringLiteral("person.png")));
        p.end();
        const QList<SensitiveHit> first = detectSensitive(image, SensitiveMask::Faces, nullptr);
        const QList<SensitiveHit> second = detectSensitive(image, SensitiveMask::Faces, nullptr);
        QVERIFY(first.size() >= 2);
        QCOMPARE(describe(second), describe(first));
    }

    void splitSearchesFindWhatWholeSearchesFind_data()
    {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<int>("width");
        QTest::newRow("portrait") << QStringLiteral("astronaut.jpg") << 560;
        QTest::newRow("profile") << QStringLiteral("cameraman.jpg") << 320;
        QTest::newRow("two people") << QStringLiteral("person.png") << 240;
    }

    void splitSearchesFindWhatWholeSearchesFind()
    {
        // Large searches run in parts on several threads; grouped, the parts'
        // finds must be the very faces of the whole search, to the pixel.
        QFETCH(QString, photo);
        QFETCH(int, width);
        const corpus::Shot shot = corpus::photoShot(photo, corpus::fixture(photo), width, {}, true);
        const QImage gray = shot.image.convertToFormat(QImage::Format_Grayscale8);
        OpenCvFaceDetector whole;
        OpenCvFaceDetector inParts;

        const QImage upscaled = lanczosResize(gray, 2.0);
        for (const auto& [smallest, largest] : {std::pair{29, 0}, std::pair{60, 200}}) {
            QList<FaceObservation> expected;
            QVERIFY(whole.detectFaceRectangles(upscaled, smallest, largest, &expected, nullptr));
            const int parts = inParts.faceRectangleParts(upscaled.size(), smallest, largest);
            QVERIFY(parts > 1);
            QList<FaceSearchPart> found(parts);
            for (int k = 0; k < parts; ++k)
                inParts.searchFaceRectanglePart(upscaled, smallest, largest, k, &found[k]);
            QList<FaceObservation> grouped;
            QVERIFY(inParts.groupFaceRectangles(upscaled.size(), found, &grouped, nullptr));
            QCOMPARE(grouped.size(), expected.size());
            for (qsizetype i = 0; i < expected.size(); ++i) {
                QCOMPARE(grouped[i].boundingBox, expected[i].boundingBox);
                QCOMPARE(grouped[i].confidence, expected[i].confidence);
            }
        }

        QList<FaceFeature> expected;
        QVERIFY(whole.detectFaceFeatures(gray, &expected, nullptr));
        QVERIFY(!expected.isEmpty());
        const int parts = inParts.faceFeatureParts(gray.size());
        QVERIFY(parts > 3);
        QList<FaceSearchPart> found(parts);
        for (int k = parts - 1; k >= 0; --k) // any order
            inParts.searchFaceFeaturePart(gray, gray.size(), k, &found[k]);
        QList<FaceFeature> combined;
        QVERIFY(inParts.combineFaceFeatures(gray, found, &combined, nullptr));
        QCOMPARE(combined.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(combined[i].bounds, expected[i].bounds);
            QCOMPARE(combined[i].hasLeftEyePosition, expected[i].hasLeftEyePosition);
            QCOMPARE(combined[i].hasRightEyePosition, expected[i].hasRightEyePosition);
        }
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
