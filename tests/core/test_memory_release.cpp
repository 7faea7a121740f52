// What only open windows use is given back once none is open, and comes back
// unchanged on its next use.
#include "core/IdleFilePages.h"
#include "core/MemoryRelease.h"
#include "support/TimeLimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QtEndian>
#include <QtTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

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

// Those of `tids` still listed among the process's threads. A thread Qt has
// waited for may still be running its last steps, and stays listed until it
// has exited.
QList<pid_t> stillListed(const QSet<pid_t>& tids)
{
    QList<pid_t> listed;
    for (const pid_t tid : tids) {
        if (QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid)))
            listed.append(tid);
    }
    return listed;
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

// Leaves the global pool with idle threads, as Qt's image operations do, and
// adds the ids of the threads that ran the tasks to `ranOn`.
void runPoolTasks(int count, QSet<pid_t>* ranOn = nullptr)
{
    std::atomic<int> ran{0};
    QMutex lock;
    QSet<pid_t> tids;
    for (int i = 0; i < count; ++i)
        QThreadPool::globalInstance()->start([&] {
            QThread::msleep(20);
            const QMutexLocker locked(&lock);
            tids.insert(gettid());
            ++ran;
        });
    QTRY_COMPARE(ran.load(), count);
    QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    if (ranOn)
        ranOn->unite(tids);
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

// Pages of [from, from + bytes) the process has mapped in, whole pages only.
qint64 residentPages(const void* from, qint64 bytes)
{
    const quintptr first = (quintptr(from) + kPage - 1) / kPage;
    const quintptr end = (quintptr(from) + quintptr(bytes)) / kPage;
    if (end <= first)
        return 0;
    QFile pagemap(QStringLiteral("/proc/self/pagemap"));
    if (!pagemap.open(QIODevice::ReadOnly) || !pagemap.seek(qint64(first * 8)))
        return -1;
    const QByteArray entries = pagemap.read(qint64((end - first) * 8));
    qint64 present = 0;
    for (qsizetype i = 0; i + 8 <= entries.size(); i += 8)
        present += (qFromLittleEndian<quint64>(entries.constData() + i) >> 63) & 1;
    return present;
}

// One of the test libraries, loaded for the object's life.
class TestLibrary
{
public:
    explicit TestLibrary(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        using DataFn = const unsigned char* (*)(std::size_t*);
        auto dataFn = handle ? reinterpret_cast<DataFn>(dlsym(handle, "tavPagesData")) : nullptr;
        wrongPointers = handle ? reinterpret_cast<int (*)()>(dlsym(handle, "tavPagesWrongPointers")) : nullptr;
        if (dataFn)
            data = dataFn(&bytes);
    }
    ~TestLibrary()
    {
        if (handle)
            dlclose(handle);
    }
    TestLibrary(const TestLibrary&) = delete;
    TestLibrary& operator=(const TestLibrary&) = delete;

    bool isLoaded() const { return data && wrongPointers; }
    // Reads the first `pages` pages of the read-only data, which maps them in.
    quint64 read(qint64 pages = -1) const
    {
        const qint64 end = pages < 0 ? qint64(bytes) : pages * kPage;
        quint64 sum = 0;
        for (qint64 i = 0; i < end; ++i)
            sum = sum * 31 + static_cast<const volatile unsigned char*>(data)[i];
        return sum;
    }
    qint64 resident() const { return residentPages(data, qint64(bytes)); }
    qint64 pages() const { return qint64(bytes) / kPage; }

    const unsigned char* data = nullptr;
    std::size_t bytes = 0;
    int (*wrongPointers)() = nullptr;

private:
    void* handle;
};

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
    int handle() { return int(file.handle()); }

    char* data = nullptr;
    const qint64 size;

private:
    QTemporaryFile file;
};

// A sanitizer build keeps guard zones between globals there: read byte by
// byte, unchecked.
__attribute__((no_sanitize("address"))) QByteArray copyOf(const volatile char* from, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = from[i];
    return out;
}

