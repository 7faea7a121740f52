// tavrinel-update-helper: started detached by the program that downloaded an
// update. Waits for that program to exit, swaps the staged application folder
// in under a journal, starts the new version and waits for it to confirm its
// start-up; when it exits first or stays silent, puts the old version back and
// starts that one instead.

#include "core/Logger.h"
#include "platform/linux/ProcessExit.h"
#include "update/engine/BundleSwap.h"
#include "update/engine/UpdateRelaunch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// These are the defaults for --exit-wait-ms and --confirm-wait-ms; kTermWaitMs is how long stop
// gives a silent new version after SIGTERM before it sends SIGKILL.
constexpr int kExitWaitMs = 60000;
constexpr int kConfirmWaitMs = 60000;
constexpr int kTermWaitMs = 5000;

// Installed as Qt's message handler, so each qInfo or qWarning becomes one timestamped UTC line on
// stderr, which startHelper points at the log file.
void logLine(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Outside texts come quoted (Logger::loggableText); a line break that
    // slipped through still never starts a line of its own.
    QByteArray text = message.toUtf8();
    // Escaping CR and LF keeps one message from producing further log lines.
    text.replace('\n', "\\n").replace('\r', "\\r");
    // Critical messages are tagged as warnings too; debug, info and fatal messages come out as
    // info.
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' '
        + (type == QtWarningMsg || type == QtCriticalMsg ? "[warning] " : "[info] ") + text + '\n';
    if (::write(STDERR_FILENO, line.constData(), size_t(line.size())) < 0) {
        // Nowhere else to report it.
    }
}

// Starts the program; with a confirmation socket, the child gets its end.
pid_t launch(const QString& bundle, int childEnd)
{
    const QByteArray program = QFile::encodeName(bundle + QStringLiteral("/bin/tavrinel"));
    const QByteArray fdText = QByteArray::number(childEnd);
    // fork gives the caller the child's pid, or -1 on failure; everything below runs only in the
    // child.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::setsid();
    // Both socket ends were created close-on-exec; clearing the flag lets only this end survive
    // execv, and its number goes into the variable the new version reads.
    if (childEnd >= 0) {
        ::fcntl(childEnd, F_SETFD, 0);
        ::setenv(UpdateRelaunch::kConfirmFdEnv, fdText.constData(), 1);
    } else {
        ::unsetenv(UpdateRelaunch::kConfirmFdEnv);
    }
    // The program gets only its own path as argv. _exit with 127 ends a child whose exec failed,
    // without running the parent's cleanup.
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    ::execv(program.constData(), argv);
    ::_exit(127);
}

// The old version again, on its own; nothing waits for it.
void restoreAndStartOld(BundleSwap& swap, const QString& bundle)
{
    // A failed rollback is only logged; the old version is started anyway, and its own start-up
    // repairs the folder.
    QString error;
    if (!swap.rollback(&error))
        qWarning().noquote() << "UpdateHelper: rollback failed error=" << Logger::loggableText(error)
                            << "; the next start repairs";
    const pid_t pid = launch(bundle, -1);
    qInfo() << "UpdateHelper: old version started pid=" << pid;
}

enum class Outcome { Confirmed, Exited, Silent };

