#include "imaging/CloudPngEncoder.h"
#include "support/ImagePlugins.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

namespace {

struct Call {
    QSize size;
    bool opaque;
};

// A writer that records each encoding and answers with a made-up size.
CloudPngEncoder::PngWriter recordingWriter(QList<Call>* calls, std::function<qint64(const QSize&)> sizeFor)
{
    return [calls, sizeFor](const QImage& image, bool opaque) {
        calls->append({image.size(), opaque});
        return QByteArray(sizeFor(image.size()), 'x');
    };
}

QImage decode(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace

class TestPngEncoder : public QObject {
    Q_OBJECT

private slots:
    // First: a plugin once loaded stays in the process.
    void exportLoadsNoImagePlugin()
    {
        QVERIFY(!imagePluginsLoaded());
        QImage translucent(30, 20, QImage::Format_ARGB32_Premultiplied);
        translucent.fill(QColor(200, 40, 40, 100));
        QImage opaque(30, 20, QImage::Format_RGB32);
        opaque.fill(QColor(20, 40, 200));
        for (const QImage& image : {translucent, opaque}) {
            QString error;
            const QByteArray png = CloudPngEncoder::encode(image, &error);
            QVERIFY(!png.isEmpty());
            // Colour type 6 (truecolour with alpha) or 2 (without) in the IHDR chunk.
            QCOMPARE(int(quint8(png.at(25))), image.hasAlphaChannel() ? 6 : 2);
            const QImage back = decode(png).convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(back, image.convertToFormat(QImage::Format_ARGB32));
        }
        QVERIFY(!imagePluginsLoaded());
    }

    void opaqueImagesLoseAlpha_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("RGB32") << int(QImage::Format_RGB32);
        QTest::newRow("ARGB32 all 255") << int(QImage::Format_ARGB32);
        QTest::newRow("premultiplied all 255") << int(QImage::Format_ARGB32_Premultiplied);
    }

    void opaqueImagesLoseAlpha()
    {
        QFETCH(int, format);
        QImage image(64, 48, QImage::Format(format));
        image.fill(QColor(30, 120, 200));
        image.setPixelColor(5, 7, QColor(250, 10, 10));
        QString error;
        const QByteArray png = CloudPngEncoder::encode(image, &error);
        QVERIFY(!png.isEmpty());
        QVERIFY(error.isEmpty());
        // Colour type 2 (truecolour, no alpha) in the IHDR chunk.
        QCOMPARE(int(quint8(png.at(25))), 2);
        const QImage back = decode(png);
        QCOMPARE(back.size(), image.size());
        QVERIFY(!back.hasAlphaChannel());
        QCOMPARE(back.pixelColor(5, 7), QColor(250, 10, 10));
    }

    void oneTranslucentPixelKeepsAlpha()
    {
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(QColor(10, 200, 40));
        image.setPixel(39, 29, qRgba(10, 200, 40, 254));
        const QImage before = image;
        QString error;
        const QByteArray png = CloudPngEncoder::encode(image, &error);
        QVERIFY(!png.isEmpty());
        QCOMPARE(image, before); // the caller's image is left alone
        const QImage back = decode(png).convertToFormat(QImage::Format_ARGB32);
        QVERIFY(back.hasAlphaChannel());
        QCOMPARE(qAlpha(back.pixel(39, 29)), 254);
        QCOMPARE(qAlpha(back.pixel(0, 0)), 255);
    }

    void nullImageIsRejectedWithoutWriting()
    {
        QList<Call> calls;
        QString error;
        const QByteArray png = CloudPngEncoder::encode(QImage(), &error, recordingWriter(&calls, [](const QSize&) {
                                                           return qint64(10);
                                                       }));
        QVERIFY(png.isEmpty());
        QCOMPARE(error, QStringLiteral("CLOUD_IMAGE_REJECTED"));
        QVERIFY(calls.isEmpty());
        QVERIFY(CloudPngEncoder::encode(QImage(), nullptr).isEmpty()); // no error slot: no crash
    }

    void capIsInclusive_data()
    {
        QTest::addColumn<qint64>("firstSize");
        QTest::addColumn<int>("expectedCalls");
        QTest::newRow("exactly 8 MiB") << qint64(CloudPngEncoder::maxBytes) << 1;
        QTest::newRow("one byte over") << qint64(CloudPngEncoder::maxBytes + 1) << 2;
    }

    void capIsInclusive()
    {
        QFETCH(qint64, firstSize);
        QFETCH(int, expectedCalls);
        QImage image(1000, 800, QImage::Format_RGB32);
        image.fill(Qt::white);
        QList<Call> calls;
        QString error;
        const QByteArray png = CloudPngEncoder::encode(image, &error, recordingWriter(&calls, [&](const QSize& s) {
                                                           return s == QSize(1000, 800) ? firstSize : qint64(1000);
                                                       }));
        QCOMPARE(calls.size(), expectedCalls);
        QCOMPARE(png.size(), expectedCalls == 1 ? firstSize : qint64(1000));
        QVERIFY(error.isEmpty());
        if (expectedCalls == 2)
            QCOMPARE(calls.at(1).size, QSize(800, 640));
    }

    void shrinkSequenceThenLastTryWithoutAlpha()
    {
        QImage image(2560, 1920, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 0, 128));
        QList<Call> calls;
        QString error;
        const QByteArray png = CloudPngEncoder::encode(image, &error, recordingWriter(&calls, [](const QSize&) {
                                                           return qint64(CloudPngEncoder::maxBytes + 1);
                                                       }));
        QVERIFY(png.isEmpty());
        QCOMPARE(error, QStringLiteral("CLOUD_IMAGE_REJECTED"));
        const QList<QSize> expected = {QSize(2560, 1920), QSize(2048, 1536), QSize(1638, 1229), QSize(1310, 983),
                                       QSize(1047, 786),  QSize(837, 629),   QSize(837, 629)};
        QCOMPARE(calls.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(calls.at(i).size, expected.at(i));
            // Translucent until the last try, which drops the alpha channel.
            QCOMPARE(calls.at(i).opaque, i == expected.size() - 1);
        }
    }

