#pragma once

// A small file system of the test's own, filled to the last byte (or to the
// last few), for rows that check what a write leaves behind on a full disk;
// or one that tells no size at all (as ramfs and a tmpfs without a limit do),
// for rows that check such a disk is not taken for a full one.
// The row runs again in a child process with a private mount namespace in
// which a tmpfs is mounted (256 KiB, or no limit); the namespace, and the
// mount with it, end with the child. Outside, the row only waits for the
// child's verdict.
//
//     if (FullDisk::folder().isEmpty()) {
//         FullDisk::runRowInside();
//         return;
//     }
//     ... write the earlier file under FullDisk::folder(), FullDisk::fill(), ...

#include "support/TimeLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace FullDisk {

constexpr const char* kFolderVariable = "TAV_FULL_DISK";
constexpr int kNoNamespaceExit = 77;
constexpr qint64 kBlock = 4096;

// In the child: the small file system; empty everywhere else.
inline QString folder()
{
    return qEnvironmentVariable(kFolderVariable);
}

enum class Kind { Small, NoSize };

inline qint64 freeBytes()
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder()).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// Whether the file system reports no blocks in all and none free.
inline bool reportsNoSize()
{
    struct statvfs fs {};
    return ::statvfs(QFile::encodeName(folder()).constData(), &fs) == 0 && fs.f_blocks == 0 && fs.f_bavail == 0;
}

// Fills the small file system until `leaveBytes` (whole blocks) are free;
// false when that could not be done.
inline bool fill(qint64 leaveBytes = 0)
{
    const QByteArray path = QFile::encodeName(folder() + QStringLiteral("/fill"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray zeros(int(kBlock), '\0');
    while (::write(fd, zeros.constData(), size_t(zeros.size())) > 0) {
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const qint64 leave = (leaveBytes + kBlock - 1) / kBlock * kBlock;
    const bool cut = leave == 0 || (size >= leave && ::ftruncate(fd, size - leave) == 0);
    ::close(fd);
    return cut && freeBytes() == leave;
}

// Runs the current test function and data row again inside a child whose
// folder() is the small file system, XDG_CONFIG_HOME and XDG_DATA_HOME in
// it, and takes its verdict. Skips where no private namespace can be made.
inline void runRowInside(Kind kind = Kind::Small)
{
    if (::geteuid() != 0)
        QSKIP("a private mount namespace needs root");
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    const QString dir = mountPoint.path();

    QString row = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag() && *QTest::currentDataTag())
        row += QLatin1Char(':') + QString::fromLocal8Bit(QTest::currentDataTag());
    QProcess inside;
    inside.setProgram(QCoreApplication::applicationFilePath());
    inside.setArguments({row});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFolderVariable), dir);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
    inside.setProcessEnvironment(environment);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    const QByteArray target = QFile::encodeName(dir);
    const char* options = kind == Kind::Small ? "size=256k,mode=0700" : "size=0,mode=0700";
    inside.setChildProcessModifier([target, options] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
            ::_exit(kNoNamespaceExit);
    });
    inside.start();
    if (!inside.waitForFinished(hangLimitMs(120000))) {
        inside.kill();
        inside.waitForFinished(10000);
        QFAIL("the row on the small file system did not end within two minutes");
    }
    const QByteArray output = inside.readAll();
    if (inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == kNoNamespaceExit)
        QSKIP("no private mount namespace with a tmpfs could be made");
    // The child's verdict, without its log (too long for a test message).
    QByteArray verdict;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("FAIL!") || line.trimmed().startsWith("Actual") || line.trimmed().startsWith("Expected")
            || line.trimmed().startsWith("Loc:"))
            verdict += line + '\n';
    }
    if (verdict.isEmpty())
        verdict = output.right(800);
    QVERIFY2(inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0, verdict.constData());
    // A row that skipped inside skips here too.
    const qsizetype skip = output.indexOf("\nSKIP ");
    if (skip >= 0)
        QSKIP(output.mid(skip + 1).constData());
}

} // namespace FullDisk
