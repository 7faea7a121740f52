#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// A stand-in "xdg-open" first on PATH: records each page it is asked to open
// and exits with the status set by setExit (0 until then), so no real
// browser is started. PATH is restored when it goes.
class FakeOpener
{
public:
    FakeOpener() = default;
    ~FakeOpener() { restore(); }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // Writes the script and puts its folder first on PATH.
    bool install()
    {
        if (!bin.isValid())
            return false;
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        if (!script.open(QIODevice::WriteOnly))
            return false;
        const QByteArray dir = QFile::encodeName(bin.path());
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir + "/opened'\n"
                     "n=0; while [ -f '" + dir + "/hold' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n"
                     "[ -f '" + dir + "/exit' ] && exit \"$(cat '" + dir + "/exit')\"\nexit 0\n");
        script.close();
        if (!script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        if (!installed)
            savedPath = qgetenv("PATH");
        installed = true;
        qputenv("PATH", dir + ':' + savedPath);
        return true;
    }

    void restore()
    {
        if (installed)
            qputenv("PATH", savedPath);
        installed = false;
    }

    QString openedFile() const { return bin.filePath(QStringLiteral("opened")); }

    // The pages opened so far, oldest first.
    QStringList openedUrls() const
    {
        QFile file(openedFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray text = file.readAll();
        QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!text.endsWith('\n') && !lines.isEmpty())
            lines.removeLast(); // still being written
        return lines;
    }

    // The opener fails with this exit status from now on (0 succeeds).
    void setExit(int status)
    {
        QFile file(bin.filePath(QStringLiteral("exit")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(status));
    }

    // The opener stays running after recording its page until release()
    // (at most 20 s), as xdg-open does while it waits for a browser it started.
    void hold()
    {
        QFile file(bin.filePath(QStringLiteral("hold")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void release() { QFile::remove(bin.filePath(QStringLiteral("hold"))); }

    // Forgets the pages opened and makes the opener succeed again at once.
    void reset()
    {
        QFile::remove(openedFile());
        QFile::remove(bin.filePath(QStringLiteral("exit")));
        release();
    }

private:
    QTemporaryDir bin;
    QByteArray savedPath;
    bool installed = false;
};
