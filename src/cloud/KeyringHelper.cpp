/*
 * Runs the keyring helper as a child process whose standard input and output are one end of a Unix
 * socket pair, and keeps it alive between calls. call encodes a request with KeyringWire and gets
 * a helper from running, which starts one when needed. exchange sends the request and reads back
 * exactly one answer, after which call marks the helper idle or failed. Each helper's Process
 * record is shared with a detached endWhenIdle thread, which ends it after a quiet spell or at
 * once after a failure. m_callMutex keeps calls one at a time, and m_mutex guards the program path
 * and time limit.
 */
#include "cloud/KeyringHelper.h"

#include "cloud/keyring/KeyringWire.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <thread>

#include <cerrno>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using Clock = std::chrono::steady_clock;

// Shared by the calling side and the idle thread. Every field is read and written under mutex, and
// changed is signalled whenever busy, failed or idleUntil change. busy starts true so the thread
// cannot end a helper before its first call. answered decides whether a failed call may retry, and
// closed stops running from handing the helper out again.
struct KeyringHelper::Process
{
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;
    int fd = -1;
    bool busy = true;
    bool failed = false;
    bool closed = false;
    int answered = 0;
    Clock::time_point idleUntil;
};

namespace {

constexpr char kFileName[] = "tavrinel-keyring";
constexpr int kEndWaitMs = 5000;

// Never negative: a passed deadline gives 0, so poll returns at once instead of blocking as it
// would for -1.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Reaps the helper, killing it when it has not ended by the deadline.
void reap(pid_t pid, Clock::time_point deadline)
{
    // Example: with a 5000 ms deadline the child is checked every 10 ms and, if still running
    // afterwards, killed and waited for. A deadline of now gives one check before the kill. Any
    // waitpid error other than EINTR ends the wait, since there is then no child to reap.
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (r == 0 && Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Runs beside each helper: once it has been idle long enough, closes its
// input so that it ends; a helper whose exchange failed is killed at once.
void endWhenIdle(std::shared_ptr<KeyringHelper::Process> p)
{
    std::unique_lock lock(p->mutex);
    // Sleeps while a call is in progress, then until idleUntil. Each answered call moves idleUntil
    // forward and wakes this loop, so the helper lives kIdleMs past its latest answer.
    while (!p->failed && (p->busy || Clock::now() < p->idleUntil)) {
        if (p->busy)
            p->changed.wait(lock);
        else
            p->changed.wait_until(lock, p->idleUntil);
    }
    // Set under the lock before anything is closed, so running starts a new helper rather than
    // reusing this one.
    p->closed = true;
    const bool failed = p->failed;
    lock.unlock();

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(failed ? 0 : kEndWaitMs);
    if (!failed) {
        ::shutdown(p->fd, SHUT_WR);
        // Its end of the socket closes when it ends.
        char sink[256];
        // Drains whatever the helper still writes, discarding it, until the helper closes its end
        // (recv gives 0) or the deadline passes.
        for (;;) {
            pollfd pfd{p->fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, remainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || ::recv(p->fd, sink, sizeof sink, MSG_DONTWAIT) <= 0)
                break;
        }
    }
    // The descriptor is closed only here, after the child is reaped. No call can still be using
    // it, since this point is reached only with busy false or failed set.
    reap(p->pid, deadline);
    ::close(p->fd);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

KeyringHelper& KeyringHelper::instance()
{
    // Never destroyed: a helper may still be ending while the program exits.
    static KeyringHelper* helper = new KeyringHelper;
    return *helper;
}

void KeyringHelper::setProgram(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_program = path;
}

// An explicit path wins. Otherwise the helper is looked for in the lib folder beside the
// application's folder: an application in <prefix>/bin gives <prefix>/lib/<helper file>. With
// neither a path nor an application object the result is empty, and running fails.
QString KeyringHelper::program() const
{
    std::lock_guard lock(m_mutex);
    if (!m_program.isEmpty() || !QCoreApplication::instance())
        return m_program;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/")
                           + QLatin1String(kFileName));
}

void KeyringHelper::setLimitMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_limitMs = ms;
}

// Called only from call under m_callMutex, which is what guards m_process.
std::shared_ptr<KeyringHelper::Process> KeyringHelper::running(QString* failure)
{
    if (m_process) {
        std::lock_guard lock(m_process->mutex);
        // busy is set in the same locked step as the check, so endWhenIdle cannot close this
        // helper between the check and its use.
        if (!m_process->closed && !m_process->failed) {
            m_process->busy = true;
            return m_process;
        }
    }
    m_process.reset();

    const QString path = program();
    if (path.isEmpty()) {
        *failure = QStringLiteral("no application folder to start %1 from").arg(QLatin1String(kFileName));
        return nullptr;
    }
    int pair[2];
    // CLOEXEC keeps both ends out of any other child; the dup2 actions below give the helper
    // copies without that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *failure = QStringLiteral("no socket for %1: %2").arg(path, errnoText(errno));
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    // The child closes every descriptor above stderr, so it keeps only stdin, stdout (both the
    // socket end) and stderr.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The helper starts with no blocked signals and every signal at its default, whatever this
    // process has masked or ignored.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    QByteArray file = QFile::encodeName(path);
    char* argv[] = {file.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, file.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        *failure = QStringLiteral("cannot start %1: %2").arg(path, errnoText(spawned));
        return nullptr;
    }
    auto process = std::make_shared<Process>();
    process->pid = pid;
    process->fd = pair[0];
    std::thread(endWhenIdle, process).detach();
    m_process = process;
    return process;
}

KeyringHelper::Answer KeyringHelper::call(const QByteArray& operation, const QByteArray& account,
                                          const QByteArray& value)
{
    // Encoded once, before the lock, and resent unchanged on a retry.
    const std::string request = KeyringWire::encode(
        {operation.toStdString(), account.toStdString(), std::string(value.constData(), std::size_t(value.size()))});
    std::lock_guard calls(m_callMutex);
    Answer answer;
    // A helper kept from earlier calls may have ended since; one fresh start then.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::shared_ptr<Process> process = running(&answer.failure);
        if (!process)
            return answer;
        bool lostBeforeAnswer = false;
        answer = exchange(process, request, &lostBeforeAnswer);
        std::lock_guard lock(process->mutex);
        process->busy = false;
        // reused: this helper had answered an earlier call, so it was one kept from before.
        const bool reused = process->answered > 0;
        if (answer.answered) {
            ++process->answered;
            process->idleUntil = Clock::now() + std::chrono::milliseconds(kIdleMs);
        } else {
            // A failed helper is never handed out again, and its thread kills it at once.
            process->failed = true;
        }
        process->changed.notify_all();
        // A retry happens only when a reused helper ended before sending anything. Example: an
        // idle helper has exited, the send gets EPIPE, the helper is marked failed, and the second
        // pass starts a new one. A fresh helper's failure, a timeout or a broken answer is
        // returned as is.
        if (answer.answered || !reused || !lostBeforeAnswer)
            return answer;
    }
    return answer;
}

KeyringHelper::Answer KeyringHelper::exchange(const std::shared_ptr<Process>& process, const std::string& request,
                                              bool* lostBeforeAnswer)
{
    // The limit is copied under m_mutex and covers the whole send and receive of this one attempt.
    int limitMs;
    {
        std::lock_guard lock(m_mutex);
        limitMs = m_limitMs;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    Answer answer;
    // True when the descriptor is ready. On timeout or poll error it sets the failure text, and
    // the caller returns the unanswered answer.
    const auto wait = [&](short events) {
        for (;;) {
            pollfd pfd{process->fd, events, 0};
            const int ready = ::poll(&pfd, 1, remainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                answer.failure = QStringLiteral("no answer within %1 ms").arg(limitMs);
            else if (ready < 0)
                answer.failure = errnoText(errno);
            return ready > 0;
        }
    };
    // A helper that went away resets the connection or closes it.
    const auto ended = [&](int error, bool midAnswer) {
        // EPIPE, ECONNRESET and 0 (end of file) mean the helper went away. Only going away before
        // any byte of the answer sets lostBeforeAnswer.
        if (error && error != EPIPE && error != ECONNRESET) {
            answer.failure = QStringLiteral("the helper's pipe failed: %1").arg(errnoText(error));
        } else if (midAnswer) {
            answer.failure = QStringLiteral("the helper ended in the middle of its answer");
        } else {
            *lostBeforeAnswer = true;
            answer.failure = QStringLiteral("the helper ended without an answer");
        }
        return answer;
    };

    std::size_t sent = 0;
    while (sent < request.size()) {
        if (!wait(POLLOUT))
            return answer;
        // MSG_NOSIGNAL keeps a closed helper from raising SIGPIPE in this process. EAGAIN only
        // means the socket is full, and the loop polls again.
        const ssize_t n = ::send(process->fd, request.data() + sent, request.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return ended(errno, false);
        sent += std::size_t(n);
    }

    std::string buffer;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        std::vector<std::string> fields;
        std::size_t used = 0;
        // Decoded before every read, so an answer arriving in pieces is tried after each piece; on
        // the first pass the buffer is empty.
        const KeyringWire::Decoded decoded = KeyringWire::decode(buffer, &fields, &used);
        // Accepted only as one complete message of exactly kAnswerFields fields, with no bytes
        // after it and a numeric status. Any other complete message falls to the unreadable case
        // below.
        if (decoded == KeyringWire::Decoded::Complete && fields.size() == KeyringWire::kAnswerFields
            && used == buffer.size()) {
            bool numeric = false;
            answer.status = QByteArray::fromStdString(fields[0]).toInt(&numeric);
            if (numeric) {
                answer.answered = true;
                answer.text = QString::fromStdString(fields[1]);
                answer.flag = fields[2] == "1";
                answer.value = QByteArray(fields[3].data(), qsizetype(fields[3].size()));
                return answer;
            }
        }
        // Only Incomplete can still become valid by reading more.
        if (decoded != KeyringWire::Decoded::Incomplete) {
            answer.failure = QStringLiteral("the helper's answer is unreadable");
            return answer;
        }
        if (!wait(POLLIN))
            return answer;
        const ssize_t n = ::recv(process->fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A read of 0 is end of file; whether bytes were already buffered tells an answer cut
        // short from no answer at all.
        if (n <= 0)
            return ended(n < 0 ? errno : 0, !buffer.empty());
        buffer.append(chunk.data(), std::size_t(n));
    }
}
