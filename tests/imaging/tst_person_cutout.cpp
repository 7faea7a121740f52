#include "imaging/PersonCutout.h"
#include "imaging/engines/GrabCutSegmenter.h"

#include <QPainter>
#include <QTest>

namespace {

// Hands out a fixed mask and counts its calls.
class ScriptedSegmenter final : public IPersonSegmenter {
public:
    QImage mask;
    bool fails = false;
    int calls = 0;
    QSize seenSize;
    QImage::Format seenFormat = QImage::Format_Invalid;

    bool segment(const QImage& photo, QImage* out, QString* error) override
    {
        ++calls;
        seenSize = photo.size();
        seenFormat = photo.format();
        if (fails) {
            *error = QStringLiteral("request failed");
            return false;
        }
        *out = mask;
        return true;
    }
};

QImage grayMask(int w, int h, int value = 0)
{
    QImage m(w, h, QImage::Format_Grayscale8);
    m.fill(value);
    return m;
}

void setMask(QImage& m, int x, int y, int value)
{
    m.scanLine(y)[x] = uchar(value);
}

// Opaque and different at every pixel, so a misplaced pixel shows.
QImage colourful(int w, int h, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 11) % 256, (x * y) % 256));
    return image;
}

QImage fixturePhoto()
{
    return QImage(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/person.png"));
}

// Where `part` sits in `whole`, matching colours (the cut-out keeps them).
QPoint locate(const QImage& part, const QImage& whole)
{
    for (int oy = 0; oy + part.height() <= whole.height(); ++oy) {
        for (int ox = 0; ox + part.width() <= whole.width(); ++ox) {
            bool match = true;
            for (int y = 0; y < part.height() && match; y += 3)
                for (int x = 0; x < part.width() && match; x += 3)
                    match = (part.pixel(x, y) & 0xffffff) == (whole.pixel(ox + x, oy + y) & 0xffffff);
            if (match)
                return QPoint(ox, oy);
        }
    }
    return QPoint(-1, -1);
}

} // namespace

class TestPersonCutout : public QObject {
    Q_OBJECT
private slots:
    void nullPhotoNeverReachesSegmenter();
    void segmenterFailures();
    void personTest_data();
    void personTest();
    void opaqueThresholdDecidesCropOnly();
    void smallerMaskCoversBlocksAndClampsAtEnd();
    void rgb32EqualsArgb32();
    void realSegmenterCutsOutFixturePerson_data();
    void realSegmenterCutsOutFixturePerson();
    void realSegmenterFindsNoPersonWithoutFace();
};

void TestPersonCutout::nullPhotoNeverReachesSegmenter()
{
    ScriptedSegmenter segmenter;
    segmenter.mask = grayMask(4, 4, 255);
    QString error;
    QTest::ignoreMessage(QtWarningMsg, "cutOutPerson: null source");
    QVERIFY(cutOutPerson(QImage(), segmenter, &error).isNull());
    QCOMPARE(error, QStringLiteral("PHOTO_CUTOUT_FAILED"));
    QCOMPARE(segmenter.calls, 0);
    QTest::ignoreMessage(QtWarningMsg, "cutOutPerson: null source");
    QVERIFY(cutOutPerson(QImage(), segmenter, nullptr).isNull());
}

void TestPersonCutout::segmenterFailures()
{
    ScriptedSegmenter segmenter;
    segmenter.fails = true;
    QString error;
    QTest::ignoreMessage(QtWarningMsg, "cutOutPerson: Vision failed \"request failed\"");
    QVERIFY(cutOutPerson(colourful(30, 30), segmenter, &error).isNull());
    QCOMPARE(error, QStringLiteral("PHOTO_CUTOUT_FAILED"));
    QCOMPARE(segmenter.seenFormat, QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(segmenter.seenSize, QSize(30, 30));

    segmenter.fails = false;
    segmenter.mask = QImage();
    QTest::ignoreMessage(QtWarningMsg, "cutOutPerson: no mask observation");
    QVERIFY(cutOutPerson(colourful(30, 30), segmenter, &error).isNull());
    QCOMPARE(error, QStringLiteral("PHOTO_NO_PERSON"));
}

void TestPersonCutout::personTest_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("person");
    QTest::newRow("199 above 16") << 199 << 255 << false;
    QTest::newRow("200 above 16") << 200 << 255 << true;
    QTest::newRow("200 at 17") << 200 << 17 << true;
    QTest::newRow("all at 16") << -1 << 16 << false;
}

