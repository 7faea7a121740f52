/*
 * Carries out the process side of an update. The running program starts a detached helper with the
 * bundle and its own pid, and can end that helper again with SIGTERM. A program started by the
 * helper reports back over an inherited socket whose number comes from the environment.
 * prepareConfirmation must run before any child process is started, and confirmStarted removes the
 * variable after reading it, so only its first call sends. repairInterruptedInstall runs
 * BundleSwap::recover and re-executes the program file when recovery changed it.
 */
#include "update/engine/UpdateRelaunch.h"

#include "core/Logger.h"
#include "update/engine/BundleSwap.h"

#include <QDebug>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Only a number above 2 counts, so a missing, unparsable or standard-stream value yields -1, and
// stdin, stdout and stderr are never sent to or closed.
int confirmFd()
{
    bool ok = false;
    const int fd = qEnvironmentVariable(UpdateRelaunch::kConfirmFdEnv).toInt(&ok);
    return ok && fd > 2 ? fd : -1;
}

} // namespace

namespace UpdateRelaunch {

QString helperPath(const QString& bundle)
{
    return bundle + QStringLiteral("/bin/tavrinel-update-helper");
}

bool startHelper(const QString& bundle, qint64 oldPid, const QString& logFile, qint64* helperPid, QString* error)
{
    QProcess process;
    process.setProgram(helperPath(bundle));
    process.setArguments({QStringLiteral("--bundle"), bundle, QStringLiteral("--pid"), QString::number(oldPid)});
    process.setStandardInputFile(QProcess::nullDevice());
    // An empty logFile sends both output streams to the null device; otherwise they are appended,
    // so earlier helper runs stay in the log.
    process.setStandardOutputFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile, QIODevice::Append);
    process.setStandardErrorFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile, QIODevice::Append);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The helper must not inherit a confirmation socket number that this process may itself have
    // been given; the helper sets the variable only for the version it launches.
    env.remove(QString::fromLatin1(kConfirmFdEnv));
    process.setProcessEnvironment(env);
    qint64 pid = 0;
    // The helper runs on its own after this QProcess is destroyed on return; pid receives its
    // process id.
    if (!process.startDetached(&pid)) {
        if (error)
            *error = process.errorString();
        return false;
    }
    qInfo() << "UpdateRelaunch: helper started pid=" << pid << " waits for pid=" << oldPid;
    if (helperPid)
        *helperPid = pid;
    return true;
}

void stopHelper(qint64 helperPid)
{
    if (helperPid <= 0)
        return;
    // Only SIGTERM is sent and nothing waits for it; sent tells whether kill accepted the signal,
    // not whether the helper ended.
    const bool sent = ::kill(pid_t(helperPid), SIGTERM) == 0;
    qInfo() << "UpdateRelaunch: helper stopped pid=" << helperPid << " sent=" << sent;
}

void prepareConfirmation()
{
    const int fd = confirmFd();
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void confirmStarted()
{
    const int fd = confirmFd();
    if (fd < 0)
        return;
    // The variable is unset before sending, so a later call, or a child started afterwards, finds
    // no socket number.
    qunsetenv(kConfirmFdEnv);
    static const char message[] = "started\n";
    // MSG_NOSIGNAL keeps a helper that already closed its end from raising SIGPIPE here; the send
    // counts only when all eight bytes of the text, without the terminating zero, go out in one
    // call.
    const bool sent = ::send(fd, message, sizeof(message) - 1, MSG_NOSIGNAL) == ssize_t(sizeof(message) - 1);
    ::close(fd);
    qInfo() << "UpdateRelaunch: confirmed start-up to the install helper sent=" << sent;
}

void repairInterruptedInstall(const QString& bundle, char** argv)
{
    if (bundle.isEmpty())
        return;
    bool binaryChanged = false;
    QString error;
    // binaryChanged tells whether the program file under bin differs after recovery; only
    // RolledBack and Committed go on to look at it.
    const BundleSwap::Recovery r = BundleSwap::recover(bundle, &binaryChanged, &error);
    switch (r) {
    case BundleSwap::Recovery::Nothing:
        return;
    case BundleSwap::Recovery::Busy:
        qInfo() << "UpdateRelaunch: an install helper is at work, leave its folder";
        return;
    case BundleSwap::Recovery::Failed:
        qWarning().noquote() << "UpdateRelaunch: interrupted install not repaired error=" << Logger::loggableText(error);
        return;
    case BundleSwap::Recovery::RolledBack:
        qWarning() << "UpdateRelaunch: interrupted install rolled back binaryChanged=" << binaryChanged;
        break;
    case BundleSwap::Recovery::Committed:
        qInfo() << "UpdateRelaunch: confirmed install finished binaryChanged=" << binaryChanged;
        break;
    }
    // When the program file changed, this running image is stale, so execv replaces it with the
    // same argv; execv returns only on failure, and start-up then continues in this process.
    if (!binaryChanged)
        return;
    const QByteArray program = QFile::encodeName(bundle + QStringLiteral("/bin/tavrinel"));
    ::execv(program.constData(), argv);
    qWarning() << "UpdateRelaunch: restart after repair failed errno=" << errno;
}

} // namespace UpdateRelaunch