// Every loaded object's data that the loader relocated and then made
// read-only (RELRO), by object name and address.
std::map<std::string, QByteArray> relocatedData()
{
    std::map<std::string, QByteArray> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* objects = static_cast<std::map<std::string, QByteArray>*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_GNU_RELRO)
                    continue;
                const std::string key = std::string(info->dlpi_name) + '@' + std::to_string(info->dlpi_addr);
                (*objects)[key].append(
                    copyOf(reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr), qsizetype(ph.p_memsz)));
            }
            return 0;
        },
        &out);
    return out;
}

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
        QSet<pid_t> poolThreads;
        runPoolTasks(3, &poolThreads);
        QVERIFY(!poolThreads.isEmpty());
        // Idle threads the release leaves would end by themselves after this
        // (the pool's expiry, 30 s); well inside it, a busy machine's room.
        const int threadsEndWithinMs = 12000;
        QVERIFY(QThreadPool::globalInstance()->expiryTimeout() > 2 * threadsEndWithinMs);

        MemoryRelease::releaseWindowCaches();
        QCOMPARE(mappedFontFiles(), 0);
        QVERIFY(!QPixmapCache::find(kProbeKey, &pixmap));
        // Only the pool's own threads count: others of the process come and go.
        QList<pid_t> left;
        const bool ended = QTest::qWaitFor([&] { return (left = stillListed(poolThreads)).isEmpty(); },
                                           threadsEndWithinMs);
        QVERIFY2(ended, qPrintable(QStringLiteral("%1 of the pool's %2 threads still there after %3 ms")
                                       .arg(left.size()).arg(poolThreads.size()).arg(threadsEndWithinMs)));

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
        TestLibrary library(TAV_PAGES_LIB_1);
        QVERIFY(library.isLoaded());
        const quint64 sum = library.read();
        const qint64 touched = library.resident();
        QVERIFY2(touched >= library.pages() - 1, qPrintable(QString::number(touched)));
        QTRY_COMPARE(asked, 1);
        QCOMPARE(mappedFontFiles() == 0, nothingShown);
        QCOMPARE(library.resident(), nothingShown ? 0 : touched);
        QCOMPARE(library.read(), sum);
        QCOMPARE(library.wrongPointers(), 0);
        QTest::qWait(400);
        QCOMPARE(asked, 1);
    }

    // A library's read-only data (or code) that was mapped in after the
    // record goes; what was mapped at the record and what the loader
    // relocated stay.
    void libraryPagesTouchedSinceTheRecordAreReleased_data()
    {
        QTest::addColumn<int>("atRecord"); // pages read before the record, -1 when loaded after it
        QTest::newRow("loaded after the record") << -1;
        QTest::newRow("partly resident at the record") << 8;
    }
    void libraryPagesTouchedSinceTheRecordAreReleased()
    {
        QFETCH(int, atRecord);
        std::unique_ptr<TestLibrary> library;
        if (atRecord >= 0) {
            library = std::make_unique<TestLibrary>(TAV_PAGES_LIB_2);
            QVERIFY(library->isLoaded());
            library->read(atRecord);
        }
        IdleFilePages pages;
        QVERIFY(pages.record());
        // The kernel maps a few neighbouring pages with each one read, and a
        // whole large page-cache folio when the file is held in one: then
        // nothing is left partly resident to tell apart.
        const qint64 kept = library ? library->resident() : 0;
        if (library && kept >= library->pages() - 8)
            QSKIP(qPrintable(QStringLiteral("the kernel mapped %1 of %2 pages with the first %3 read")
                                 .arg(kept).arg(library->pages()).arg(atRecord)));
        if (!library)
            library = std::make_unique<TestLibrary>(TAV_PAGES_LIB_2);
        QVERIFY(library->isLoaded());
        const quint64 sum = library->read();
        QVERIFY(library->resident() >= library->pages() - 1);

        IdleFilePages::Released counts;
        QVERIFY(pages.releaseNewPages(&counts));
        QCOMPARE(library->resident(), kept);
        QVERIFY(counts.pages >= library->pages() - 1 - kept);
        QCOMPARE(counts.kept, 0);
        QCOMPARE(library->wrongPointers(), 0);
        QCOMPARE(library->read(), sum);
    }

    // A file another part of the program maps stays as it is, read-only or
    // not: that part may unmap it and map memory of its own there at any
    // moment, which a drop would then wipe.
    void fileMappingsAreKept_data()
    {
        QTest::addColumn<int>("protection");
        QTest::addColumn<bool>("copiedPage"); // written while writable, then made read-only
        QTest::newRow("read-only") << PROT_READ << false;
        QTest::newRow("private writable") << (PROT_READ | PROT_WRITE) << false;
        QTest::newRow("read-only holding a copied page") << (PROT_READ | PROT_WRITE) << true;
    }
    void fileMappingsAreKept()
    {
        QFETCH(int, protection);
        QFETCH(bool, copiedPage);
        MappedFile file(256);
        IdleFilePages pages;
        QVERIFY(pages.record());
        QVERIFY(file.map(protection));
        const qint64 changedAt = (protection & PROT_WRITE) ? 5 * kPage + 3 : -1;
        if (changedAt >= 0)
            file.data[changedAt] = char(0xA5);
        if (copiedPage)
            QCOMPARE(mprotect(file.data, size_t(file.size), PROT_READ), 0);
        QVERIFY(file.readsPattern(-1, changedAt, char(0xA5)));
        QCOMPARE(residentKiB(file.data), file.size / 1024);

        QVERIFY(pages.releaseNewPages());
        QCOMPARE(residentKiB(file.data), file.size / 1024);
        QVERIFY(file.readsPattern(-1, changedAt, char(0xA5)));
    }

    // The release runs over and over while one thread loads, checks and
    // unloads libraries, and another relocates a file mapping in place as
    // the loader does (read-only, written while made writable, read-only
    // again). Nothing any of them wrote is lost, and the relocated data of
    // every object loaded throughout is byte for byte what it was.
    void releaseDuringLoadingLosesNothingWritten()
    {
        const std::map<std::string, QByteArray> relocatedBefore = relocatedData();
        QVERIFY(relocatedBefore.size() > 5);
        IdleFilePages pages;
        QVERIFY(pages.record());

        std::atomic<bool> stop{false};
        std::atomic<int> loads{0};
        std::atomic<int> wrongPointers{0};
        std::atomic<int> relocations{0};
        std::atomic<int> lostWrites{0};
        std::thread loader([&] {
            while (!stop) {
                TestLibrary one(TAV_PAGES_LIB_1);
                TestLibrary two(TAV_PAGES_LIB_2);
                if (!one.isLoaded() || !two.isLoaded()) {
                    wrongPointers = -1;
                    return;
                }
                one.read();
                two.read();
                wrongPointers += one.wrongPointers() + two.wrongPointers();
                ++loads;
            }
        });
        MappedFile file(16);
        std::thread relocator([&] {
            while (!stop) {
                void* at = mmap(nullptr, size_t(file.size), PROT_READ, MAP_PRIVATE, file.handle(), 0);
                if (at == MAP_FAILED) {
                    lostWrites = -1;
                    return;
                }
                auto* bytes = static_cast<volatile char*>(at);
                char seen = 0;
                for (qint64 i = 0; i < file.size; i += kPage)
                    seen = char(seen ^ bytes[i]);
                mprotect(at, size_t(file.size), PROT_READ | PROT_WRITE);
                for (qint64 i = 0; i < file.size; i += kPage)
                    bytes[i] = char(~patternAt(i));
                mprotect(at, size_t(file.size), PROT_READ);
                for (qint64 i = 0; i < file.size; i += kPage)
                    lostWrites += bytes[i] != char(~patternAt(i));
                munmap(at, size_t(file.size));
                ++relocations;
            }
        });

        QElapsedTimer clock;
        clock.start();
        int releases = 0;
        bool released = true;
        while (clock.elapsed() < 2000 && released) {
            released = pages.releaseNewPages();
            ++releases;
        }
        stop = true;
        loader.join();
        relocator.join();
        QVERIFY(released);
        qInfo() << "releases" << releases << "loads" << loads << "relocations" << relocations;
        QVERIFY(loads > 0 && relocations > 0);
        QCOMPARE(wrongPointers.load(), 0);
        QCOMPARE(lostWrites.load(), 0);
        const std::map<std::string, QByteArray> relocatedAfter = relocatedData();
        for (const auto& [object, bytes] : relocatedBefore) {
            const auto after = relocatedAfter.find(object);
            QVERIFY2(after != relocatedAfter.end(), object.c_str());
            QVERIFY2(after->second == bytes, object.c_str());
        }
    }

    void releaseWithoutRecordKeepsEverything()
    {
        TestLibrary library(TAV_PAGES_LIB_1);
        QVERIFY(library.isLoaded());
        library.read();
        const qint64 resident = library.resident();
        IdleFilePages pages;
        QString why;
        QVERIFY(!pages.releaseNewPages(nullptr, &why));
        QVERIFY(!why.isEmpty());
        QCOMPARE(library.resident(), resident);
    }
};

QTEST_MAIN(TestMemoryRelease)
#include "test_memory_release.moc"