void TestPersonCutout::personTest()
{
    QFETCH(int, count);
    QFETCH(int, value);
    QFETCH(bool, person);
    // The first `count` pixels in reading order from (5, 10) on (-1: all); the rest background.
    ScriptedSegmenter segmenter;
    segmenter.mask = grayMask(40, 40, count < 0 ? value : 0);
    for (int i = 0; i < count; ++i) {
        const int p = 10 * 40 + 5 + i;
        setMask(segmenter.mask, p % 40, p / 40, value);
    }
    const QImage photo = colourful(40, 40);
    const QImage before = photo.copy();
    QString error;
    if (!person)
        QTest::ignoreMessage(QtWarningMsg, "cutOutPerson: empty person mask");
    const QImage result = cutOutPerson(photo, segmenter, &error);
    QCOMPARE(photo, before); // the caller's photo is untouched
    if (!person) {
        QVERIFY(result.isNull());
        QCOMPARE(error, QStringLiteral("PHOTO_NO_PERSON"));
        return;
    }
    QVERIFY(error.isEmpty());
    QCOMPARE(result.format(), QImage::Format_ARGB32);
    // 200 pixels from (5, 10) run to (4, 15): the crop spans whole rows 10 to 15.
    QCOMPARE(result.size(), QSize(40, 6));
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x) {
            const QRgb got = result.pixel(x, y);
            QCOMPARE(got & 0xffffff, photo.pixel(x, y + 10) & 0xffffff); // colours unchanged
            QCOMPARE(qAlpha(got), int(segmenter.mask.constScanLine(y + 10)[x]));
        }
    }
}

void TestPersonCutout::opaqueThresholdDecidesCropOnly()
{
    // A 20 x 10 block of person, one stray pixel at (2, 2), one 16 inside the crop at (3, 2).
    ScriptedSegmenter segmenter;
    segmenter.mask = grayMask(40, 40);
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 30; ++x)
            setMask(segmenter.mask, x, y, 255);
    setMask(segmenter.mask, 3, 2, 16);
    const QImage photo = colourful(40, 40);

    setMask(segmenter.mask, 2, 2, 16);
    QImage result = cutOutPerson(photo, segmenter, nullptr);
    QCOMPARE(result.size(), QSize(20, 10)); // 16 neither counts nor widens the crop

    setMask(segmenter.mask, 2, 2, 17);
    result = cutOutPerson(photo, segmenter, nullptr);
    QCOMPARE(result.size(), QSize(28, 18)); // 17 does: (2, 2) to (29, 19)
    QCOMPARE(qAlpha(result.pixel(0, 0)), 17);
    QCOMPARE(qAlpha(result.pixel(1, 0)), 16); // below the threshold inside the crop: kept
    QCOMPARE(qAlpha(result.pixel(2, 0)), 0);
    QCOMPARE(result.pixel(5, 5) & 0xffffff, photo.pixel(7, 7) & 0xffffff);
}

void TestPersonCutout::smallerMaskCoversBlocksAndClampsAtEnd()
{
    // An 18 x 20 mask (rows padded to 20 bytes) over a 40 x 40 photo; every value distinct and above 16.
    ScriptedSegmenter segmenter;
    segmenter.mask = grayMask(18, 20);
    for (int my = 0; my < 20; ++my)
        for (int mx = 0; mx < 18; ++mx)
            setMask(segmenter.mask, mx, my, 20 + mx + 10 * my);
    const QImage result = cutOutPerson(colourful(40, 40), segmenter, nullptr);
    QCOMPARE(result.size(), QSize(40, 40));

    // Column 18 * x / 40 and row 20 * y / 40, rounded with halves upward, kept inside the mask.
    const QList<QPair<int, int>> columns = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {20, 9}, {38, 17}, {39, 17}};
    const QList<QPair<int, int>> rows = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {20, 10}, {38, 19}, {39, 19}};
    for (const auto& [x, mx] : columns)
        for (const auto& [y, my] : rows)
            QVERIFY2(qAlpha(result.pixel(x, y)) == 20 + mx + 10 * my, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
}

