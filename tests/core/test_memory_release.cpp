// What only open windows use is given back once none is open, and comes back
// unchanged on its next use.
#include "core/IdleFilePages.h"
#include "core/MemoryRelease.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QtTest>

#include <sys/mman.h>
#include <unistd.h>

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

const qint64 kPage = sysconf(_SC_PAGESIZE);

// Resident KiB of the mapping starting at `start`, as the kernel reports it.
qint64 residentKiB(const void* start)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = QByteArray::number(quintptr(start), 16) + '-';
    bool inMapping = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.startsWith(header))
            inMapping = true;
        else if (inMapping && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

char patternAt(qint64 i)
{
    return char((i * 7 + i / kPage) & 0xff);
}

// A file of `pages` pages with a known pattern, mapped privately.
class MappedFile
{
public:
    explicit MappedFile(int pages) : size(pages * kPage)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = patternAt(i);
        if (file.open() && file.write(bytes) == size)
            file.flush();
    }
    ~MappedFile()
    {
        if (data)
            munmap(data, size_t(size));
    }
    bool map(int protection)
    {
        void* at = mmap(nullptr, size_t(size), protection, MAP_PRIVATE, int(file.handle()), 0);
        data = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
        return data;
    }
    // Reads the first `pages` pages, which maps them; true when all bytes match.
    bool readsPattern(qint64 pages = -1, qint64 changedAt = -1, char changed = 0) const
    {
        const qint64 end = pages < 0 ? size : pages * kPage;
        for (qint64 i = 0; i < end; ++i) {
            if (data[i] != (i == changedAt ? changed : patternAt(i)))
                return false;
        }
        return true;
    }
    char* data = nullptr;
    const qint64 size;

private:
    QTemporaryFile file;
};

} // namespace

class TestMemoryRelease : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { MemoryRelease::recordIdlePages(); }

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
        MappedFile file(64);
        QVERIFY(file.map(PROT_READ) && file.readsPattern());
        const qint64 touched = residentKiB(file.data);
        QCOMPARE(touched, file.size / 1024);
        QTRY_COMPARE(asked, 1);
        QCOMPARE(mappedFontFiles() == 0, nothingShown);
        QCOMPARE(residentKiB(file.data), nothingShown ? 0 : touched);
        QVERIFY(file.readsPattern());
        QTest::qWait(400);
        QCOMPARE(asked, 1);
    }

    void onlyFilePagesTouchedSinceTheRecordAreReleased_data()
    {
        QTest::addColumn<bool>("partlyAtRecord");
        QTest::addColumn<int>("protection");
        QTest::addColumn<bool>("copiedPage"); // written while writable, then made read-only
        QTest::addColumn<bool>("released");
        QTest::newRow("read-only, mapped after the record") << false << PROT_READ << false << true;
        QTest::newRow("read-only, partly resident at the record") << true << PROT_READ << false << true;
        QTest::newRow("private writable") << false << (PROT_READ | PROT_WRITE) << false << false;
        QTest::newRow("read-only holding a copied page") << false << (PROT_READ | PROT_WRITE) << true << false;
    }
    void onlyFilePagesTouchedSinceTheRecordAreReleased()
    {
        QFETCH(bool, partlyAtRecord);
        QFETCH(int, protection);
        QFETCH(bool, copiedPage);
        QFETCH(bool, released);
        MappedFile file(256);
        IdleFilePages pages;
        qint64 atRecord = 0;
        if (partlyAtRecord) {
            QVERIFY(file.map(protection) && file.readsPattern(16));
            atRecord = residentKiB(file.data);
            QVERIFY2(atRecord > 0 && atRecord < file.size / 1024, qPrintable(QString::number(atRecord)));
        }
        QVERIFY(pages.record());
        QVERIFY(partlyAtRecord || file.map(protection));
        const qint64 changedAt = (protection & PROT_WRITE) ? 5 * kPage + 3 : -1;
        if (changedAt >= 0)
            file.data[changedAt] = char(0xA5);
        if (copiedPage)
            QCOMPARE(mprotect(file.data, size_t(file.size), PROT_READ), 0);
        QVERIFY(file.readsPattern(-1, changedAt, char(0xA5)));
        QCOMPARE(residentKiB(file.data), file.size / 1024);

        IdleFilePages::Released counts;
        QVERIFY(pages.releaseNewPages(&counts));
        QCOMPARE(residentKiB(file.data), released ? atRecord : file.size / 1024);
        QVERIFY(counts.pages >= (released ? (file.size / 1024 - atRecord) * 1024 / kPage : 0));
        QCOMPARE(counts.kept, 0);
        QVERIFY(file.readsPattern(-1, changedAt, char(0xA5)));
    }

    void releaseWithoutRecordKeepsEverything()
    {
        MappedFile file(16);
        QVERIFY(file.map(PROT_READ) && file.readsPattern());
        IdleFilePages pages;
        QString why;
        QVERIFY(!pages.releaseNewPages(nullptr, &why));
        QVERIFY(!why.isEmpty());
        QCOMPARE(residentKiB(file.data), file.size / 1024);
    }
};

QTEST_MAIN(TestMemoryRelease)
#include "test_memory_release.moc"
