// Our cascade kernels against OpenCV's own detector: on real photos, an
// upscaled and a mirrored one and a rendered screenshot, the two Haar face
// cascades and the LBP one must accept exactly the windows OpenCV accepts,
// at every scale.
#include "RenderedShot.h"
#include "imaging/engines/HaarCascade.h"
#include "imaging/engines/LbpCascade.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>

namespace {

const char* const kCascadeDir = "/usr/share/opencv4/";

cv::Mat grayOf(const QImage& image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    return cv::Mat(gray.height(), gray.width(), CV_8UC1, const_cast<uchar*>(gray.constBits()),
                   size_t(gray.bytesPerLine()))
        .clone();
}

cv::Mat fixture(const char* name)
{
    return grayOf(QImage(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/") + QLatin1String(name)));
}

cv::Mat textShot()
{
    using rendered::Line;
    const QList<Line> lines = {
        {{QStringLiteral("Invoice 2041 sent to accounts on 12 March, total 1,240.00")}},
        {{QStringLiteral("Build 7.3.1 passed; coverage 81 %, 3 warnings")}},
        {{QStringLiteral("Reply from the team lead about the release plan")}},
    };
    return grayOf(rendered::renderShot(QSize(640, 360), lines).image);
}

// The cascade's file, or with only its first `stages` stages: cut short, it
// accepts windows by the thousand, next to windows its first stage rejects
// (which the search skips) and at every scale.
std::string cascadeText(const QString& file, int stages)
{
    QFile in(QLatin1String(kCascadeDir) + file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const std::string text = in.readAll().toStdString();
    if (stages == 0)
        return text;
    const size_t end = text.find("</stages>");
    size_t at = text.find("<stages>");
    for (int i = 0; i <= stages; ++i) {
        at = text.find("\n    <_>", at + 1);
        if (at == std::string::npos || at > end)
            return {};
    }
    return text.substr(0, at + 1) + text.substr(end);
}

using RectKey = std::tuple<int, int, int, int>;

std::set<RectKey> keys(const std::vector<cv::Rect>& rects)
{
    std::set<RectKey> out;
    for (const cv::Rect& r : rects)
        out.insert({r.y, r.x, r.width, r.height});
    return out;
}

QString describe(const RectKey& k)
{
    return QStringLiteral("%1x%2 at (%3,%4)")
        .arg(std::get<2>(k))
        .arg(std::get<3>(k))
        .arg(std::get<1>(k))
        .arg(std::get<0>(k));
}

// The first window only one side accepts; empty when both agree (with
// duplicates counted: a window accepted twice is a fault).
QString firstDifference(const std::vector<cv::Rect>& expected, const std::vector<cv::Rect>& actual)
{
    const std::set<RectKey> e = keys(expected);
    const std::set<RectKey> a = keys(actual);
    for (const RectKey& k : e) {
        if (!a.count(k))
            return QStringLiteral("missing window ") + describe(k);
    }
    for (const RectKey& k : a) {
        if (!e.count(k))
            return QStringLiteral("extra window ") + describe(k);
    }
    if (expected.size() != actual.size())
        return QStringLiteral("%1 windows, expected %2").arg(actual.size()).arg(expected.size());
    return {};
}

} // namespace

class TestHaarCascade : public QObject {
    Q_OBJECT

private slots:
    void sameWindowsAsOpenCv_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("cascade");
        QTest::addColumn<int>("stages"); // 0: all
        QTest::addColumn<double>("step");
        QTest::addColumn<QSize>("minSize");
        QTest::addColumn<QSize>("maxSize");

        const QStringList images = {"astronaut", "cameraman", "person", "cat", "coffee", "astronaut x3",
                                    "cameraman mirrored", "text"};
        const QStringList cascades = {"haarcascades/haarcascade_frontalface_alt2.xml",
                                      "haarcascades/haarcascade_profileface.xml",
                                      "lbpcascades/lbpcascade_frontalface_improved.xml"};
        for (const QString& image : images) {
            for (const QString& cascade : cascades) {
                for (double step : {1.1, 1.2}) {
                    // From the window itself, where windows are two pixels apart
                    // (the upscaled photo from 40 px, to stay quick), and a band
                    // wholly above twice the window, where they are one apart.
                    const QSize from = image.endsWith(QLatin1String("x3")) ? QSize(40, 40) : QSize(0, 0);
                    const QString name = image + QLatin1Char(' ') + cascade.section(QLatin1Char('_'), 1)
                        + QLatin1Char(' ') + QString::number(step);
                    QTest::newRow(qPrintable(name + QStringLiteral(" all")))
                        << image << cascade << 0 << step << from << QSize(0, 0);
                    if (from.width() > 0)
                        continue; // its band above twice the window is held by the one from 40 px
                    QTest::newRow(qPrintable(name + QStringLiteral(" 44-100")))
                        << image << cascade << 0 << step << QSize(44, 44) << QSize(100, 100);
                }
            }
        }
        // Cascades cut to their first stages.
        for (const char* image : {"astronaut", "cameraman mirrored", "text"}) {
            for (double step : {1.1, 1.2}) {
                const QString name = QLatin1String(image) + QStringLiteral(" %1, %2 stages ") + QString::number(step);
                QTest::newRow(qPrintable(name.arg(QStringLiteral("frontal")).arg(2)))
                    << image << cascades[0] << 2 << step << QSize(0, 0) << QSize(0, 0);
                QTest::newRow(qPrintable(name.arg(QStringLiteral("profile")).arg(3)))
                    << image << cascades[1] << 3 << step << QSize(0, 0) << QSize(0, 0);
                QTest::newRow(qPrintable(name.arg(QStringLiteral("lbp frontal")).arg(1)))
                    << image << cascades[2] << 1 << step << QSize(0, 0) << QSize(0, 0);
                QTest::newRow(qPrintable(name.arg(QStringLiteral("lbp frontal")).arg(3)))
                    << image << cascades[2] << 3 << step << QSize(0, 0) << QSize(0, 0);
            }
        }
        // Sizes between two scales: OpenCV searches the scale nearest the smallest.
        QTest::newRow("astronaut frontal between scales")
            << "astronaut" << cascades[0] << 0 << 1.2 << QSize(42, 42) << QSize(43, 43);
        // A band that is not a rectangle of the image's shape.
        QTest::newRow("astronaut frontal narrow band")
            << "astronaut" << cascades[0] << 0 << 1.1 << QSize(22, 30) << QSize(70, 50);
    }

    void sameWindowsAsOpenCv()
    {
        QFETCH(QString, image);
        QFETCH(QString, cascade);
        QFETCH(int, stages);
        QFETCH(double, step);
        QFETCH(QSize, minSize);
        QFETCH(QSize, maxSize);

        cv::Mat gray;
        if (image == QLatin1String("text")) {
            gray = textShot();
        } else if (image.endsWith(QLatin1String(" x3"))) {
            cv::resize(fixture("astronaut.jpg"), gray, cv::Size(), 3.0, 3.0, cv::INTER_CUBIC);
        } else if (image.endsWith(QLatin1String(" mirrored"))) {
            cv::flip(fixture("cameraman.jpg"), gray, 1);
        } else {
            const QString file
                = image == QLatin1String("person") ? QStringLiteral("person.png") : image + QStringLiteral(".jpg");
            gray = fixture(qPrintable(file));
        }
        QVERIFY(!gray.empty());

        const std::string text = cascadeText(cascade, stages);
        QVERIFY(!text.empty());
        cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        cv::CascadeClassifier opencv;
        QVERIFY(opencv.read(storage.getFirstTopLevelNode()));
        std::unique_ptr<CascadeKernel> ours;
        if (cascade.startsWith(QLatin1String("lbp"))) {
            auto lbp = std::make_unique<LbpCascade>();
            QVERIFY(lbp->read(storage.getFirstTopLevelNode()));
            ours = std::move(lbp);
        } else {
            auto haar = std::make_unique<HaarCascade>();
            QVERIFY(haar->read(storage.getFirstTopLevelNode()));
            ours = std::move(haar);
        }
        QCOMPARE(ours->windowSize(), opencv.getOriginalWindowSize());

        const cv::Size minS(minSize.width(), minSize.height());
        const cv::Size maxS(maxSize.width(), maxSize.height());
        std::vector<cv::Rect> expected;
        opencv.detectMultiScale(gray, expected, step, 0, 0, minS, maxS);
        // Photos without people may rightly have none; the astronaut's face must.
        if ((image.startsWith(QLatin1String("astronaut")) && cascade.contains(QLatin1String("frontal"))) || stages > 0)
            QVERIFY2(!expected.empty(), "no window accepted: the comparison would prove nothing");

        for (CascadeKernel::Kernel kernel : {CascadeKernel::Kernel::Best, CascadeKernel::Kernel::Scalar}) {
            std::vector<cv::Rect> actual;
            ours->detect(gray, &actual, step, minS, maxS, kernel);
            const QString difference = firstDifference(expected, actual);
            QVERIFY2(difference.isEmpty(),
                     qPrintable((kernel == CascadeKernel::Kernel::Best ? QStringLiteral("best kernel: ")
                                                                      : QStringLiteral("scalar kernel: "))
                                + difference));
        }
    }

    // Not every file is a cascade a kernel can search: the caller then
    // keeps OpenCV's detector.
    void refusesOtherCascades()
    {
        cv::FileStorage lbp(std::string(kCascadeDir) + "lbpcascades/lbpcascade_frontalface_improved.xml",
                            cv::FileStorage::READ);
        cv::FileStorage haar(std::string(kCascadeDir) + "haarcascades/haarcascade_frontalface_alt2.xml",
                             cv::FileStorage::READ);
        HaarCascade haarKernel;
        QVERIFY(!haarKernel.read(lbp.getFirstTopLevelNode()));
        QVERIFY(haarKernel.empty());
        QVERIFY(!haarKernel.read(cv::FileNode()));
        LbpCascade lbpKernel;
        QVERIFY(!lbpKernel.read(haar.getFirstTopLevelNode()));
        QVERIFY(lbpKernel.empty());
        QVERIFY(!lbpKernel.read(cv::FileNode()));
    }
};

QTEST_MAIN(TestHaarCascade)
#include "tst_haar_cascade.moc"
