#include "platform/linux/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kSocketName = "tavrinel.sock";
const char* const kLockName = "tavrinel.lock";

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    if (m_server) {
        m_server->disconnect(this);
        m_server->close();
        // Its connections may still have events on their way.
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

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
    if (m_lockFd >= 0)
        return Role::Primary;
    QString why;
    const QString dir = runtimeDir(&why);
    if (dir.isEmpty()) {
        qWarning().noquote() << "SingleInstance: no private runtime folder, running alone reason=" << why;
        return Role::Alone;
    }
    const QByteArray lockPath = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(kLockName));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning() << "SingleInstance: lock file unusable errno=" << errno;
        return Role::Alone;
    }
    QDeadlineTimer deadline(waitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || deadline.hasExpired()) {
            ::close(fd);
            return Role::Secondary;
        }
        QThread::msleep(20);
    }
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
    const QString path = socketPath();
    // Holding the lock makes any socket left there a stale one.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        if (error)
            *error = m_server->errorString();
        qWarning().noquote() << "SingleInstance: listen failed error=" << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        ucred peer{};
        socklen_t len = sizeof(peer);
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0
            || peer.uid != ::geteuid()) {
            qWarning() << "SingleInstance: dropped a connection of another user uid=" << peer.uid;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        struct Pending
        {
            QByteArray data;
            bool dropped = false;
        };
        auto buffer = std::make_shared<Pending>();
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket, buffer] {
            qWarning() << "SingleInstance: forwarded message timed out, dropped";
            buffer->dropped = true;
            socket->abort();
        });
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
            if (buffer->dropped) {
                socket->readAll();
                return;
            }
            buffer->data.append(socket->readAll());
            if (buffer->data.size() > m_maxBytes) {
                qWarning() << "SingleInstance: forwarded message too large bytes>" << m_maxBytes << ", dropped";
                buffer->dropped = true;
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, socket, [this, socket, buffer] {
            if (buffer->dropped) {
                socket->deleteLater();
                return;
            }
            buffer->data.append(socket->readAll());
            const QByteArray message = buffer->data;
            socket->deleteLater();
            if (message.size() > m_maxBytes) {
                qWarning() << "SingleInstance: forwarded message too large bytes>" << m_maxBytes << ", dropped";
                return;
            }
            if (message.isEmpty()) {
                qInfo() << "SingleInstance: forwarded message empty, dropped";
                return;
            }
            QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decode(message);
            if (decode.hasError() || message.contains('\0')) {
                qWarning() << "SingleInstance: forwarded message malformed, dropped bytes=" << message.size();
                return;
            }
            emit received(text);
        });
        timer->start(m_readTimeoutMs);
        if (socket->state() != QLocalSocket::ConnectedState)
            emit socket->disconnected();
        else if (socket->bytesAvailable() > 0)
            emit socket->readyRead();
    }
}

bool SingleInstance::send(const QByteArray& message, int timeoutMs, QString* error)
{
    const QString path = socketPath();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no private runtime folder");
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    while (true) {
        socket.connectToServer(path);
        if (socket.waitForConnected(int(qBound(qint64(1), deadline.remainingTime(), qint64(500)))))
            break;
        if (deadline.hasExpired()) {
            if (error)
                *error = socket.errorString();
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(message);
    bool ok = true;
    while (socket.bytesToWrite() > 0 && ok)
        ok = socket.waitForBytesWritten(int(qMax(qint64(1), deadline.remainingTime())));
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(qMax(qint64(1), deadline.remainingTime())));
    if (!ok && error)
        *error = socket.errorString();
    return ok;
}
