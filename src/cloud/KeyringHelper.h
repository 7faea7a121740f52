#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

// The keyring helper program (lib/tavrinel-keyring in the application folder)
// as the program sees it: started on the first keyring call, kept for the
// calls that follow within a short idle time, then told to end. Requests and
// answers pass only through its standard input and output, never its
// arguments or environment. A helper that is missing, ends early, answers
// nonsense or stays silent past the limit gives a failure, never a hang.
class KeyringHelper
{
public:
    // One exchange: either the helper's answer or why there is none.
    struct Answer
    {
        bool answered = false;
        QString failure;
        int status = 0;
        QString text;
        bool flag = false;
        QByteArray value;
    };

    // Long enough for the user to answer a keyring unlock prompt.
    static constexpr int kDefaultLimitMs = 60000;
    static constexpr int kIdleMs = 2000;

    // The one helper of the process. Any thread; calls take turns.
    static KeyringHelper& instance();

    Answer call(const QByteArray& operation, const QByteArray& account, const QByteArray& value = {});

    // The program started; empty means lib/tavrinel-keyring of the
    // application folder. Test programs, which do not run from it, set it.
    void setProgram(const QString& path);
    QString program() const;
    void setLimitMs(int ms);

    struct Process;

private:
    KeyringHelper() = default;
    std::shared_ptr<Process> running(QString* failure);
    Answer exchange(const std::shared_ptr<Process>& process, const std::string& request, bool* sent);

    std::mutex m_callMutex;
    mutable std::mutex m_mutex;
    QString m_program;
    int m_limitMs = kDefaultLimitMs;
    std::shared_ptr<Process> m_process;
};
