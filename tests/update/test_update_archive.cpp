// Release archives: hostile entries are refused with nothing written outside
// the staging folder; the staged folder is checked; the folder swap can be
// interrupted at every step and the next start repairs it.

#include "UpdateTestSupport.h"
#include "support/LogCapture.h"
#include "update/engine/ArchiveExtractor.h"
#include "update/engine/BundleSwap.h"
#include "update/engine/StagedBundle.h"

#include <QtTest>
#include <QDirIterator>
#include <QTemporaryDir>

#include <csignal>
#include <limits>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace UpdateTest;

Q_DECLARE_METATYPE(QList<UpdateTest::Entry>)

namespace {

QStringList tree(const QString& root)
{
    QStringList all;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all.append(QDir(root).relativeFilePath(it.next()));
    all.sort();
    return all;
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int modeOf(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

struct Outcome
{
    bool ended = false; // false: still running at the limit, and killed
    bool ok = false;
    QString error;
};

// The extraction in a child process, killed at the limit: an archive that
// makes it loop fails its own row instead of hanging the program.
Outcome extractWithin(int limitMs, const QString& archive, const QString& staging, const ArchiveExtractor::Limits& limits)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        QString error;
        const bool ok = ArchiveExtractor::extract(archive, staging, QStringLiteral("Tavrinel"), limits, {}, &error);
        const QByteArray report = (ok ? QByteArray("1") : QByteArray("0")) + error.toUtf8();
        const bool sent = ::write(ends[1], report.constData(), size_t(report.size())) == report.size();
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    QByteArray report;
    bool closed = false; // the child has ended, or at least let go of its end
    const QDeadlineTimer deadline(limitMs);
    while (child > 0 && !closed && !deadline.hasExpired()) {
        pollfd p{ends[0], POLLIN, 0};
        if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(ends[0], buffer, sizeof(buffer));
        if (n > 0)
            report.append(buffer, int(n));
        closed = n == 0;
    }
    ::close(ends[0]);
    if (child <= 0)
        return {};
    if (!closed)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.ended = closed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.ok = report.startsWith('1');
    outcome.error = QString::fromUtf8(report.mid(1));
    return outcome;
}

} // namespace

class TestUpdateArchive : public QObject
{
    Q_OBJECT

private slots:
    void hostileArchivesAreRefused_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("reason");
        const QString outside = QStringLiteral("@OUT@");
        const Entry top{Entry::Dir, QStringLiteral("Tavrinel"), {}, {}, 0755};
        QTest::newRow("dot-dot") << QList<Entry>{top, {Entry::File, "Tavrinel/../../@OUT@/evil", "x"}} << "outside";
        QTest::newRow("absolute path") << QList<Entry>{top, {Entry::File, "@ABS@/evil", "x"}} << "outside";
        QTest::newRow("link out, then a file through it")
            << QList<Entry>{top, {Entry::Symlink, "Tavrinel/l", {}, "../../@OUT@", 0777},
                            {Entry::File, "Tavrinel/l/evil", "x"}}
            << "link";
        QTest::newRow("link one level out, to another folder")
            << QList<Entry>{top, {Entry::Symlink, "Tavrinel/l", {}, "../Other", 0777}} << "link";
        QTest::newRow("link into a folder whose name only starts like it")
            << QList<Entry>{top, {Entry::Symlink, "Tavrinel/l", {}, "../TavrinelX/f", 0777}} << "link";
        QTest::newRow("absolute link") << QList<Entry>{top, {Entry::Symlink, "Tavrinel/l", {}, "/etc", 0777}} << "link";
        QTest::newRow("link to the staging folder itself")
            << QList<Entry>{top, {Entry::Symlink, "Tavrinel/bin/l", {}, "../..", 0777}} << "link";
        QTest::newRow("hard link") << QList<Entry>{top, {Entry::File, "Tavrinel/a", "x"},
                                                  {Entry::Hardlink, "Tavrinel/h", {}, "Tavrinel/a"}}
                                   << "hard link";
        QTest::newRow("device") << QList<Entry>{top, {Entry::CharDevice, "Tavrinel/null", {}, {}, 0666}} << "not a file";
        QTest::newRow("fifo") << QList<Entry>{top, {Entry::Fifo, "Tavrinel/pipe", {}, {}, 0644}} << "not a file";
        QTest::newRow("set-uid") << QList<Entry>{top, {Entry::File, "Tavrinel/bin/tavrinel", "x", {}, 04755}} << "set-uid";
        QTest::newRow("set-gid") << QList<Entry>{top, {Entry::File, "Tavrinel/bin/tavrinel", "x", {}, 02755}} << "set-uid";
        QTest::newRow("another folder's name")
            << QList<Entry>{top, {Entry::File, "Other/bin/tavrinel", "x"}} << "outside";
        QTest::newRow("a name that only starts like it")
            << QList<Entry>{top, {Entry::File, "Tavrinel2/x", "x"}} << "outside";
        QList<Entry> many{top};
        for (int i = 0; i < 6; ++i)
            many.append({Entry::File, QStringLiteral("Tavrinel/f%1").arg(i), "x"});
        QTest::newRow("too many entries") << many << "entries";
        QTest::newRow("too large") << QList<Entry>{top, {Entry::File, "Tavrinel/big", QByteArray(5000, 'b')}} << "size";
        // Read as text "up/../Other" stays inside; on disk "up" is the folder
        // itself, so its ".." is the staging folder.
        QTest::newRow("link through an earlier link")
            << QList<Entry>{top, {Entry::Symlink, "Tavrinel/up", {}, ".", 0777},
                            {Entry::Symlink, "Tavrinel/e", {}, "up/../Other", 0777}}
            << "link";
        // At their check "b" is not unpacked yet; once it is a link to the
        // folder itself, the climbs leave it.
        QTest::newRow("link that climbs through a later link, to a device")
            << QList<Entry>{top, {Entry::Symlink, "Tavrinel/Info.plist", {}, QString("b/").repeated(40) + QString("../").repeated(40) + "dev/zero", 0777},
                            {Entry::Symlink, "Tavrinel/b", {}, ".", 0777}}
            << "link";
        QTest::newRow("link that climbs through a later link and back in")
            << QList<Entry>{top, {Entry::Symlink, "Tavrinel/x", {}, "b/b/../../staging/Tavrinel/Info.plist", 0777},
                            {Entry::Symlink, "Tavrinel/b", {}, ".", 0777}}
            << "link";
        QTest::newRow("path longer than PATH_MAX")
            << QList<Entry>{top, {Entry::File, "Tavrinel" + QString("/" + QString(200, 'd')).repeated(21) + "/f", "x"}}
            << "too long";
        // Read on disk, "a" leads to "b" and back, without end.
        QTest::newRow("link through a loop of links")
            << QList<Entry>{top, {Entry::Symlink, "Tavrinel/a", {}, "b", 0777},
                            {Entry::Symlink, "Tavrinel/b", {}, "a", 0777},
                            {Entry::Symlink, "Tavrinel/c", {}, "a/x", 0777}}
            << "link";
    }
    void hostileArchivesAreRefused()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out"));
        const QString staging = dir.filePath(QStringLiteral("work/staging"));
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(staging));
        for (Entry& e : entries) {
            e.path.replace(QStringLiteral("@OUT@"), QStringLiteral("out"));
            e.path.replace(QStringLiteral("@ABS@"), out);
            e.target.replace(QStringLiteral("@OUT@"), QStringLiteral("out"));
        }
        const QString archive = dir.filePath(QStringLiteral("a.tar.gz"));
        QVERIFY(writeFile(archive, tarOf(entries)));
        ArchiveExtractor::Limits limits;
        limits.maxEntries = 5;
        limits.maxTotalBytes = 4096;
        const Outcome outcome = extractWithin(5000, archive, staging, limits);
        QVERIFY2(outcome.ended, "the extraction did not end within 5 s");
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
        QCOMPARE(tree(out), QStringList());
        QCOMPARE(tree(dir.path()).filter(QStringLiteral("evil")), QStringList());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/evil")));
    }

    // Each announced size is held against what the cap leaves, so that no
    // sum can wrap, and nothing of an entry that does not fit is written;
    // one that fills the cap exactly is unpacked.
    void announcedSizeIsCheckedAgainstWhatIsLeft_data()
    {
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<bool>("fits");
        QTest::newRow("overflowing after a small entry") << std::numeric_limits<qint64>::max() - 50 << false;
        QTest::newRow("one byte more than is left") << qint64(4096 - 100 + 1) << false;
        QTest::newRow("exactly what is left fits") << qint64(4096 - 100) << true;
    }
    void announcedSizeIsCheckedAgainstWhatIsLeft()
    {
        QFETCH(qint64, announced);
        QFETCH(bool, fits);
        QTemporaryDir dir;
        const QString staging = dir.filePath(QStringLiteral("staging"));
        QVERIFY(QDir().mkpath(staging));
        const QList<Entry> entries{{Entry::Dir, "Tavrinel", {}, {}, 0755},
                                   {Entry::File, "Tavrinel/small", QByteArray(100, 's')},
                                   {Entry::File, "Tavrinel/big", QByteArray(fits ? int(announced) : 8192, 'b')}};
        const QString archive = dir.filePath(QStringLiteral("a.tar"));
        QVERIFY(writeFile(archive, plainTarAnnouncing(entries, QStringLiteral("Tavrinel/big"), announced)));
        ArchiveExtractor::Limits limits;
        limits.maxTotalBytes = 4096;
        QString error;
        if (fits) {
            QVERIFY2(ArchiveExtractor::extract(archive, staging, QStringLiteral("Tavrinel"), limits, {}, &error),
                     qPrintable(error));
            QCOMPARE(QFileInfo(staging + QStringLiteral("/Tavrinel/big")).size(), announced);
            return;
        }
        QVERIFY(!ArchiveExtractor::extract(archive, staging, QStringLiteral("Tavrinel"), limits, {}, &error));
        QVERIFY2(error.contains(QStringLiteral("size")), qPrintable(error));
        QCOMPARE(tree(staging), QStringList({QStringLiteral("Tavrinel"), QStringLiteral("Tavrinel/small")}));
    }

    void goodArchiveKeepsLinksInsideAndMasksModes()
    {
        QTemporaryDir dir;
        const QString staging = dir.filePath(QStringLiteral("staging"));
        QVERIFY(QDir().mkpath(staging));
        const QList<Entry> entries{
            {Entry::Dir, "./Tavrinel/", {}, {}, 0777},
            {Entry::File, "Tavrinel/bin/tavrinel", "#!/bin/sh\n", {}, 0777},
            {Entry::File, "Tavrinel/Info.plist", infoPlist("2.0.0", {}), {}, 0666},
            {Entry::File, "./Tavrinel/Resources/a.txt", "a", {}, 0600},
            {Entry::Symlink, "Tavrinel/Resources/alias", {}, "../bin/tavrinel", 0777},
        };
        const QString archive = dir.filePath(QStringLiteral("a.tar.gz"));
        QVERIFY(writeFile(archive, tarOf(entries)));
        QList<double> progress;
        QString error;
        QVERIFY2(ArchiveExtractor::extract(archive, staging, QStringLiteral("Tavrinel"), {},
                                           [&](double f) { progress.append(f); }, &error),
                 qPrintable(error));
        const QString root = staging + QStringLiteral("/Tavrinel");
        QCOMPARE(modeOf(root), 0755);
        QCOMPARE(modeOf(root + QStringLiteral("/bin/tavrinel")), 0755);
        QCOMPARE(modeOf(root + QStringLiteral("/Info.plist")), 0644);
        QCOMPARE(modeOf(root + QStringLiteral("/Resources/a.txt")), 0600);
        QCOMPARE(QFileInfo(root + QStringLiteral("/Resources/alias")).canonicalFilePath(),
                 QFileInfo(root + QStringLiteral("/bin/tavrinel")).canonicalFilePath());
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));

        QVERIFY2(StagedBundle::validate(root, QStringLiteral("com.tavrinel.app"), QStringLiteral("2.0.0"), &error),
                 qPrintable(error));
        QVERIFY(!StagedBundle::validate(root, QStringLiteral("com.other.app"), QStringLiteral("2.0.0"), &error));
        QVERIFY(error.contains(QStringLiteral("identifier")));
        QVERIFY(!StagedBundle::validate(root, QStringLiteral("com.tavrinel.app"), QStringLiteral("2.0.1"), &error));
        QVERIFY(error.contains(QStringLiteral("version")));
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/bin/tavrinel"), QFile::ReadOwner));
        QVERIFY(!StagedBundle::validate(root, QStringLiteral("com.tavrinel.app"), QStringLiteral("2.0.0"), &error));
        QVERIFY(error.contains(QStringLiteral("executable")));
    }

    // A link whose own text stays inside but that resolves through another
    // link to the outside is caught once the folder is on disk.
    void linkThroughLinkIsCaughtByTheCheck()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("staging/Tavrinel"));
        QVERIFY(makeBundle(dir.filePath(QStringLiteral("staging")), QStringLiteral("Tavrinel"), QStringLiteral("2.0.0"), {}));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/a/b")));
        QVERIFY(QFile::link(QStringLiteral("a/b"), root + QStringLiteral("/deep")));
        QVERIFY(QFile::link(QStringLiteral("deep/../../.."), root + QStringLiteral("/escape")));
        QString error;
        QVERIFY(!StagedBundle::validate(root, QStringLiteral("com.tavrinel.app"), QStringLiteral("2.0.0"), &error));
        QVERIFY2(error.contains(QStringLiteral("link")), qPrintable(error));
    }

    // Links are checked before anything is read, and as the folder will sit
    // after the swap; Info.plist is read only as the regular file it must be
    // (a fifo would block, a device never end).
    void stagedFolderIsCheckedBeforeAnythingIsRead_data()
    {
        QTest::addColumn<QString>("plistLink");
        QTest::addColumn<QString>("otherLink");
        QTest::addColumn<bool>("plistFifo");
        QTest::addColumn<QString>("reason");
        QTest::newRow("link out and back in through a link to the folder")
            << QString() << "b/b/../../staging/Tavrinel/Info.plist" << false << "link";
        QTest::newRow("Info.plist a link out to a fifo") << "b/b/../../pipe" << QString() << false << "link";
        QTest::newRow("Info.plist a link inside") << "Resources/real.plist" << QString() << false << "regular";
        QTest::newRow("Info.plist a fifo") << QString() << QString() << true << "regular";
    }
    void stagedFolderIsCheckedBeforeAnythingIsRead()
    {
        QFETCH(QString, plistLink);
        QFETCH(QString, otherLink);
        QFETCH(bool, plistFifo);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("staging/Tavrinel"));
        QVERIFY(makeBundle(dir.filePath(QStringLiteral("staging")), QStringLiteral("Tavrinel"), QStringLiteral("2.0.0"), {}));
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600) == 0);
        QVERIFY(QFile::link(QStringLiteral("."), root + QStringLiteral("/b")));
        const QString plist = root + QStringLiteral("/Info.plist");
        if (!plistLink.isEmpty() || plistFifo) {
            QVERIFY(QFile::rename(plist, root + QStringLiteral("/Resources/real.plist")));
            QVERIFY(plistFifo ? ::mkfifo(QFile::encodeName(plist).constData(), 0600) == 0 : QFile::link(plistLink, plist));
        }
        if (!otherLink.isEmpty())
            QVERIFY(QFile::link(otherLink, root + QStringLiteral("/x")));
        QString error;
        QVERIFY(!StagedBundle::validate(root, QStringLiteral("com.tavrinel.app"), QStringLiteral("2.0.0"), &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // The swap ends (as a killed helper would) after each of its steps; the
    // next start's repair always leaves a whole version: the old one, or the
    // new one once it had confirmed its start.
    void interruptedSwapIsRepairedAtEveryStep()
    {
        const int steps = 1 + 5 + 1 + 1; // journal, five entries, swapped, confirmed
        for (int stopAt = 0; stopAt <= steps; ++stopAt) {
            QTemporaryDir dir;
            const QString bundle = dir.filePath(QStringLiteral("Tavrinel"));
            QVERIFY(makeBundle(dir.path(), QStringLiteral("Tavrinel"), QStringLiteral("1.0.0"), {}, "v1"));
            QVERIFY(writeFile(bundle + QStringLiteral("/legacy.txt"), "old only"));
            QVERIFY(makeBundle(BundleSwap::stagingDir(bundle), QStringLiteral("Tavrinel"), QStringLiteral("2.0.0"), {}, "v2"));
            QVERIFY(writeFile(BundleSwap::stagedRoot(bundle) + QStringLiteral("/extra/new.txt"), "new only"));
            QVERIFY(writeFile(BundleSwap::stagedRoot(bundle) + QStringLiteral("/bin/tavrinel"), "#!/bin/sh\n# v2\n"));
            const QByteArray v1Program = read(bundle + QStringLiteral("/bin/tavrinel"));

            const pid_t child = ::fork();
            if (child == 0) {
                BundleSwap swap(bundle);
                swap.setStepHook([stopAt](int step) { if (step == stopAt) ::_exit(0); });
                QString e;
                if (!swap.lock(0, &e) || (stopAt == 0 ? false : !swap.swapIn(&e)))
                    ::_exit(1);
                if (stopAt == 0)
                    ::_exit(0);
                swap.markConfirmed(&e);
                ::_exit(2); // not reached: the last step ends the child
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);

            bool binaryChanged = false;
            QString error;
            const BundleSwap::Recovery r = BundleSwap::recover(bundle, &binaryChanged, &error);
            const bool confirmed = stopAt == steps;
            QCOMPARE(r, stopAt == 0 ? BundleSwap::Recovery::Nothing
                        : confirmed ? BundleSwap::Recovery::Committed
                                    : BundleSwap::Recovery::RolledBack);
            const QString version = confirmed ? QStringLiteral("2.0.0") : QStringLiteral("1.0.0");
            QVERIFY2(read(bundle + QStringLiteral("/Info.plist")).contains(version.toUtf8()), qPrintable(QString::number(stopAt)));
            QCOMPARE(read(bundle + QStringLiteral("/Resources/marker.txt")), confirmed ? QByteArray("v2") : QByteArray("v1"));
            QCOMPARE(QFileInfo::exists(bundle + QStringLiteral("/legacy.txt")), !confirmed);
            QCOMPARE(QFileInfo::exists(bundle + QStringLiteral("/extra/new.txt")), confirmed);
            QCOMPARE(read(bundle + QStringLiteral("/bin/tavrinel")) == v1Program, !confirmed);
            QVERIFY(!QFileInfo::exists(BundleSwap::workDir(bundle)));
            // The program file differs from what ran only where bin/ had been swapped.
            QCOMPARE(binaryChanged, stopAt >= 6 && !confirmed);
        }
    }

    void lockedWorkFolderIsLeftToItsHelper()
    {
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("Tavrinel"));
        QVERIFY(makeBundle(dir.path(), QStringLiteral("Tavrinel"), QStringLiteral("1.0.0"), {}));
        QVERIFY(makeBundle(BundleSwap::stagingDir(bundle), QStringLiteral("Tavrinel"), QStringLiteral("2.0.0"), {}));
        BundleSwap helper(bundle);
        QString error;
        QVERIFY(helper.lock(0, &error));
        bool changed = false;
        QCOMPARE(BundleSwap::recover(bundle, &changed, &error), BundleSwap::Recovery::Busy);
        QVERIFY(QFileInfo::exists(BundleSwap::stagedRoot(bundle)));
    }

    // Only another process's lock is an install at work: a work folder whose
    // lock cannot be opened at all (another user's, here a folder in its
    // place) is a failed repair that names the folder.
    void unopenableLockIsAFailureNotAHelperAtWork()
    {
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("Tavrinel"));
        QVERIFY(makeBundle(dir.path(), QStringLiteral("Tavrinel"), QStringLiteral("1.0.0"), {}));
        QVERIFY(QDir().mkpath(BundleSwap::workDir(bundle) + QStringLiteral("/lock")));
        LogCapture log;
        bool changed = false;
        QString error;
        QCOMPARE(BundleSwap::recover(bundle, &changed, &error), BundleSwap::Recovery::Failed);
        QVERIFY2(error.contains(BundleSwap::workDir(bundle)), qPrintable(error));
        QVERIFY(log.contains(BundleSwap::workDir(bundle)));
        QVERIFY(!changed);
    }

    // An entry's name is the archive's text: logged, it never starts a line.
    void swappedEntryNameCannotForgeALogLine()
    {
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("Tavrinel"));
        QVERIFY(makeBundle(dir.path(), QStringLiteral("Tavrinel"), QStringLiteral("1.0.0"), {}));
        QVERIFY(makeBundle(BundleSwap::stagingDir(bundle), QStringLiteral("Tavrinel"), QStringLiteral("2.0.0"), {}));
        const QString forged = QStringLiteral("x\n2026-01-01T00:00:00.000Z [info] UpdateHelper: new version confirmed pid= 4242\r");
        QVERIFY(writeFile(BundleSwap::stagedRoot(bundle) + QLatin1Char('/') + forged, "x"));
        LogCapture log;
        BundleSwap swap(bundle);
        QString error;
        QVERIFY(swap.lock(0, &error));
        QVERIFY2(swap.swapIn(&error), qPrintable(error));
        const QStringList swapped = log.lines().filter(QStringLiteral("BundleSwap: swapped"));
        QVERIFY(!swapped.filter(QStringLiteral("new version confirmed")).isEmpty());
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestUpdateArchive)
#include "test_update_archive.moc"
