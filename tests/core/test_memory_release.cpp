// What only open windows use is given back once none is open, and comes back
// unchanged on its next use.
#include "core/MemoryRelease.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>
#include <QThreadPool>
#include <QtTest>

#include <atomic>

namespace {

// Font files mapped into the process (FreeType maps each face it opens).
int mappedFontFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QByteArray lower = line.toLower();
        if (lower.endsWith(".ttf") || lower.endsWith(".otf") || lower.endsWith(".ttc"))
            files.insert(line.mid(line.indexOf('/')));
    }
    return int(files.size());
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QImage drawText(const QFont& font)
{
    QImage image(220, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(8, 28, QStringLiteral("Shot 1280 x 720"));
    return image;
}

// Leaves the global pool with idle threads, as Qt's image operations do.
void runPoolTasks(int count)
{
    std::atomic<int> ran{0};
    for (int i = 0; i < count; ++i)
        QThreadPool::globalInstance()->start([&ran] {
            QThread::msleep(20);
            ++ran;
        });
    QTRY_COMPARE(ran.load(), count);
    QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

const QString kProbeKey = QStringLiteral("memory-release-probe");

} // namespace

class TestMemoryRelease : public QObject {
    Q_OBJECT

private slots:
    void releaseGivesBackWhatWindowsUse()
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(16);
        const QImage before = drawText(font);
        QVERIFY(mappedFontFiles() > 0);
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::red);
        QVERIFY(QPixmapCache::insert(kProbeKey, pixmap));
        runPoolTasks(3);
        const int threads = threadCount();

        MemoryRelease::releaseWindowCaches();
        QCOMPARE(mappedFontFiles(), 0);
        QVERIFY(!QPixmapCache::find(kProbeKey, &pixmap));
        QVERIFY2(threadCount() < threads, qPrintable(QStringLiteral("%1 -> %2").arg(threads).arg(threadCount())));

        // A font object that lived through the release draws as before.
        QCOMPARE(drawText(font), before);
        QVERIFY(mappedFontFiles() > 0);
        runPoolTasks(3);
    }

    void trimReleasesOnlyWhenNothingIsShown_data()
    {
        QTest::addColumn<bool>("nothingShown");
        QTest::newRow("a window still open") << false;
        QTest::newRow("nothing shown") << true;
    }
    void trimReleasesOnlyWhenNothingIsShown()
    {
        QFETCH(bool, nothingShown);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        drawText(font);
        QVERIFY(mappedFontFiles() > 0);
        int asked = 0;
        // Calls close together run once, with the last predicate.
        MemoryRelease::scheduleTrim([] { return false; });
        MemoryRelease::scheduleTrim([&asked, nothingShown] {
            ++asked;
            return nothingShown;
        });
        QTRY_COMPARE(asked, 1);
        QCOMPARE(mappedFontFiles() == 0, nothingShown);
        QTest::qWait(400);
        QCOMPARE(asked, 1);
    }
};

QTEST_MAIN(TestMemoryRelease)
#include "test_memory_release.moc"
