#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One running program per user: a lock file and a local socket in
// $XDG_RUNTIME_DIR, which must be the user's own and closed to everybody
// else. The first start holds the lock and listens; a later start sends its
// message (URLs, one per line) there and exits. Main thread only.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // Set in the environment of a relaunched instance: the pid of the
    // instance it replaces, which it waits to be gone before it claims the
    // lock (and so the key grabs that instance still holds).
    static constexpr const char* kRelaunchWaitPidEnv = "TAVRINEL_RELAUNCH_WAIT_PID";

    enum class Role { Primary, Secondary, Alone };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The private runtime folder, or "" with the reason in why.
    static QString runtimeDir(QString* why = nullptr);
    static QString socketPath();

    // Takes the lock, waiting up to waitMs while another instance holds it.
    // Alone when there is no private runtime folder.
    Role claim(int waitMs);
    // Primary only: listens for later starts.
    bool listen(QString* error = nullptr);
    // Stops listening and lets go of the lock (an accepted quit), so that a
    // later start becomes the primary at once.
    void release();
    // Secondary: hands the message to the running instance, retrying its
    // socket for up to timeoutMs while it starts up.
    static bool send(const QByteArray& message, int timeoutMs, QString* error = nullptr);

    void setMaxMessageBytes(int bytes) { m_maxBytes = bytes; }
    void setReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }

signals:
    // A message that passed the checks: not empty, within the bound, UTF-8 text.
    void received(const QString& message);

private:
    void accept();
    void deliver(const QByteArray& message);

    int m_listenFd = -1;
    QSocketNotifier* m_listening = nullptr;
    int m_lockFd = -1;
    int m_maxBytes = 16 * 1024;
    int m_readTimeoutMs = 2000;
};
