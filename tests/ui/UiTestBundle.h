#pragma once

#include "platform/linux/Bundle.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

// A private application folder for one test, with the shipped resources
// copied in (or left out), so a test can remove or break them freely.
class UiTestBundle
{
public:
    explicit UiTestBundle(bool withResources = true)
    {
        QDir(dir.path()).mkpath(QStringLiteral("Resources"));
        if (withResources) {
            const QDir shipped(QStringLiteral(TAV_BUNDLE_DIR "/Resources"));
            for (const QString& name : shipped.entryList(QDir::Files))
                QFile::copy(shipped.filePath(name), resource(name));
        }
        Bundle::setPathOverride(dir.path());
    }
    ~UiTestBundle()
    {
        Bundle::setPathOverride(QString());
    }

    QString path() const { return dir.path(); }
    QString resource(const QString& name) const { return dir.path() + QStringLiteral("/Resources/") + name; }

private:
    QTemporaryDir dir;
};

// Every test starts from empty settings and no autostart entry.
inline void resetUserState()
{
    QSettings().clear();
    QSettings().sync();
    const QString autostart = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                              + QStringLiteral("/autostart");
    QFile::remove(autostart + QStringLiteral("/tavrinel.desktop"));
    // A test may have put a file where the folder belongs.
    QFile::remove(autostart);
    QDir(autostart).removeRecursively();
}

// Makes the autostart folder unusable: a plain file stands where it must be.
inline void blockAutostartFolder()
{
    const QString autostart = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                              + QStringLiteral("/autostart");
    QDir(autostart).removeRecursively();
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QFile block(autostart);
    block.open(QIODevice::WriteOnly);
    block.write("not a folder");
}
