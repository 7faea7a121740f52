#include "FakeEngines.h"
#include "imaging/DetectSensitive.h"
#include "imaging/SensitiveFaces.h"
#include "imaging/SensitiveText.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QLoggingCategory>
#include <QtTest>

using namespace sensitive;

namespace {

QImage plainImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

int countOf(const QList<SensitiveHit>& hits, int kind)
{
    return int(std::count_if(hits.begin(), hits.end(), [&](const SensitiveHit& h) { return h.kind == kind; }));
}

} // namespace

class TestSensitiveScan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The scan logs every step; keep the test output to failures.
        QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    }

    void visionBoxMapping_data()
    {
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("inside") << QRectF(0.25, 0.5, 0.5, 0.25) << QSize(200, 100) << QRect(50, 25, 100, 25);
        QTest::newRow("bottom-left corner") << QRectF(0, 0, 0.1, 0.1) << QSize(200, 100) << QRect(0, 90, 20, 10);
        QTest::newRow("partly outside") << QRectF(0.9, 0.9, 0.2, 0.2) << QSize(200, 100) << QRect(180, 0, 20, 10);
        QTest::newRow("wholly outside") << QRectF(1.2, 0.2, 0.1, 0.1) << QSize(200, 100) << QRect();
        QTest::newRow("halves round away") << QRectF(0.0125, 0.0, 0.5, 1.0) << QSize(200, 100) << QRect(3, 0, 100, 100);
    }

    void visionBoxMapping()
    {
        QFETCH(QRectF, box);
        QFETCH(QSize, image);
        QFETCH(QRect, expected);
        const QRect got = visionBoxToPixelRect(image.width(), image.height(), box);
        if (expected.isNull())
            QVERIFY(got.isEmpty());
        else
            QCOMPARE(got, expected);
    }

    void appendHitKeepsOnlyNonEmptyRects()
    {
        QList<SensitiveHit> hits;
        appendHit(&hits, QRect(5, 5, 0, 10), 2, QStringLiteral("x"));
        appendHit(&hits, QRect(), 2, QStringLiteral("x"));
        QVERIFY(hits.isEmpty());
        appendHit(&hits, QRect(-5, -5, 20, 20), 3, QStringLiteral("a@b.io"));
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().rect, QRect(-5, -5, 20, 20)); // unchanged, no clipping here
        QCOMPARE(hits.first().kind, 3);
        QTest::ignoreMessage(QtWarningMsg, "detectSensitive: appendHit null list kind= 1");
        appendHit(nullptr, QRect(0, 0, 4, 4), 1, QStringLiteral("face"));
    }

    void tilePlans_data()
    {
        QTest::addColumn<QSize>("shot");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QRect>>("expectedSome");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << 42
                                   << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 270),
                                                   QRect(0, 0, 746, 585),   QRect(1172, 495, 746, 585),
                                                   QRect(1530, 774, 386, 303), QRect(306, 258, 386, 303),
                                                   QRect(0, 0, 235, 128),   QRect(1683, 0, 235, 128)};
        QTest::newRow("300x200") << QSize(300, 200) << 42
                                 << QList<QRect>{QRect(0, 0, 300, 64), QRect(0, 0, 116, 112), QRect(0, 0, 63, 62),
                                                 QRect(0, 0, 37, 48)};
        QTest::newRow("100x40") << QSize(100, 40) << 2 << QList<QRect>{QRect(0, 0, 100, 40), QRect(0, 0, 100, 64)};
        QTest::newRow("500x64: strip is the whole shot") << QSize(500, 64) << 11 << QList<QRect>{QRect(0, 0, 500, 64)};
    }

    void tilePlans()
    {
        QFETCH(QSize, shot);
        QFETCH(int, count);
        QFETCH(QList<QRect>, expectedSome);
        const QList<QRect> tiles = planFaceTiles(shot.width(), shot.height());
        QCOMPARE(tiles.size(), count);
        QCOMPARE(tiles.first(), QRect(QPoint(0, 0), shot));
        for (const QRect& r : expectedSome)
            QVERIFY2(tiles.contains(r), qPrintable(QStringLiteral("missing %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
        for (int i = 0; i < tiles.size(); ++i)
            QCOMPARE(tiles.indexOf(tiles.at(i)), i); // no duplicates
    }

    void tilePlanGridOrder()
    {
        // Row by row, column by column: the fine grid of a 1920x1080 shot.
        const QList<QRect> tiles = planFaceTiles(1920, 1080);
        const QList<QRect> fine = tiles.mid(8, 24);
        const int xs[] = {0, 306, 612, 918, 1224, 1530};
        const int ys[] = {0, 258, 516, 774};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 6; ++c)
                QCOMPARE(fine.at(r * 6 + c), QRect(xs[c], ys[r], 386, 303));
        const QList<QRect> icons = tiles.mid(32);
        QCOMPARE(icons.size(), 10);
        for (int c = 0; c < 10; ++c)
            QCOMPARE(icons.at(c), QRect(c * 187, 0, 235, 128));
    }

    void mergeRules()
    {
        // Intersection over union of exactly 0.4: both stay.
        QList<QRect> faces{QRect(0, 0, 10, 10)};
        mergeFace(&faces, QRect(0, 0, 10, 4));
        QCOMPARE(faces.size(), 2);

        // Above 0.4: the smaller box takes the older one's place.
        faces = {QRect(100, 100, 50, 50), QRect(0, 0, 20, 20)};
        mergeFace(&faces, QRect(2, 2, 18, 18));
        QCOMPARE(faces, (QList<QRect>{QRect(100, 100, 50, 50), QRect(2, 2, 18, 18)}));

        // A larger newcomer, or an equal one, leaves the listed face alone.
        mergeFace(&faces, QRect(0, 0, 22, 22));
        mergeFace(&faces, QRect(3, 3, 18, 18));
        QCOMPARE(faces, (QList<QRect>{QRect(100, 100, 50, 50), QRect(2, 2, 18, 18)}));

        mergeFace(&faces, QRect());
        QCOMPARE(faces.size(), 2);
    }

    void faceMargins_data()
    {
        QTest::addColumn<QRect>("face");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("8 percent") << QRect(10, 10, 100, 50) << QRect(2, 6, 116, 58);
        QTest::newRow("2 px minimum") << QRect(50, 50, 20, 20) << QRect(48, 48, 24, 24);
        QTest::newRow("cut at the border") << QRect(0, 0, 100, 100) << QRect(0, 0, 108, 108);
    }

    void faceMargins()
    {
        QFETCH(QRect, face);
        QFETCH(QRect, expected);
        QCOMPARE(paddedFaceRect(face, 400, 300), expected);
    }

    void visionFacesMapToTheShot()
    {
        // A tile at (100, 50), 200x100 in the shot, searched upscaled to 400x200.
        FakeFaceDetector detector;
        detector.faces = {{QRectF(0.25, 0.5, 0.25, 0.25), 0.9f}};
        QList<QRect> faces;
        runVisionFaceRequest(&detector, plainImage(400, 200), QRect(100, 50, 200, 100), 200, 100, 1000, 800, &faces);
        QCOMPARE(faces, QList<QRect>{QRect(150, 75, 50, 25)});
        // Only faces that map to 7.5 shot pixels or more are asked for.
        QCOMPARE(detector.minSides, QList<int>{15});
    }

    void visionFaceFilters_data()
    {
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<QList<FaceLandmarks>>("landmarks");
        QTest::addColumn<bool>("kept");
        const QList<FaceLandmarks> none;
        FaceLandmarks eyes;
        eyes.leftEyePoints = 6;
        eyes.rightEyePoints = 6;
        FaceLandmarks noseOnly;
        noseOnly.nosePoints = 9;
        // On a 1000x500 shot: 8 px kept, 7 px dropped.
        QTest::newRow("8 px") << QRectF(0.5, 0.5, 0.008, 0.016) << none << true;
        QTest::newRow("7 px") << QRectF(0.5, 0.5, 0.007, 0.014) << none << false;
        // Bulky (short side above 0.18 of 500 = 90 px) needs two landmark regions.
        QTest::newRow("bulky with eyes") << QRectF(0.1, 0.1, 0.1, 0.2) << QList<FaceLandmarks>{eyes} << true;
        QTest::newRow("bulky nose only") << QRectF(0.1, 0.1, 0.1, 0.2) << QList<FaceLandmarks>{noseOnly} << false;
        QTest::newRow("bulky no result") << QRectF(0.1, 0.1, 0.1, 0.2) << none << false;
        // Wider than 0.35 of the shot's width is bulky as well.
        QTest::newRow("wide, no landmarks") << QRectF(0.1, 0.5, 0.36, 0.1) << none << false;
        QTest::newRow("not bulky needs none") << QRectF(0.1, 0.1, 0.05, 0.1) << none << true;
    }

    void visionFaceFilters()
    {
        QFETCH(QRectF, box);
        QFETCH(QList<FaceLandmarks>, landmarks);
        QFETCH(bool, kept);
        FakeFaceDetector detector;
        detector.faces = {{box, 0.8f}};
        detector.landmarks = landmarks;
        QList<QRect> faces;
        runVisionFaceRequest(&detector, plainImage(1000, 500), QRect(0, 0, 1000, 500), 1000, 500, 1000, 500, &faces);
        QCOMPARE(faces.size(), kept ? 1 : 0);
    }

    void secondDetectorFaces()
    {
        // Bottom-left pixel bounds on a 400x300 shot; bulky above 54 px.
        FakeFaceDetector detector;
        FaceFeature small;
        small.bounds = QRectF(10, 250, 7, 7);
        FaceFeature plain;
        plain.bounds = QRectF(100, 200, 30, 30);
        FaceFeature bulkyOneEye;
        bulkyOneEye.bounds = QRectF(200, 50, 80, 80);
        bulkyOneEye.hasLeftEyePosition = true;
        FaceFeature bulkyBothEyes = bulkyOneEye;
        bulkyBothEyes.bounds = QRectF(300, 150, 90, 90);
        bulkyBothEyes.hasRightEyePosition = true;
        detector.features = {small, plain, bulkyOneEye, bulkyBothEyes};
        const QList<QRect> faces = findFaces(plainImage(400, 300), &detector);
        QCOMPARE(faces, (QList<QRect>{QRect(100, 70, 30, 30), QRect(300, 60, 90, 90)}));
        // Every tile and the upscaled full frame were searched by the first detector.
        QCOMPARE(detector.faceCalls.loadRelaxed(), int(planFaceTiles(400, 300).size()) + 1);
        QCOMPARE(detector.requestSizes.last(), QSize(1200, 900));
    }

    void smallTilesAreUpscaled()
    {
        FakeFaceDetector detector;
        findFaces(plainImage(300, 200), &detector);
        // The whole shot (short side 200) is searched at a short side of 512.
        QCOMPARE(detector.requestSizes.first(), QSize(768, 512));
        for (const QSize& s : std::as_const(detector.requestSizes))
            QVERIFY(qMin(s.width(), s.height()) >= 511);
    }

    void thinStripIsNotBlownUp()
    {
        // A 1500x5 selection: its whole-shot tile would need 153600x512.
        FakeFaceDetector detector;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("detectSensitive: upsample failed tile= QRect\\(0,0 1500x5\\)"));
        findFaces(plainImage(1500, 5), &detector);
        QCOMPARE(detector.requestSizes.first(), QSize(1500, 5));
        for (const QSize& s : std::as_const(detector.requestSizes))
            QVERIFY(qMax(s.width(), s.height()) <= 16384);
    }

    void fullFrameBoostScale_data()
    {
        QTest::addColumn<QSize>("shot");
        QTest::addColumn<QSize>("boosted"); // invalid: skipped
        QTest::newRow("3x up to 1365") << QSize(1365, 600) << QSize(4095, 1800);
        QTest::newRow("capped at 4096") << QSize(2048, 1000) << QSize(4096, 2000);
        QTest::newRow("skipped from 3277") << QSize(3277, 700) << QSize();
    }

    void fullFrameBoostScale()
    {
        QFETCH(QSize, shot);
        QFETCH(QSize, boosted);
        FakeFaceDetector detector;
        findFaces(plainImage(shot.width(), shot.height()), &detector);
        const int tiles = int(planFaceTiles(shot.width(), shot.height()).size());
        QCOMPARE(detector.requestSizes.size(), boosted.isValid() ? tiles + 1 : tiles);
        if (boosted.isValid())
            QCOMPARE(detector.requestSizes.last(), boosted);
    }

    void searchesOnSeveralThreadsMergeInPlanOrder()
    {
        // Every search finds the same box of its image, which lands at a
        // different place of the shot in each tile; overlapping finds merge,
        // the smaller kept in the older one's place. Searches finishing in
        // any order on several threads merge as they do on one.
        FakeFaceDetector serial;
        serial.faces = {{QRectF(0.3, 0.3, 0.1, 0.12), 0.9f}};
        FakeFaceDetector parallel;
        parallel.faces = serial.faces;
        parallel.spawnable = true;
        parallel.jitter = true;
        const QImage shot = plainImage(1200, 800);
        const QList<QRect> expected = findFaces(shot, &serial);
        QVERIFY(expected.size() > 10);
        QCOMPARE(findFaces(shot, &parallel), expected);
        QVERIFY(parallel.faceCalls.loadRelaxed() < serial.faceCalls.loadRelaxed()); // others took a share
    }

    void eachSearchSeeksTheFacesOthersMiss()
    {
        // A detector that finds faces reliably from 40 px of its image, on a
        // 1920x1080 shot. Each face size is left to the least upscaled
        // search that sees it at 40 px or more, and the next more upscaled
        // search goes a fifth beyond: the whole shot (1x) takes faces from
        // 40 px, the fine tiles (x1.69) from 23.7 to 48, the full frame
        // (x2.13) up to 28.4 and, along the top, the icon tiles (x4) up to
        // 22.5. The coarse tiles (1x, like the whole shot) and the strip
        // (x1.9, between the fine tiles and the full frame) have none left
        // and are neither cut, upscaled nor searched.
        // Sizes below are in searched pixels.
        FakeFaceDetector detector;
        detector.window = 40;
        findFaces(plainImage(1920, 1080), &detector);
        QCOMPARE(detector.requestSizes.size(), 36);
        QCOMPARE(detector.minSides.at(0), 40);
        QCOMPARE(detector.maxSides.at(0), 0); // no limit
        for (int i = 1; i < 25; ++i) {
            QCOMPARE(detector.minSides.at(i), 39);
            QCOMPARE(detector.maxSides.at(i), 82);
        }
        for (int i = 25; i < 35; ++i) {
            QCOMPARE(detector.minSides.at(i), 30); // 7.5 shot px
            QCOMPARE(detector.maxSides.at(i), 90);
        }
        QCOMPARE(detector.requestSizes.at(35), QSize(4096, 2304));
        QCOMPARE(detector.minSides.at(35), 16);
        QCOMPARE(detector.maxSides.at(35), 61);

        // A detector without a known limit is asked for every size everywhere.
        FakeFaceDetector plain;
        findFaces(plainImage(1920, 1080), &plain);
        QCOMPARE(plain.maxSides, QList<int>(43, 0));
    }

    void faceSizesOfAnUnevenPlan()
    {
        // The whole shot at 1x, two overlapping halves at 2x, the whole shot
        // at 3x; a detector reliable from 40 px. Sizes meet a fifth into the
        // more upscaled search's; a sliver under 8 px left at the far edge
        // does not count as uncovered.
        const QList<double> scales = {1.0, 2.0, 2.0, 3.0};
        const QList<FaceSizes> sizes = faceSizesToSeek(
            {QRect(0, 0, 1000, 500), QRect(0, 0, 600, 500), QRect(500, 0, 496, 500), QRect(0, 0, 1000, 500)}, scales,
            40);
        const double inf = std::numeric_limits<double>::infinity();
        auto close = [](double a, double b) { return a == b || qAbs(a - b) < 1e-9; };
        auto same = [&](const FaceSizes& a, const FaceSizes& b) {
            if (!close(a.smallest, b.smallest) || !close(a.largest, b.largest))
                qWarning() << "sizes" << a.smallest << a.largest << "expected" << b.smallest << b.largest;
            return close(a.smallest, b.smallest) && close(a.largest, b.largest);
        };
        QVERIFY(same(sizes.at(0), FaceSizes{40.0, inf}));
        QVERIFY(same(sizes.at(1), FaceSizes{20.0, 48.0}));
        QVERIFY(same(sizes.at(2), FaceSizes{20.0, 48.0}));
        QVERIFY(same(sizes.at(3), FaceSizes{0.0, 24.0}));
        // Halves that meet without overlap hold no face on their border: only
        // the whole shot at 1x covers the 3x search, which then looks up to
        // 48 px itself and leaves the halves nothing.
        const QList<FaceSizes> gap = faceSizesToSeek(
            {QRect(0, 0, 1000, 500), QRect(0, 0, 500, 500), QRect(500, 0, 500, 500), QRect(0, 0, 1000, 500)}, scales,
            40);
        QVERIFY(same(gap.at(0), FaceSizes{40.0, inf}));
        QVERIFY(same(gap.at(1), FaceSizes{0.0, 0.0}));
        QVERIFY(same(gap.at(2), FaceSizes{0.0, 0.0}));
        QVERIFY(same(gap.at(3), FaceSizes{0.0, 48.0}));
        // A top strip (x3.41) and halves (x3.05) held by the full frame at
        // about their scale (x3) leave it their sizes: searched once over
        // the whole shot instead of again in overlapping parts.
        const QList<FaceSizes> held = faceSizesToSeek(
            {QRect(0, 0, 1000, 500), QRect(0, 0, 1000, 150), QRect(0, 0, 600, 500), QRect(500, 0, 500, 500),
             QRect(0, 0, 1000, 500)},
            {1.0, 3.41, 3.05, 3.05, 3.0}, 40);
        QVERIFY(same(held.at(0), FaceSizes{40.0, inf}));
        for (int i = 1; i < 4; ++i)
            QVERIFY(same(held.at(i), FaceSizes{0.0, 0.0}));
        QVERIFY(same(held.at(4), FaceSizes{0.0, 48.0}));
    }

    void joinedLines()
    {
        QString joined;
        const QList<OcrLine> lines = buildOcrLines(
            {fakeLine(QStringLiteral("Hello, world!"), QRectF(0, 0.5, 0.5, 0.1)), RecognizedTextLine(),
             fakeLine(QStringLiteral("second line of recognition!"), QRectF(0, 0.3, 0.5, 0.1))},
            &joined);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(joined.size(), 41);
        QCOMPARE(joined.at(13), QLatin1Char('\n'));
        QCOMPARE(lines.at(1).start, 14);
        QCOMPARE(lines.at(1).length, 27);
    }

    void rangeToPixels()
    {
        // Two lines on a 1000x500 shot: 10 characters each, 20 px per character.
        QString joined;
        const QList<OcrLine> lines = buildOcrLines(
            {fakeLine(QStringLiteral("abcdefghij"), QRectF(0.1, 0.8, 0.2, 0.04)),
             fakeLine(QStringLiteral("klm opqrst"), QRectF(0.1, 0.7, 0.2, 0.04))},
            &joined);
        // "cde" sits at x 140..200 of the first line (y 80..100).
        QCOMPARE(ocrRangeToPixelRect(lines, 2, 3, 1000, 500), QRect(138, 78, 64, 24));
        // Across the line feed: the tail of line one and the head of line two.
        QCOMPARE(ocrRangeToPixelRect(lines, 8, 5, 1000, 500), QRect(98, 78, 204, 74));
        // A range holding only the gap between words falls back to the line's box.
        QCOMPARE(ocrRangeToPixelRect(lines, 14, 1, 1000, 500), QRect(98, 128, 204, 24));
        // Beyond the text: no rect.
        QVERIFY(ocrRangeToPixelRect(lines, 40, 3, 1000, 500).isNull());
        // Grown by 2 px but cut at the shot's border.
        const QList<OcrLine> edge = buildOcrLines({fakeLine(QStringLiteral("ab"), QRectF(0, 0, 0.1, 0.1))}, &joined);
        QCOMPARE(ocrRangeToPixelRect(edge, 0, 2, 1000, 500), QRect(0, 448, 102, 52));
    }

    void apiKeyTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("matches"); // in table order
        QTest::newRow("OpenAI project") << "key sk-proj-Ab3_dE-f9" << QStringList{"sk-proj-Ab3_dE-f9"};
        QTest::newRow("OpenAI secret") << "sk-abcdefghij0123456789xyz." << QStringList{"sk-abcdefghij0123456789xyz"};
        QTest::newRow("OpenAI secret too short") << "sk-abcdefghij012345678" << QStringList{};
        QTest::newRow("AWS") << "id=AKIAIOSFODNN7EXAMPLEZZ" << QStringList{"AKIAIOSFODNN7EXAMPLE"};
        QTest::newRow("GitHub fine-grained")
            << "github_pat_11ABCDEFG0123456789_abcdef" << QStringList{"github_pat_11ABCDEFG0123456789_abcdef"};
        QTest::newRow("GitHub classic") << "ghp_16C7e42F292c6912E7710c838347Ae178B4a"
                                        << QStringList{"ghp_16C7e42F292c6912E7710c838347Ae178B4a"};
        QTest::newRow("Stripe") << "sk_live_51Hq sk_test_4eC39 pk_live_9xYz"
                                << QStringList{"sk_live_51Hq", "sk_test_4eC39", "pk_live_9xYz"};
        QTest::newRow("Slack") << "xoxp-1-2-ab xoxb-2048-Ab" << QStringList{"xoxb-2048-Ab", "xoxp-1-2-ab"};
        QTest::newRow("JWT") << "Bearer eyJhbGciOiJI.eyJzdWIiOiIx.dBjftJeZ4CVP"
                             << QStringList{"eyJhbGciOiJI.eyJzdWIiOiIx.dBjftJeZ4CVP"};
        QTest::newRow("case matters") << "SK_LIVE_51Hq GHP_16C7e42F292c6912E7710c838347" << QStringList{};
        QTest::newRow("no match across lines") << "sk_live_\nabc" << QStringList{};
    }

    void apiKeyTable()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, matches);
        QStringList found;
        for (const QRegularExpression& re : apiKeyRegexes())
            for (auto it = re.globalMatch(text); it.hasNext();)
                found.append(it.next().captured());
        QCOMPARE(found, matches);
        QCOMPARE(apiKeyRegexes().size(), 11);
    }

    void misreadingsSetRight_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("meant");
        QTest::newRow("zero as @") << "Tel 020 7946 @958 x" << "Tel 020 7946 0958 x";
        QTest::newRow("zeros as @ at the end") << "01 42 68 53@@" << "01 42 68 5300";
        QTest::newRow("plus as #") << "#1 415 555 0132" << "+1 415 555 0132";
        QTest::newRow("address kept") << "ops@acme.io 20@30" << "ops@acme.io 20030";
        QTest::newRow("icons before counts kept") << "@1\t@2\t63 and 020 7946 @8 58"
                                                  << "@1\t@2\t63 and 020 7946 08 58";
        QTest::newRow("package kept") << "@types/node@20.11.5 lodash@4" << "@types/node@20.11.5 lodash@4";
        QTest::newRow("colours kept") << "#1E90FF #333333 #12" << "#1E90FF #333333 #12";
        QTest::newRow("stray glyphs in a key") << "pk_live_S1H8x)2K3m_4p x" << "pk_live_S1H8xx2K3mx4p x";
        QTest::newRow("key closed by a bracket read for a letter") << "ghp_abcdefghijklmnopqrstUVWXYZ12I)"
                                                                  << "ghp_abcdefghijklmnopqrstUVWXYZ12Ix";
        QTest::newRow("key ends at punctuation") << "(sk_live_51Hq, next)" << "(sk_live_51Hq, next)";
        QTest::newRow("capital read as a slash in a key") << "pk_live_51H8x/2K3mN4pQ5rS6 x" << "pk_live_51H8xx2K3mN4pQ5rS6 x";
        QTest::newRow("narrow letter of a prefix read twice") << "Key: pk_lLive_51H8xJ2K3m x" << "Key: pk_live_x51H8xJ2K3m x";
        QTest::newRow("country domain's dot read as a comma")
            << "Contact:_k_tanaka@example.co,jp, a@b.com,c@d.io" << "Contact:_k_tanaka@example.co.jp, a@b.com,c@d.io";
        QTest::newRow("path after a key kept") << "/v1/pk_live_51H8x/charges/list" << "/v1/pk_live_51H8x/charges/list";
        QTest::newRow("key body kept after sk-proj-") << "sk-proj-Ab_c-d" << "sk-proj-Ab_c-d";
        QTest::newRow("access key with a bracket") << "AKIA4)X7Q2B5LMNOPQRS" << "AKIA4JX7Q2B5LMNOPQRS";
        QTest::newRow("token with a stray glyph and a doubled dot")
            << "eyJhbGciOi)1UzI1NiIsInR5cCI6..eyJzdWIiOiIxMjM0NTY3ODkw.SflKxwRJSMeKKF2QT4fw"
            << "eyJhbGciOix1UzI1NiIsInR5cCI6.xeyJzdWIiOiIxMjM0NTY3ODkw.SflKxwRJSMeKKF2QT4fw";
        QTest::newRow("token missing a dot") << "eyJhbGciOiJIUzI1NiIsInR5cCI6.eyJzdWIiOiIxMjM0NTY3ODkwSflKxwRJSMeKKF2QT4fw"
                                             << "eyJhbGciOiJIUzI1NiIsInR5cCI6.eyJzdWIiOiIxMjM0NTY3OD.wSflKxwRJSMeKKF2QT4fw";
        QTest::newRow("address with a lost dot") << "ops@acmeio, anna@posteode" << "ops@acm.io, anna@poste.de";
        QTest::newRow("address with a doubled dot") << "j@univ-lyon..fr" << "j@univ-lyon.xfr";
        QTest::newRow("package tags and paths kept") << "npm@latest @types/node x@types/es" << "npm@latest @types/node x@types/es";
        QTest::newRow("+1 read as 41") << "41-415-555-0132 x" << "+1-415-555-0132 x";
        QTest::newRow("+1 read as 4#1") << "\"4#1-212-555-0187\"" << "\"++1-212-555-0187\"";
        QTest::newRow("+1 read as #1 or +41") << "#1 (415) 555-0199, +41 (415) 555-0199"
                                                << "+1 (415) 555-0199, ++1 (415) 555-0199";
        QTest::newRow("other country codes kept") << "+41 44 668 18 00, +44 20 7946 0958"
                                                  << "+41 44 668 18 00, +44 20 7946 0958";
        QTest::newRow("gap in a number") << "+33\t1 42 68 53 00; +1 (415)\t555-0199; 01\t42 68 53 00"
                                         << "+33 1 42 68 53 00; +1 (415) 555-0199; 01 42 68 53 00";
        QTest::newRow("column after a number kept") << "+1 415 555 0132\t1,234 and 555 0132\t123e4567"
                                                    << "+1 415 555 0132\t1,234 and 555 0132\t123e4567";
        QTest::newRow("key broken at a narrow glyph") << "sk-proj-Zx9Yw8Vu7Ts6Rq5Lk2J i 1HgOFe-Dc_Ba98765\""
                                                      << "sk-proj-Zx9Yw8Vu7Ts6Rq5Lk2Jxix1HgOFe-Dc_Ba98765\"";
        QTest::newRow("prose after a key kept") << "sk_live_51HqLyjWDarjtT is the key for 2 days"
                                                << "sk_live_51HqLyjWDarjtT is the key for 2 days";
        QTest::newRow("token broken by a space")
            << "eyJhbGciOiJIUzI1NiIsInR5cCI6 IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkw.SflKxwRJSMeKKF2QT4fw"
            << "eyJhbGciOiJIUzI1NiIsInR5cCI6xIkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkw.SflKxwRJSMeKKF2QT4fw";
        QTest::newRow("quoted address with a lost dot") << "\u201Cops+alerts@acmeio\u201D"
                                                        << "\u201Cops+alerts@acm.io\u201D";
    }

    void misreadingsSetRight()
    {
        QFETCH(QString, read);
        QFETCH(QString, meant);
        QCOMPARE(readableForPatterns(read), meant);
    }

    void hitsGrowOverTheirToken_data()
    {
        // A reading cut short by a misread glyph: the hit reaches the ends of
        // the token on its line, and stops where a value is quoted, enclosed
        // or introduced.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("match");
        QTest::addColumn<QString>("grown");
        const int phone = int(SensitiveKind::Phone), email = int(SensitiveKind::Email), key = int(SensitiveKind::ApiKey);
        QTest::newRow("address after a misread glyph") << "Value: firstlast-+billing@compan.com, then" << email
                                                        << "billing@compan.com" << "firstlast-+billing@compan.com";
        QTest::newRow("address in brackets") << "Author: Dev <dev_ops@build-farm.io>" << email << "ops@build-farm.io"
                                             << "dev_ops@build-farm.io";
        QTest::newRow("full stop left out") << "mail jane@example.com." << email << "jane@example.com"
                                            << "jane@example.com";
        QTest::newRow("phone in quotes") << "PHONE = \"4#1-212-555-0187\"" << phone << "212-555-0187"
                                         << "4#1-212-555-0187";
        QTest::newRow("phone keeps its brackets") << "call +1 (415) 555-0199." << phone << "+1 (415) 555-0199"
                                                  << "+1 (415) 555-0199";
        QTest::newRow("key after its name") << "STRIPE_KEY=sk_live_51Hq|Lyj*WDa rest" << key << "sk_live_51Hq"
                                            << "sk_live_51Hq|Lyj*WDa";
        QTest::newRow("token in a path") << "GET /keys/AKIAIOSFODNN7EXAMPLEX/rotate" << key << "AKIAIOSFODNN7EXAMPLE"
                                         << "AKIAIOSFODNN7EXAMPLEX";
    }

    void hitsGrowOverTheirToken()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, match);
        QFETCH(QString, grown);
        int location = int(text.indexOf(match)), length = int(match.size());
        QVERIFY(location >= 0);
        growOverToken(text, kind, &location, &length);
        QCOMPARE(text.mid(location, length), grown);
    }

    void phoneOffsetsCountUtf16()
    {
        // Multi-byte characters before the number: the matcher's byte offsets
        // must come back as UTF-16 positions.
        const QString text = QStringLiteral("Müller – 😀 café: +1 415 555 0132, then jane@example.org");
        PhoneAndLinkDetector detector(QStringLiteral("US"));
        QList<DataDetectorMatch> matches;
        QVERIFY(detector.findMatches(text, &matches, nullptr));
        QCOMPARE(matches.size(), 2);
        QCOMPARE(matches.at(0).resultType, DataDetectorMatch::TypePhoneNumber);
        QCOMPARE(text.mid(matches.at(0).location, matches.at(0).length), QStringLiteral("+1 415 555 0132"));
        QCOMPARE(matches.at(1).resultType, DataDetectorMatch::TypeLink);
        QCOMPARE(matches.at(1).urlScheme, QStringLiteral("mailto"));
        QCOMPARE(text.mid(matches.at(1).location, matches.at(1).length), QStringLiteral("jane@example.org"));
    }

    void dataDetectorKinds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // "type:scheme:text"
        QTest::newRow("formats") << "(212) 555-0187 or 650-253-0000 or +44 20 7946 0958"
                                 << QStringList{"2048::(212) 555-0187", "2048::650-253-0000", "2048::+44 20 7946 0958"};
        QTest::newRow("links") << "see https://example.com/a?b=1, www.example.org and mailto:ops@acme.io"
                               << QStringList{"32:https:https://example.com/a?b=1", "32:http:www.example.org",
                                              "32:mailto:mailto:ops@acme.io"};
        QTest::newRow("no numbers in dates and versions") << "build 2024-05-17, version 3.14.2, ticket 48213"
                                                          << QStringList{};
        QTest::newRow("address digits are not a number") << "5550132000@example.com"
                                                         << QStringList{"32:mailto:5550132000@example.com"};
    }

    void dataDetectorKinds()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        PhoneAndLinkDetector detector(QStringLiteral("US"));
        QList<DataDetectorMatch> matches;
        QVERIFY(detector.findMatches(text, &matches, nullptr));
        QStringList got;
        for (const DataDetectorMatch& m : std::as_const(matches))
            got.append(QStringLiteral("%1:%2:%3").arg(m.resultType).arg(m.urlScheme, text.mid(m.location, m.length)));
        QCOMPARE(got, expected);
    }

    void numbersOfOtherKindsAreNoPhones_data()
    {
        // Each would be taken for a telephone number of some major region by
        // its digits alone.
        QTest::addColumn<QString>("text");
        QTest::newRow("address with prefix length") << "Staging is on 192.168.10.24/24, up";
        QTest::newRow("address") << "inet 192.168.10.24 brd 192.168.10.255";
        QTest::newRow("meeting id") << "Standup moved, Meeting ID: 845 229 117, passcode 4821";
        QTest::newRow("ticket id") << "Closed Ticket 845 229 117 today";
        QTest::newRow("id after a hash") << "#845 229 117\t#612 004 391";
        QTest::newRow("id after a hash, run together") << "Info: 9fceb02d0ae598e9 #845229117";
        QTest::newRow("compound id name") << "MEETING_ID = \"845 229 117\" ORDER_ID = 4155550132 orderId: 4155550132";
        QTest::newRow("order number") << "Order no. 4155550132";
        QTest::newRow("json id") << "{\"id\": 8452291170}";
        QTest::newRow("size column") << "-rw-r--r-- 1 dev dev 845229117 Dec 15 10:26 dump.sql";
        QTest::newRow("size before its unit") << "wrote 4155550132 bytes";
        QTest::newRow("timestamp") << "at 1702634778 and 1716000000";
        QTest::newRow("dates") << "02.06.2024, 17/05/2024 and Mar 13 2023";
        QTest::newRow("amount") << "total € 845 229 117 or 845 229 117 EUR";
    }

    void numbersOfOtherKindsAreNoPhones()
    {
        QFETCH(QString, text);
        PhoneAndLinkDetector detector(QStringLiteral("US"));
        QList<DataDetectorMatch> matches;
        QVERIFY(detector.findMatches(text, &matches, nullptr));
        for (const DataDetectorMatch& m : std::as_const(matches))
            QVERIFY2(m.resultType != DataDetectorMatch::TypePhoneNumber, qPrintable(text.mid(m.location, m.length)));
    }

    void phonesBesideTheirLabels_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("number");
        QTest::newRow("unbroken after a label") << "Tel 4155550132" << "4155550132";
        QTest::newRow("phone number label") << "Phone number: 4155550132" << "4155550132";
        QTest::newRow("international unbroken") << "\"+14155550132\"" << "+14155550132";
        QTest::newRow("end of a sentence") << "Call +1-415-555-0132." << "+1-415-555-0132";
        QTest::newRow("json phone") << "\"phone\": \"+1 (415) 555-0199\"," << "+1 (415) 555-0199";
        QTest::newRow("national, grouped") << "desk 020 7946 0958" << "020 7946 0958";
    }

    void phonesBesideTheirLabels()
    {
        QFETCH(QString, text);
        QFETCH(QString, number);
        PhoneAndLinkDetector detector(QStringLiteral("US"));
        QList<DataDetectorMatch> matches;
        QVERIFY(detector.findMatches(text, &matches, nullptr));
        QCOMPARE(matches.size(), 1);
        QCOMPARE(matches.first().resultType, DataDetectorMatch::TypePhoneNumber);
        QCOMPARE(text.mid(matches.first().location, matches.first().length), number);
    }

    void scanContract()
    {
        FakeFaceDetector faces;
        FakeTextRecognizer text;
        SensitiveEngines engines{&faces, &text, nullptr};
        const QImage image = plainImage(200, 100);

        QString err = QStringLiteral("untouched");
        QVERIFY(detectSensitive(image, 0, &err, engines).isEmpty());
        QCOMPARE(err, QStringLiteral("untouched"));
        QVERIFY(detectSensitive(image, 16, &err, engines).isEmpty());
        QCOMPARE(err, QStringLiteral("untouched"));
        QCOMPARE(faces.faceCalls.loadRelaxed() + text.calls.loadRelaxed(), 0);

        QTest::ignoreMessage(QtWarningMsg, "detectSensitive: null image mask= 0");
        QVERIFY(detectSensitive(QImage(), 0, &err, engines).isEmpty());
        QCOMPARE(err, QStringLiteral("REDACT_FAILED"));

        // Faces only: no text recognition; text only: no face search.
        detectSensitive(image, SensitiveMask::Faces, nullptr, engines);
        QCOMPARE(text.calls.loadRelaxed(), 0);
        const int faceCalls = faces.faceCalls.loadRelaxed();
        QVERIFY(faceCalls > 0);
        detectSensitive(image, SensitiveMask::Emails, nullptr, engines);
        QCOMPARE(text.calls.loadRelaxed(), 1);
        QCOMPARE(faces.faceCalls.loadRelaxed(), faceCalls);
    }

    void failedTextRecognitionKeepsFaces()
    {
        FakeFaceDetector faces;
        faces.onlyForSize = QSize(1200, 600); // the upscaled full frame of a 400x200 shot
        faces.faces = {{QRectF(0.5, 0.5, 0.05, 0.1), 0.9f}};
        FakeTextRecognizer text;
        text.fail = true;
        QString err;
        QTest::ignoreMessage(QtWarningMsg, "detectSensitive: Vision OCR failed \"fake failure\"");
        const QList<SensitiveHit> hits = detectSensitive(plainImage(400, 200), SensitiveMask::All, &err,
                                                         SensitiveEngines{&faces, &text, nullptr});
        QCOMPARE(err, QStringLiteral("REDACT_FAILED"));
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().kind, int(SensitiveKind::Face));
        // (200, 80, 20, 20) grown by the 2 px minimum.
        QCOMPARE(hits.first().rect, QRect(198, 78, 24, 24));
    }

    void hitOrderAndMask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<QList<int>>("kinds");
        QTest::newRow("all") << int(SensitiveMask::All) << QList<int>{1, 3, 2, 4, 4};
        QTest::newRow("phones") << int(SensitiveMask::Phones) << QList<int>{2};
        QTest::newRow("e-mail") << int(SensitiveMask::Emails) << QList<int>{3};
        QTest::newRow("keys only") << int(SensitiveMask::ApiKeys) << QList<int>{4, 4};
        QTest::newRow("faces and keys") << (SensitiveMask::Faces | SensitiveMask::ApiKeys) << QList<int>{1, 4, 4};
    }

    void hitOrderAndMask()
    {
        QFETCH(int, mask);
        QFETCH(QList<int>, kinds);
        FakeFaceDetector faces;
        faces.onlyForSize = QSize(1200, 900);
        faces.faces = {{QRectF(0.1, 0.1, 0.1, 0.1), 0.9f}};
        FakeTextRecognizer text;
        // Keys: the Slack token comes first in the text but later in the table.
        text.lines = {fakeLine(QStringLiteral("mail ops@acme.io now"), QRectF(0.05, 0.8, 0.6, 0.05)),
                      fakeLine(QStringLiteral("xoxb-99-zz call (212) 555-0187"), QRectF(0.05, 0.6, 0.9, 0.05)),
                      fakeLine(QStringLiteral("ghp_16C7e42F292c6912E7710c838347 https://a.example"),
                               QRectF(0.05, 0.4, 0.9, 0.05))};
        PhoneAndLinkDetector data(QStringLiteral("US"));
        if (mask == SensitiveMask::ApiKeys) {
            // The detector still runs: its finds are logged and skipped.
            QLoggingCategory::setFilterRules(QString());
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("detectSensitive: skip checking type= 2048"));
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("detectSensitive: skip link scheme= \"mailto\""));
        }
        QString err;
        const QList<SensitiveHit> hits
            = detectSensitive(plainImage(400, 300), mask, &err, SensitiveEngines{&faces, &text, &data});
        QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
        QVERIFY(err.isEmpty());
        QList<int> got;
        for (const SensitiveHit& h : hits) {
            got.append(h.kind);
            QVERIFY(QRect(0, 0, 400, 300).contains(h.rect));
            QVERIFY(!h.rect.isEmpty());
        }
        QCOMPARE(got, kinds);
        if (mask == SensitiveMask::ApiKeys) {
            // Table order: the GitHub token's row comes before Slack's.
            QVERIFY(hits.at(0).rect.top() > hits.at(1).rect.top());
        }
        QCOMPARE(countOf(hits, int(SensitiveKind::Face)), (mask & 1) ? 1 : 0);
    }

    void scansRunTogether()
    {
        FakeTextRecognizer text;
        text.lines = {fakeLine(QStringLiteral("AKIAIOSFODNN7EXAMPLE and sk_live_abc"), QRectF(0.1, 0.5, 0.8, 0.1))};
        auto scan = [&] {
            FakeTextRecognizer own;
            own.lines = text.lines;
            PhoneAndLinkDetector ownData(QStringLiteral("US"));
            return detectSensitive(plainImage(300, 100), SensitiveMask::ApiKeys, nullptr,
                                   SensitiveEngines{nullptr, &own, &ownData});
        };
        QList<QFuture<QList<SensitiveHit>>> runs;
        for (int i = 0; i < 6; ++i)
            runs.append(QtConcurrent::run(scan));
        for (auto& run : runs)
            QCOMPARE(run.result().size(), 2);
    }

    void hitsCrossThreads()
    {
        registerSensitiveHitMetaTypes();
        QVERIFY(QMetaType::fromName("QList<SensitiveHit>").isValid());
        const QList<SensitiveHit> hits{{QRect(1, 2, 3, 4), 2}};
        const QVariant v = QVariant::fromValue(hits);
        QCOMPARE(v.value<QList<SensitiveHit>>().first().rect, QRect(1, 2, 3, 4));
    }
};

QTEST_MAIN(TestSensitiveScan)
#include "tst_sensitive_scan.moc"
