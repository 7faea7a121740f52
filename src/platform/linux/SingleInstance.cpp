/*
 * Keeps one running instance per user. claim takes an exclusive flock on a lock file in a private
 * runtime folder; the holder (Primary) calls listen to bind a Unix socket beside it, and a later
 * start gets Secondary and uses the static send to pass its bytes and close. On the primary, a
 * socket notifier drives accept, which checks that the peer is the same user and starts one
 * MessageReader per connection. The reader collects bytes until the peer closes and calls deliver,
 * which checks size, emptiness and UTF-8 before emitting received. release undoes listen and
 * claim.
 */
#include "platform/linux/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* const kSocketName = "tavrinel.sock";
const char* const kLockName = "tavrinel.lock";

QString lastError(const char* call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

// The struct is zeroed and the path must be shorter than sun_path, so at least one NUL byte always
// ends it; an empty path is refused as well.
bool socketAddress(const QString& path, sockaddr_un* address, QString* error)
{
    const QByteArray file = QFile::encodeName(path);
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (file.isEmpty() || size_t(file.size()) >= sizeof(address->sun_path)) {
        if (error)
            *error = QStringLiteral("socket path unusable: %1").arg(path);
        return false;
    }
    std::memcpy(address->sun_path, file.constData(), size_t(file.size()));
    return true;
}

// One message of a later start, read until that start closes its end. Past
// the size bound or the time limit it is dropped and the connection closed.
class MessageReader : public QObject
{
public:
    // The fd must be nonblocking, as accept makes it. The reader owns it from here and closes it
    // when the message ends, the time runs out, the bound is passed, or the reader is destroyed.
    MessageReader(int fd, int maxBytes, int timeoutMs, std::function<void(const QByteArray&)> done,
                  QObject* parent)
        : QObject(parent), m_fd(fd), m_maxBytes(maxBytes), m_done(std::move(done))
    {
        m_readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_readable, &QSocketNotifier::activated, this, &MessageReader::readSome);
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this] {
            qWarning() << "SingleInstance: forwarded message timed out, dropped";
            stop();
        });
        // One timer covers the whole message: a sender that keeps its end open without finishing
        // is dropped after timeoutMs, even while bytes keep arriving.
        timer->start(timeoutMs);
        // Bytes (or the end) may be there already.
        QMetaObject::invokeMethod(this, &MessageReader::readSome, Qt::QueuedConnection);
    }
    ~MessageReader() override { closeFd(); }

    // Closes the connection; nothing is delivered any more.
    void stop()
    {
        closeFd();
        deleteLater();
    }

private:
    void closeFd()
    {
        // Makes closing idempotent: stop can run from the timer, from readSome and from release,
        // and the destructor runs after all of them.
        if (m_fd < 0)
            return;
        // The notifier is disabled before the fd is closed, so it never watches a closed or reused
        // descriptor.
        m_readable->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }

    void readSome()
    {
        char buffer[16384];
        // Reads until the socket would block, so one activation drains everything pending; the
        // loop also ends once stop has closed the fd.
        while (m_fd >= 0) {
            const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) {
                // The sender is done (or its connection broke): what came is the message.
                const QByteArray message = m_data;
                stop();
                m_done(message);
                return;
            }
            m_data.append(buffer, n);
            // The bound applies to the running total: with the default 16 KiB, a 20000-byte
            // message passes its first 16384-byte read and is dropped after the second.
            if (m_data.size() > m_maxBytes) {
                qWarning() << "SingleInstance: forwarded message too large bytes>" << m_maxBytes << ", dropped";
                stop();
                return;
            }
        }
    }

    int m_fd;
    const int m_maxBytes;
    const std::function<void(const QByteArray&)> m_done;
    QSocketNotifier* m_readable = nullptr;
    QByteArray m_data;
};

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    release();
}

// Order matters here: the notifier is deleted before its fd is closed, readers still collecting
// are stopped so that no received signal follows, and closing the lock fd frees the flock for
// another start.
void SingleInstance::release()
{
    if (m_listenFd >= 0) {
        delete m_listening;
        m_listening = nullptr;
        ::close(m_listenFd);
        m_listenFd = -1;
        for (QObject* child : children()) {
            if (auto* reader = dynamic_cast<MessageReader*>(child))
                reader->stop();
        }
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

// lstat rather than stat, so a symbolic link named by XDG_RUNTIME_DIR fails the folder check
// instead of being followed; any group or other permission bit refuses the folder.
QString SingleInstance::runtimeDir(QString* why)
{
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QString();
    };
    if (dir.isEmpty())
        return refuse(QStringLiteral("XDG_RUNTIME_DIR is not set"));
    struct stat st{};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return refuse(QStringLiteral("XDG_RUNTIME_DIR does not exist"));
    if (!S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("XDG_RUNTIME_DIR is not a folder"));
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("XDG_RUNTIME_DIR belongs to another user"));
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return refuse(QStringLiteral("XDG_RUNTIME_DIR is open to other users"));
    return dir;
}

QString SingleInstance::socketPath()
{
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + QLatin1String(kSocketName);
}

