// The leak check at exit walks the thread-local data of libraries loaded at
// run time, wherever the allocator happened to put it, and still fails a
// program that leaks.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "support/TimeLimits.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace {

constexpr std::uintptr_t kPage = 4096;
// The runtime mistakes a block this far into a page for one with a header.
constexpr std::uintptr_t kMisread = 16;

} // namespace

class TestDynamicTls : public QObject {
    Q_OBJECT

private slots:
    void aBlockSixteenBytesIntoAPageIsWalked()
    {
        void* lib = dlopen(TAV_TLS_PROBE_LIB, RTLD_NOW);
        QVERIFY2(lib, dlerror());
        using Hold = void* (*)(std::size_t);
        const auto hold = reinterpret_cast<Hold>(dlsym(lib, "tavHoldInTls"));
        QVERIFY(hold);

        // The library's block is allocated on its first use, with the size of
        // its one slot: fill that size's chunks up to the one before the page
        // offset, so that the block takes the next chunk.
        std::vector<void*> filler;
        filler.reserve(4096);
        std::uintptr_t previous = 0;
        bool placed = false;
        for (int i = 0; i < 4096 && !placed; ++i) {
            void* p = std::malloc(sizeof(void*));
            filler.push_back(p);
            const auto at = reinterpret_cast<std::uintptr_t>(p);
            placed = previous && (2 * at - previous) % kPage == kMisread;
            previous = at;
        }
        const auto slot = placed ? reinterpret_cast<std::uintptr_t>(hold(100)) : 0;
        for (void* p : filler)
            std::free(p);
        QVERIFY(placed);
        // Held only through this thread's slot: not a leak.
        QCOMPARE(slot % kPage, kMisread);
        // The leak check runs at exit, after this function; a crash or a
        // report there fails the test program.
    }

    void aLeakStillFails()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--leak")});
        QVERIFY(child.waitForFinished(hangLimitMs(60000)));
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() != 0, err.constData());
        QVERIFY2(err.contains("LeakSanitizer: detected memory leaks"), err.constData());
        QVERIFY2(err.contains("leakOnPurpose"), err.constData());
    }
};

extern "C" __attribute__((noinline)) void leakOnPurpose()
{
    void* volatile lost = std::malloc(77);
    lost = nullptr;
    (void)lost;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--leak") == 0) {
        leakOnPurpose();
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestDynamicTls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DynamicTls.moc"
#include "support/TimeLimits.h"
