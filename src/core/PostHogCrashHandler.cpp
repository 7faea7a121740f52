/*
 * Records fatal signals into a report file and reads such files back. install, setMetadata and
 * setLogFile run in ordinary code and copy the report paths, a pre-encoded metadata block and the
 * log path into fixed static buffers. onCrashSignal later reads only those buffers: it writes the
 * header, the published metadata block and the log tail to a temporary file, renames it into
 * place, then hands the signal back to the disposition that was in force before install. parse
 * turns a file written this way back into a Report, and signalName labels its signal.
 */
#include "core/PostHogCrashHandler.h"

#include <QFile>
#include <QList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A path takes at most 4095 bytes plus its terminating zero; longer paths are refused, never cut.
constexpr size_t kPathMax = 4096;
// The metadata block is capped at 16 KiB and the copied log tail at 64 KiB; both live in static
// buffers because the handler cannot allocate.
constexpr size_t kMetaMax = 16 * 1024;
constexpr size_t kTailMax = 64 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// The first line of every report; parse rejects any content that does not start with it.
constexpr char kMagic[] = "crash-report 1\n";
// Separates the key=value header from the raw log tail; parse takes everything after it as the
// tail.
constexpr char kTailMarker[] = "log-tail:\n";

// Everything the handler reads is laid out ahead in static storage.
char g_reportPath[kPathMax];
char g_tmpPath[kPathMax];
// False while install rewrites the paths, so a signal arriving then writes no report instead of
// opening a half-copied path.
std::atomic<bool> g_pathsReady{false};

// Two metadata buffers: a writer fills the one not in use, then publishes it.
char g_meta[2][kMetaMax];
size_t g_metaLen[2];
// -1 until the first setMetadata; the handler writes a metadata block only when this is 0 or 1.
std::atomic<int> g_metaActive{-1};
std::mutex g_metaMutex;

char g_logPath[kPathMax];
std::atomic<int> g_logLines{0};

char g_tail[kTailMax];
char g_altStack[64 * 1024];
// The dispositions in force before install, indexed by signal number; the handler restores one
// before re-raising.
struct sigaction g_previous[NSIG];
// Set by the first signal that enters the handler; any later crash, in another thread or during
// the write, skips straight to re-raising.
std::atomic_flag g_entered = ATOMIC_FLAG_INIT;
bool g_installed = false;
std::mutex g_installMutex;

// Retries after EINTR and after short writes; any other error abandons the rest silently, as the
// handler has nowhere to report it.
void writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

// Digits fill the buffer from its right end, so 407 ends as "407" at buf + 21; 24 bytes exceed the
// 20 digits of the largest unsigned long long, and the do-while writes "0" for zero.
void writeNumber(int fd, unsigned long long v)
{
    char buf[24];
    size_t i = sizeof buf;
    do {
        buf[--i] = char('0' + v % 10);
        v /= 10;
    } while (v && i > 0);
    writeAll(fd, buf + i, sizeof buf - i);
}

// Copies the log file's last lines into the report.
void writeLogTail(int out)
{
    const int lines = g_logLines.load();
    if (lines <= 0 || g_logPath[0] == '\0')
        return;
    const int in = ::open(g_logPath, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    const off_t size = ::lseek(in, 0, SEEK_END);
    // Only the last 64 KiB are read: a 100 KiB file starts the window at 36 KiB.
    const off_t start = size > off_t(kTailMax) ? size - off_t(kTailMax) : 0;
    size_t n = 0;
    // Nothing is copied unless the seek lands exactly at the window's start.
    if (size > 0 && ::lseek(in, start, SEEK_SET) == start) {
        while (n < kTailMax) {
            const ssize_t r = ::read(in, g_tail + n, kTailMax - n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            n += size_t(r);
        }
    }
    ::close(in);
    if (n == 0)
        return;
    size_t end = n;
    if (g_tail[end - 1] == '\n')
        --end;  // the last line's own newline does not start a line
    size_t from = 0;
    int seen = 0;
    for (size_t i = end; i > 0; --i) {
        if (g_tail[i - 1] == '\n' && ++seen == lines) {
            from = i;
            break;
        }
    }
    // With fewer newlines than lines, from stays 0: a window read from the file's start is copied
    // whole.
    if (from == 0 && start > 0) {
        // The window began inside a line: skip that partial line.
        const void* nl = std::memchr(g_tail, '\n', n);
        from = nl ? size_t(static_cast<const char*>(nl) - g_tail) + 1 : n;
    }
    writeAll(out, g_tail + from, n - from);
}

void onCrashSignal(int sig, siginfo_t*, void*)
{
    if (!g_entered.test_and_set() && g_pathsReady.load()) {
        // errno is saved and restored because the interrupted code may still read it when the
        // previous disposition returns.
        const int savedErrno = errno;
        const int fd = ::open(g_tmpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeText(fd, kMagic);
            writeText(fd, "signal=");
            writeNumber(fd, (unsigned long long)sig);
            writeText(fd, "\ntime=");
            writeNumber(fd, (unsigned long long)::time(nullptr));
            writeText(fd, "\n");
            // Only the published buffer is read; a setMetadata in progress is filling the other
            // one.
            const int meta = g_metaActive.load();
            if (meta == 0 || meta == 1)
                writeAll(fd, g_meta[meta], g_metaLen[meta]);
            writeText(fd, kTailMarker);
            writeLogTail(fd);
            ::close(fd);
            ::rename(g_tmpPath, g_reportPath);
        }
        errno = savedErrno;
    }
    // Let the process end as it would have without us.
    struct sigaction previous = g_previous[sig];
    // An ignored signal, or one whose previous handler is this one, is reset to the default, so
    // that the raise ends the process instead of being ignored or re-entering here.
    if (previous.sa_handler == SIG_IGN || (previous.sa_flags & SA_SIGINFO && previous.sa_sigaction == onCrashSignal)) {
        std::memset(&previous, 0, sizeof previous);
        previous.sa_handler = SIG_DFL;
    }
    ::sigaction(sig, &previous, nullptr);
    ::raise(sig);
}

// Returns false, leaving dst unchanged, when src plus its terminating zero exceeds kPathMax.
bool copyPath(char* dst, const QByteArray& src)
{
    if (size_t(src.size()) + 1 > kPathMax)
        return false;
    std::memcpy(dst, src.constData(), size_t(src.size()));
    dst[src.size()] = '\0';
    return true;
}

} // namespace

namespace PostHog::CrashHandler {

bool install(const QString& dir)
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    const QByteArray report = QFile::encodeName(dir + QStringLiteral("/pending_crash.txt"));
    const QByteArray tmp = report + ".tmp";
    // The .tmp path is the longer one, so checking it alone keeps both copyPath calls below from
    // failing.
    if (size_t(tmp.size()) + 1 > kPathMax)
        return false;
    g_pathsReady.store(false);
    copyPath(g_reportPath, report);
    copyPath(g_tmpPath, tmp);
    g_pathsReady.store(true);

    // Later calls only move the report; the handlers and g_previous stay as the first call set
    // them.
    if (g_installed)
        return true;

    // An own stack, so a stack overflow still reaches the handler.
    stack_t current;
    // An alternate stack already in place is kept; sigaltstack sets the stack of the calling
    // thread only.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ss;
        std::memset(&ss, 0, sizeof ss);
        ss.ss_sp = g_altStack;
        ss.ss_size = sizeof g_altStack;
        ::sigaltstack(&ss, nullptr);
    }
    for (int sig : kSignals) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = onCrashSignal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, &g_previous[sig]);
    }
    g_installed = true;
    return true;
}