SingleInstance::Role SingleInstance::claim(int waitMs)
{
    // A repeated claim by the instance that already holds the lock returns Primary without
    // reopening the file.
    if (m_lockFd >= 0)
        return Role::Primary;
    QString why;
    const QString dir = runtimeDir(&why);
    if (dir.isEmpty()) {
        qWarning().noquote() << "SingleInstance: no private runtime folder, running alone reason=" << why;
        return Role::Alone;
    }
    const QByteArray lockPath = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(kLockName));
    // O_NOFOLLOW refuses a symbolic link at the lock path. The lock is the flock on this fd, not
    // the file's existence, so a file left behind does not block a new start.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning() << "SingleInstance: lock file unusable errno=" << errno;
        return Role::Alone;
    }
    QDeadlineTimer deadline(waitMs);
    // Retries every 20 ms until waitMs runs out, which lets a relaunched instance wait for the one
    // it replaces. A timeout and any error other than the lock being held both give Secondary.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || deadline.hasExpired()) {
            ::close(fd);
            return Role::Secondary;
        }
        QThread::msleep(20);
    }
    // The fd stays open as long as the claim lasts; the flock ends only when release closes it.
    m_lockFd = fd;
    return Role::Primary;
}

bool SingleInstance::listen(QString* error)
{
    if (m_lockFd < 0) {
        if (error)
            *error = QStringLiteral("not the primary instance");
        return false;
    }
    // A second call keeps the socket that is already listening.
    if (m_listenFd >= 0)
        return true;
    const QString path = socketPath();
    auto fail = [&](const QString& why, int fd) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = why;
        qWarning().noquote() << "SingleInstance: listen failed error=" << why;
        return false;
    };
    sockaddr_un address;
    QString why;
    if (!socketAddress(path, &address, &why))
        return fail(why, -1);
    // Holding the lock makes any socket left there a stale one.
    ::unlink(address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(lastError("socket"), -1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return fail(lastError("bind"), fd);
    // The folder is the user's alone already; the socket is too.
    if (::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const QString failure = lastError("listen");
        ::unlink(address.sun_path);
        return fail(failure, fd);
    }
    m_listenFd = fd;
    m_listening = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listening, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    // The listening socket is nonblocking, so accept4 fails with EAGAIN once the queue is empty
    // and the loop ends; interrupted or aborted connections are skipped and the loop goes on.
    while (m_listenFd >= 0) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        ucred peer{};
        socklen_t len = sizeof(peer);
        // A connection is kept only when SO_PEERCRED reports the same uid as this process's
        // effective uid; a failed query drops the connection too.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            qWarning() << "SingleInstance: dropped a connection of another user uid=" << peer.uid;
            ::close(fd);
            continue;
        }
        // Each reader is a child of this object, so release can find it among children() and stop
        // it.
        new MessageReader(fd, m_maxBytes, m_readTimeoutMs, [this](const QByteArray& message) { deliver(message); },
                          this);
    }
}

void SingleInstance::deliver(const QByteArray& message)
{
    // Checks the bound again because deliver takes any array. An empty message, from a connection
    // closed before sending anything, is dropped at info level.
    if (message.size() > m_maxBytes) {
        qWarning() << "SingleInstance: forwarded message too large bytes>" << m_maxBytes << ", dropped";
        return;
    }
    if (message.isEmpty()) {
        qInfo() << "SingleInstance: forwarded message empty, dropped";
        return;
    }
    // Stateless, so no partial sequence is carried between calls and a truncated multibyte
    // sequence at the end counts as an error. NUL bytes are valid UTF-8, so they are refused
    // separately.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(message);
    if (decode.hasError() || message.contains('\0')) {
        qWarning() << "SingleInstance: forwarded message malformed, dropped bytes=" << message.size();
        return;
    }
    emit received(text);
}

bool SingleInstance::send(const QByteArray& message, int timeoutMs, QString* error)
{
    const QString path = socketPath();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no private runtime folder");
        return false;
    }
    sockaddr_un address;
    if (!socketAddress(path, &address, error))
        return false;
    QDeadlineTimer deadline(timeoutMs);
    int fd = -1;
    // A new socket is made for each attempt and the failed one is closed; attempts repeat every 50
    // ms until timeoutMs has passed, and the last connect error is reported.
    while (true) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            if (error)
                *error = lastError("socket");
            return false;
        }
        // Refused while the running instance starts up, or while its queue is full.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            break;
        const QString why = lastError("connect");
        ::close(fd);
        if (deadline.hasExpired()) {
            if (error)
                *error = why;
            return false;
        }
        QThread::msleep(50);
    }
    qsizetype written = 0;
    QString why;
    while (written < message.size()) {
        // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE in this process;
        // send then fails with EPIPE and the loop ends with that error.
        const ssize_t n = ::send(fd, message.constData() + written, size_t(message.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            why = lastError("send");
            break;
        }
        // On EAGAIN, when the peer's buffer is full, it waits for room only for the time left on
        // the same deadline that bounded connecting.
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, int(qMax(qint64(0), deadline.remainingTime())));
        if (ready == 0) {
            why = QStringLiteral("send: timed out");
            break;
        }
        if (ready < 0 && errno != EINTR) {
            why = lastError("poll");
            break;
        }
    }
    // What was sent stays readable for the running instance after the close.
    ::close(fd);
    if (!why.isEmpty() && error)
        *error = why;
    // An empty reason means every byte was handed to the socket.
    return why.isEmpty();
}
