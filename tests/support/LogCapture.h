#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QStringList>
#include <QtGlobal>

// Collects every log line of the process while it lives, so tests can look
// for an event line or make sure a secret never reached the log. Messages
// still reach the handler that was installed before (QtTest's, so
// QTest::ignoreMessage keeps working): make it inside the test run, not
// before QTest::qExec.
class LogCapture
{
public:
    LogCapture() { previousHandler() = qInstallMessageHandler(&LogCapture::handler); instance() = this; }
    ~LogCapture()
    {
        instance() = nullptr;
        qInstallMessageHandler(previousHandler());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex);
        QStringList all;
        all.reserve(captured.size());
        for (const auto& entry : captured)
            all.append(entry.second);
        return all;
    }
    // Only the lines of one level (QtWarningMsg, ...).
    QStringList lines(QtMsgType type) const
    {
        QMutexLocker lock(&mutex);
        QStringList some;
        for (const auto& entry : captured) {
            if (entry.first == type)
                some.append(entry.second);
        }
        return some;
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
            self->captured.append({type, message});
        }
        if (previousHandler())
            previousHandler()(type, context, message);
    }

    mutable QMutex mutex;
    QList<QPair<QtMsgType, QString>> captured;
};