    void shorterSideEdges_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("shrinks");
        QTest::newRow("720: no shrink") << QSize(960, 720) << 0;
        QTest::newRow("721: one shrink") << QSize(962, 721) << 1;
    }

    void shorterSideEdges()
    {
        QFETCH(QSize, size);
        QFETCH(int, shrinks);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QList<Call> calls;
        QString error;
        const QByteArray png = CloudPngEncoder::encode(image, &error, recordingWriter(&calls, [&](const QSize& s) {
                                                           // Only the last try without alpha fits.
                                                           return calls.size() == shrinks + 2
                                                               ? qint64(4096)
                                                               : qint64(CloudPngEncoder::maxBytes + 1);
                                                           Q_UNUSED(s);
                                                       }));
        QCOMPARE(calls.size(), shrinks + 2);
        QCOMPARE(png.size(), 4096);
        QVERIFY(error.isEmpty());
        if (shrinks == 1) {
            const int shorter = qMin(calls.at(1).size.width(), calls.at(1).size.height());
            QVERIFY2(shorter == 577 || shorter == 576, qPrintable(QString::number(shorter)));
        }
        QCOMPARE(calls.last().size, calls.at(calls.size() - 2).size);
        QVERIFY(calls.last().opaque);
    }

    void noiseAboveCapComesBackUnderIt()
    {
        // Random pixels do not compress: the first PNG is above 8 MiB.
        QImage image(1700, 1700, QImage::Format_RGB32);
        QRandomGenerator rng(42);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = 0xff000000u | (rng.generate() & 0x00ffffffu);
        }
        QVERIFY(CloudPngEncoder::writePng(image, true).size() > CloudPngEncoder::maxBytes);
        QString error;
        const QByteArray png = CloudPngEncoder::encode(image, &error);
        QVERIFY(error.isEmpty());
        QVERIFY(!png.isEmpty());
        QVERIFY(png.size() <= CloudPngEncoder::maxBytes);
        const QImage back = decode(png);
        QVERIFY(!back.isNull());
        QVERIFY(back.width() < 1700);
        QCOMPARE(back.width(), back.height());
    }
};

QTEST_MAIN(TestPngEncoder)
#include "tst_png_encoder.moc"