// Percent-encoding keeps '=' and newlines out of keys and values, so each entry stays one
// "meta.key=value" line that parse splits at its first '='. Entries go in key order and stop at
// the first one that would push the block past 16 KiB.
void setMetadata(const std::map<std::string, std::string>& metadata)
{
    QByteArray block;
    for (const auto& [key, value] : metadata) {
        const QByteArray line = "meta."
            + QByteArray::fromStdString(key).toPercentEncoding() + '='
            + QByteArray::fromStdString(value).toPercentEncoding() + '\n';
        if (size_t(block.size() + line.size()) > kMetaMax)
            break;
        block += line;
    }
    std::lock_guard<std::mutex> lock(g_metaMutex);
    // The first call, with -1 active, fills buffer 0; later calls alternate. The mutex makes
    // concurrent writers take turns.
    const int next = g_metaActive.load() == 0 ? 1 : 0;
    std::memcpy(g_meta[next], block.constData(), size_t(block.size()));
    g_metaLen[next] = size_t(block.size());
    g_metaActive.store(next);
}

void setLogFile(const std::string& path, int lines)
{
    // While the path is rewritten the count is zero, so the handler skips the tail; a path that is
    // too long leaves the tail switched off.
    g_logLines.store(0);
    if (path.size() + 1 > kPathMax)
        return;
    std::memcpy(g_logPath, path.c_str(), path.size() + 1);
    g_logLines.store(lines > 0 ? lines : 0);
}

// For "crash-report 1\nsignal=11\ntime=5\nlog-tail:\nx\n" the head keeps everything up to and
// including the newline before "log-tail:", and the tail is "x\n", after the marker's 10
// characters. A report counts only with a positive numeric signal.
bool parse(const QByteArray& data, Report* out)
{
    if (!data.startsWith(kMagic))
        return false;
    Report r;
    const qsizetype marker = data.indexOf(QByteArray("\n") + kTailMarker);
    const QByteArray head = marker < 0 ? data : data.left(marker + 1);
    if (marker >= 0)
        r.logTail = data.mid(marker + 1 + qsizetype(sizeof kTailMarker) - 1);
    const QList<QByteArray> lines = head.split('\n');
    bool haveSignal = false;
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        // Lines with no '=' or starting with one, such as the magic line and empty lines, are
        // skipped.
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "signal") {
            bool ok = false;
            r.signal = value.toInt(&ok);
            haveSignal = ok && r.signal > 0;
        } else if (key == "time") {
            r.time = value.toLongLong();
        } else if (key.startsWith("meta.")) {
            // mid(5) drops the "meta." prefix before decoding.
            r.metadata[QByteArray::fromPercentEncoding(key.mid(5)).toStdString()]
                = QByteArray::fromPercentEncoding(value).toStdString();
        }
    }
    if (!haveSignal)
        return false;
    *out = r;
    return true;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGABRT: return QStringLiteral("SIGABRT");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGILL: return QStringLiteral("SIGILL");
    default: return QString::number(signal);
    }
}

} // namespace PostHog::CrashHandler
