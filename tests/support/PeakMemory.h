#pragma once

// The process's peak resident size, reset between measurements, for tests
// that bound what a transfer or a parse may hold.

#include <QByteArray>
#include <QFile>
#include <QList>

#include <malloc.h>

// The address sanitizer keeps freed memory resident for a while, so there a
// peak or what stays counts the churn of the whole process (the loopback
// server's included), not what the code under test holds.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kResidentMeasuresHeld = false;
#else
constexpr bool kResidentMeasuresHeld = true;
#endif

// A size the kernel gives in a process's status file ("VmRSS", "VmHWM"), in
// KiB; -1 when it does not tell.
inline qint64 statusKb(const QString& statusFile, const QByteArray& field)
{
    QFile status(statusFile);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 statusKb(const QByteArray& field)
{
    return statusKb(QStringLiteral("/proc/self/status"), field);
}

// In KiB since the last reset.
inline qint64 peakResidentKb()
{
    return statusKb("VmHWM");
}

// In KiB, now, once free heap pages went back.
inline qint64 residentKb()
{
    malloc_trim(0);
    return statusKb("VmRSS");
}

// The peak starts again from what is resident now. Free heap pages go back
// first, or what earlier work freed would be filled again unseen.
inline void resetPeakResident()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}
