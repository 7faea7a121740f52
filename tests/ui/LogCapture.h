#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects every log line of the process while it lives, so tests can check
// that an event was (or was not) logged.
class LogCapture
{
public:
    LogCapture()
    {
        previousHandler() = qInstallMessageHandler(&LogCapture::handler);
        instance() = this;
    }
    ~LogCapture()
    {
        instance() = nullptr;
        qInstallMessageHandler(previousHandler());
    }

    QStringList lines() const
    {
        QMutexLocker lock(&mutex);
        return captured;
    }
    bool contains(const QString& text) const { return !lines().filter(text).isEmpty(); }
    int count(const QString& text) const { return lines().filter(text).size(); }
    void clear()
    {
        QMutexLocker lock(&mutex);
        captured.clear();
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    static QtMessageHandler& previousHandler()
    {
        static QtMessageHandler previous = nullptr;
        return previous;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (LogCapture* self = instance()) {
            QMutexLocker lock(&self->mutex);
            self->captured.append(message);
        }
        if (previousHandler())
            previousHandler()(type, context, message);
    }

    mutable QMutex mutex;
    QStringList captured;
};
