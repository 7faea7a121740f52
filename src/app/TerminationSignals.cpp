/*
 * Turns SIGTERM and SIGINT into a Qt signal on the thread running the event loop. The handler
 * writes the signal number as one byte into a nonblocking socket pair. A socket notifier on the
 * read end wakes the loop, and readSignal drains the pending bytes, emitting terminationRequested
 * for each one. The pair is process-wide and created by the first instance; the destructor puts
 * both signals back to their default action.
 */
#include "app/TerminationSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_fds[2] = {-1, -1};

extern "C" void onTerminationSignal(int number)
{
    // write may change errno, and the handler can interrupt code that is about to read errno, so
    // it is restored before returning.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Async-signal-safe; a full pipe only loses a repeat of the same request.
    [[maybe_unused]] const ssize_t n = ::write(g_fds[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // A later instance finds the pair already open and reuses it instead of creating a second one.
    if (g_fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        qWarning() << "TerminationSignals: socketpair failed errno=" << errno;
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    notifier = new QSocketNotifier(g_fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT}) {
        if (::sigaction(number, &action, nullptr) != 0)
            qWarning() << "TerminationSignals: sigaction failed signal=" << number << " errno=" << errno;
    }
}

TerminationSignals::~TerminationSignals()
{
    // Back to the default: a signal after the loop ends the process at once.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGTERM, SIGINT})
        ::sigaction(number, &action, nullptr);
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    // Reads until the nonblocking socket is empty, so two signals that arrive before the notifier
    // fires are both emitted.
    while (::read(g_fds[0], &byte, 1) == 1) {
        qInfo() << "TerminationSignals: received signal=" << int(byte);
        emit terminationRequested(int(byte));
    }
}
