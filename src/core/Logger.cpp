/*
 * Sends every Qt message through one handler that writes it to stderr and appends it to a log file
 * under the application's local data folder. Each line carries a UTC timestamp, a level word and
 * the source location. install() opens the file and then installs the handler. The handler and the
 * accessors share one state object guarded by its mutex. Before each write, a file of 5 MiB or
 * more is rotated to ".1", with ".1" moved to ".2".
 */
#include "core/Logger.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

namespace {

// Checked before a line is written, so a file can pass 5,242,880 bytes by one line before it
// rotates.
constexpr qint64 kRotateBytes = 5 * 1024 * 1024;

// Allocated once and never freed: messages raised by static destructors or
// atexit handlers still find a live mutex and file.
struct LoggerState {
    QMutex mutex;
    QString path;
    QFile* file = nullptr;
};

LoggerState& state()
{
    static LoggerState* s = new LoggerState;
    return *s;
}

// Set while this thread runs the handler. A message raised from inside it
// (for example by Qt while writing the file) must not take the mutex again.
thread_local bool t_inHandler = false;

const char* levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtWarningMsg: return "WARN";
    case QtCriticalMsg: return "ERROR";
    case QtFatalMsg: return "FATAL";
    case QtInfoMsg:
    default: return "INFO";
    }
}

QString formatLine(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    return QStringLiteral("%1 [%2] %3 (%4:%5)\n")
        .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
             QLatin1String(levelWord(type)), msg,
             ctx.file ? QString::fromUtf8(ctx.file) : QStringLiteral("?"),
             QString::number(ctx.line));
}

void writeStderr(const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Runs with the mutex held. Closing first lets the live file be renamed, and removing ".2" first
// lets ".1" take its name. If reopening fails the file stays closed, and later lines go to stderr
// only.
void rotateLocked(LoggerState& s)
{
    s.file->close();
    QFile::remove(s.path + QStringLiteral(".2"));
    QFile::rename(s.path + QStringLiteral(".1"), s.path + QStringLiteral(".2"));
    QFile::rename(s.path, s.path + QStringLiteral(".1"));
    s.file->setFileName(s.path);
    if (!s.file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        std::fputs("Logger: rotate reopen failed\n", stderr);
}

void messageHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    const QString line = formatLine(type, ctx, msg);
    // A nested message skips the mutex, which this thread already holds and which would otherwise
    // deadlock, and goes to stderr only.
    if (t_inHandler) {
        writeStderr(line);
        return;
    }
    t_inHandler = true;
    LoggerState& s = state();
    {
        QMutexLocker lock(&s.mutex);
        writeStderr(line);
        if (s.file && s.file->isOpen()) {
            if (s.file->size() >= kRotateBytes)
                rotateLocked(s);
            // Checked again because a rotation whose reopen failed leaves the file closed.
            if (s.file->isOpen()) {
                s.file->write(line.toUtf8());
                s.file->flush();
            }
        }
    }
    t_inHandler = false;
}

} // namespace

void Logger::install()
{
    LoggerState& s = state();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                        + QStringLiteral("/logs");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/tavrinel.log");

    bool opened = false;
    {
        QMutexLocker lock(&s.mutex);
        s.path = path;
        // A repeated install() reuses the same QFile and closes the old file before pointing it at
        // the new path.
        if (!s.file)
            s.file = new QFile;
        else
            s.file->close();
        s.file->setFileName(path);
        opened = s.file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    }
    const QByteArray local = path.toLocal8Bit();
    std::fprintf(stderr, opened ? "Logger: writing to %s\n" : "Logger: failed to open %s\n",
                 local.constData());
    std::fflush(stderr);

    // Installed even when opening failed; messages then reach stderr only.
    qInstallMessageHandler(messageHandler);
    qInfo() << "Logger: installed file rotation 5MB x 3 at" << path;
}

QString Logger::filePath()
{
    LoggerState& s = state();
    QString path;
    {
        QMutexLocker lock(&s.mutex);
        path = s.path;
    }
    qInfo() << "Logger: filePath chars=" << path.size();
    return path;
}

QString Logger::loggableUrl(const QUrl& url)
{
    // Drops the query, fragment and user info, keeping scheme, host and path.
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

QString Logger::loggableText(const QString& text)
{
    QString out;
    // Quoted and escaped. Text over the limit is cut and ends with "... (N chars)", where N is the
    // full length.
    QDebug(&out).nospace().quote() << text.left(kLoggedTextChars);
    if (text.size() > kLoggedTextChars)
        out += QStringLiteral("... (%1 chars)").arg(text.size());
    return out;
}