// Polls in 100 ms steps until the deadline and looks after each step for an exited child; received
// bytes accumulate, because "started\n" may arrive in pieces.
Outcome awaitConfirmation(pid_t child, int socket, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray got;
    while (!deadline.hasExpired()) {
        pollfd p{socket, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r > 0) {
            char buffer[64];
            const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
            if (n > 0) {
                got.append(buffer, n);
                if (got.contains("started\n"))
                    return Outcome::Confirmed;
            } else if (n == 0) {
                // Its end closed without a word: it exited (or dropped it).
                int status = 0;
                ::usleep(100000);
                // EOF can come a moment before the exit can be reaped; after a 100 ms pause, a
                // reaped child counts as Exited and one still running counts as Silent.
                return ::waitpid(child, &status, WNOHANG) == child ? Outcome::Exited : Outcome::Silent;
            }
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return Outcome::Exited;
    }
    return Outcome::Silent;
}

// Sends SIGTERM and polls every 20 ms for up to kTermWaitMs; a child still running after that is
// killed and reaped with a blocking wait.
void stop(pid_t child)
{
    ::kill(child, SIGTERM);
    QDeadlineTimer deadline(kTermWaitMs);
    int status = 0;
    while (!deadline.hasExpired()) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return;
        ::usleep(20000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
}

int value(const QStringList& args, const QString& name, int fallback)
{
    const qsizetype i = args.indexOf(name);
    bool ok = false;
    // A missing flag, a flag given last or a value that is not a number gives the fallback; for
    // example, "--confirm-wait-ms x" yields kConfirmWaitMs.
    const int v = i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt(&ok) : 0;
    return ok ? v : fallback;
}

} // namespace

// Exit codes: 0 when confirmed, 64 for a usage error, 1 when the lock is not taken, 2 when the old
// program did not exit, 3 when the swap failed, 4 when there is no socket or no launch, and 5 when
// the old version was restored.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(logLine);
    ::signal(SIGPIPE, SIG_IGN);
    const QStringList args = app.arguments();
    const qsizetype b = args.indexOf(QStringLiteral("--bundle"));
    const QString bundle = b >= 0 && b + 1 < args.size() ? args.at(b + 1) : QString();
    const qint64 oldPid = value(args, QStringLiteral("--pid"), 0);
    if (bundle.isEmpty() || oldPid <= 0) {
        qWarning() << "UpdateHelper: usage: tavrinel-update-helper --bundle <folder> --pid <pid>";
        return 64;
    }
    const int exitWaitMs = value(args, QStringLiteral("--exit-wait-ms"), kExitWaitMs);
    const int confirmWaitMs = value(args, QStringLiteral("--confirm-wait-ms"), kConfirmWaitMs);
    qInfo().noquote() << "UpdateHelper: start bundle=" << Logger::loggableText(bundle) << " oldPid=" << oldPid;

    BundleSwap swap(bundle);
    QString error;
    // If the work folder cannot be locked within 10000 ms, nothing is touched.
    if (!swap.lock(10000, &error)) {
        qWarning().noquote() << "UpdateHelper: cannot take the work folder error=" << Logger::loggableText(error);
        return 1;
    }
    // Nothing may be swapped while the old program still runs.
    if (!ProcessExit::waitFor(oldPid, exitWaitMs)) {
        qWarning() << "UpdateHelper: the old version did not exit, install dropped";
        swap.commit(&error); // nothing swapped yet: only the staging goes
        return 2;
    }
    qInfo() << "UpdateHelper: old version exited";
    // From here on the folder may have changed, so every failure path restores the old version and
    // starts it.
    if (!swap.swapIn(&error)) {
        qWarning().noquote() << "UpdateHelper: swap failed error=" << Logger::loggableText(error);
        restoreAndStartOld(swap, bundle);
        return 3;
    }

    int ends[2] = {-1, -1};
    // The parent closes its copy of the child's end right after the launch, so EOF on ends[0]
    // means the new version's copy is gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        qWarning() << "UpdateHelper: no confirmation socket errno=" << errno;
        restoreAndStartOld(swap, bundle);
        return 4;
    }
    const pid_t child = launch(bundle, ends[1]);
    ::close(ends[1]);
    if (child < 0) {
        qWarning() << "UpdateHelper: cannot start the new version errno=" << errno;
        restoreAndStartOld(swap, bundle);
        return 4;
    }
    qInfo() << "UpdateHelper: new version started pid=" << child;
    const Outcome outcome = awaitConfirmation(child, ends[0], confirmWaitMs);
    ::close(ends[0]);
    // Only an explicit confirmation commits; a cleanup error after it is logged, but the exit code
    // stays 0.
    if (outcome == Outcome::Confirmed) {
        if (!swap.markConfirmed(&error) || !swap.commit(&error))
            qWarning().noquote() << "UpdateHelper: cleanup after the install error=" << Logger::loggableText(error);
        qInfo() << "UpdateHelper: new version confirmed pid=" << child;
        return 0;
    }
    qWarning() << "UpdateHelper: new version" << (outcome == Outcome::Exited ? "exited first" : "did not confirm")
               << "pid=" << child << ", rolling back";
    // A silent child is terminated and reaped before the old version is put back; an exited one
    // needs nothing.
    if (outcome == Outcome::Silent)
        stop(child);
    restoreAndStartOld(swap, bundle);
    return 5;
}