void TestPersonCutout::rgb32EqualsArgb32()
{
    ScriptedSegmenter segmenter;
    segmenter.mask = grayMask(10, 10);
    for (int y = 2; y < 8; ++y)
        for (int x = 3; x < 9; ++x)
            setMask(segmenter.mask, x, y, 40 * (x - 2));
    const QImage argb = colourful(50, 50, QImage::Format_ARGB32);
    const QImage rgb = argb.convertToFormat(QImage::Format_RGB32);
    const QImage fromArgb = cutOutPerson(argb, segmenter, nullptr);
    const QImage fromRgb = cutOutPerson(rgb, segmenter, nullptr);
    QVERIFY(!fromArgb.isNull());
    QCOMPARE(fromRgb.format(), QImage::Format_ARGB32);
    QCOMPARE(fromRgb, fromArgb);
}

void TestPersonCutout::realSegmenterCutsOutFixturePerson_data()
{
    QTest::addColumn<int>("scale");
    QTest::newRow("as shipped") << 1;
    // Larger than the segmenter's working size: its mask is smaller than the photo.
    QTest::newRow("three times") << 3;
}

void TestPersonCutout::realSegmenterCutsOutFixturePerson()
{
    QFETCH(int, scale);
    const QImage fixture = fixturePhoto();
    QVERIFY(!fixture.isNull());
    const QImage photo = fixture.scaled(fixture.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    QString error;
    const QImage result = cutOutPerson(photo, &error);
    QVERIFY2(!result.isNull(), qPrintable(error));
    QVERIFY(result.width() < photo.width() || result.height() < photo.height());

    const QPoint at = locate(result, photo);
    QVERIFY(at.x() >= 0);
    auto alphaAt = [&](int x, int y) {
        const QPoint p = QPoint(x, y) * scale - at;
        return QRect(QPoint(), result.size()).contains(p) ? qAlpha(result.pixel(p)) : 0;
    };
    // The face stays, the far background goes.
    for (const QPoint& face : {QPoint(85, 80), QPoint(78, 95), QPoint(92, 70)})
        QVERIFY2(alphaAt(face.x(), face.y()) == 255, qPrintable(QStringLiteral("face %1,%2").arg(face.x()).arg(face.y())));
    for (const QPoint& far : {QPoint(230, 10), QPoint(225, 150), QPoint(10, 10), QPoint(200, 280)})
        QVERIFY2(alphaAt(far.x(), far.y()) == 0, qPrintable(QStringLiteral("background %1,%2").arg(far.x()).arg(far.y())));
}

void TestPersonCutout::realSegmenterFindsNoPersonWithoutFace()
{
    // A sky-to-grass picture: no face, so nothing counts as the person.
    QImage landscape(200, 150, QImage::Format_ARGB32);
    QPainter p(&landscape);
    QLinearGradient sky(0, 0, 0, 150);
    sky.setColorAt(0, QColor(110, 160, 230));
    sky.setColorAt(1, QColor(70, 140, 60));
    p.fillRect(landscape.rect(), sky);
    p.end();
    QString error;
    QTest::ignoreMessage(QtWarningMsg, "cutOutPerson: empty person mask");
    QVERIFY(cutOutPerson(landscape, &error).isNull());
    QCOMPARE(error, QStringLiteral("PHOTO_NO_PERSON"));
}

QTEST_GUILESS_MAIN(TestPersonCutout)
#include "tst_person_cutout.moc"
