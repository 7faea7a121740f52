// Editor-session storage: the open editor written to disk before an update
// and read back after the relaunch.

#include "core/LocalStore.h"
#include "core/LocalStoreSessionTesting.h"
#include "platform/linux/PngBytes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

namespace {

const QString kFlagKey = QStringLiteral("editorSession");
const QString kShotName = QStringLiteral("shot.png");
const QString kJsonName = QStringLiteral("session.json");
const QString kErrorCode = QStringLiteral("UPDATE_PERSIST_FAILED");

std::function<void(const QString&)> g_stepHook;
bool g_exchangeEnabled = true;

void step(const char* name)
{
    if (g_stepHook)
        g_stepHook(QString::fromLatin1(name));
}

bool fail(QString* error)
{
    if (error)
        *error = kErrorCode;
    return false;
}

QString configDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString stagingDir()
{
    return configDir() + QStringLiteral("/editor-session-writing");
}

// Where the old session waits while the new one takes its name, when the two
// folders cannot be exchanged in one step.
QString previousDir()
{
    return configDir() + QStringLiteral("/editor-session-previous");
}

bool dirExists(const QString& path)
{
    return QFileInfo(path).isDir();
}

// Only keys that readEditorSession hands back unchanged: a plain ".png" file
// name of the session folder that is not the shot itself.
bool assetKeyReadsBack(const QString& key)
{
    if (!key.endsWith(QLatin1String(".png")) || key.size() <= 4)
        return false;
    if (key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\'))
        || key.contains(QLatin1String("..")) || key.contains(QChar(0)))
        return false;
    if (key.startsWith(QLatin1Char('.')))  // hidden: not listed when reading
        return false;
    return key != kShotName;
}

// A write killed between moving the old session aside and moving the new one
// in leaves the old one under previousDir(); it is put back (or, when the new
// one made it in, dropped) before anyone looks at the session.
void recoverInterruptedReplace()
{
    const QString previous = previousDir();
    if (!dirExists(previous))
        return;
    const QString session = LocalStore::editorSessionDir();
    if (dirExists(session)) {
        LocalStore::removeDirRecursively(previous);
        return;
    }
    if (QDir().rename(previous, session))
        qInfo() << "LocalStore: editorSession restored after interrupted write";
    else
        qWarning() << "LocalStore: editorSession restore failed path=" << previous;
}

// Swaps two existing folders in one step; false when the file system cannot.
bool exchangeDirs(const QString& a, const QString& b)
{
    if (!g_exchangeEnabled)
        return false;
    const QByteArray pa = QFile::encodeName(a);
    const QByteArray pb = QFile::encodeName(b);
    if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0)
        return true;
    qInfo() << "LocalStore: writeEditorSession exchange unavailable errno=" << errno;
    return false;
}

// How the session the write replaces was moved out of the way.
enum class OldSession { None, Exchanged, MovedAside };

// The flag could not be stored, so the new session would not be found after
// the relaunch: the write did not happen, and the session before it (if any)
// goes back under the session's name.
void putBackOldSession(OldSession how, const QString& target, const QString& staging)
{
    switch (how) {
    case OldSession::Exchanged:
        if (exchangeDirs(staging, target)) {
            LocalStore::removeDirRecursively(staging);
            return;
        }
        LocalStore::removeDirRecursively(target);
        QDir().rename(staging, target);
        return;
    case OldSession::MovedAside:
        LocalStore::removeDirRecursively(target);
        QDir().rename(previousDir(), target);
        return;
    case OldSession::None:
        LocalStore::removeDirRecursively(target);
        return;
    }
}

} // namespace

namespace LocalStoreSessionTesting {

void setStepHook(std::function<void(const QString& step)> hook)
{
    g_stepHook = std::move(hook);
}

void setAtomicExchangeEnabled(bool enabled)
{
    g_exchangeEnabled = enabled;
}

} // namespace LocalStoreSessionTesting

QString LocalStore::editorSessionDir()
{
    return configDir() + QStringLiteral("/editor-session");
}

void LocalStore::removeDirRecursively(const QString& path)
{
    if (path.isEmpty())
        return;
    QDir dir(path);
    if (!dir.exists())
        return;
    if (!dir.removeRecursively())
        qWarning() << "LocalStore: could not remove session dir" << path;
}

bool LocalStore::hasEditorSession()
{
    recoverInterruptedReplace();
    QSettings s;
    const bool flagged = s.value(kFlagKey, false).toBool();
    const bool result = flagged && QFileInfo::exists(editorSessionDir() + QLatin1Char('/') + kShotName);
    qInfo() << "LocalStore: hasEditorSession=" << result << " flagged=" << flagged;
    return result;
}

bool LocalStore::writeEditorSession(const QJsonObject& session, const QImage& shot,
                                    const QHash<QString, QImage>& assets, QString* error)
{
    if (shot.isNull()) {
        qWarning() << "LocalStore: writeEditorSession empty shot";
        return fail(error);
    }
    // Refused before anything is written, so an older session stays as it was.
    for (auto it = assets.constBegin(); it != assets.constEnd(); ++it) {
        if (!assetKeyReadsBack(it.key())) {
            qWarning() << "LocalStore: writeEditorSession bad asset name chars=" << it.key().size();
            return fail(error);
        }
    }

    recoverInterruptedReplace();
    const QString target = editorSessionDir();
    const QString staging = stagingDir();
    removeDirRecursively(staging);

    if (!QDir().mkpath(staging)) {
        qWarning() << "LocalStore: writeEditorSession mkpath failed" << staging;
        return fail(error);
    }
    step("staging-ready");

    if (!PngBytes::writeFile(shot, staging + QLatin1Char('/') + kShotName)) {
        qWarning() << "LocalStore: writeEditorSession shot save failed";
        removeDirRecursively(staging);
        return fail(error);
    }
    step("shot-written");

    for (auto it = assets.constBegin(); it != assets.constEnd(); ++it) {
        if (it.value().isNull() || !PngBytes::writeFile(it.value(), staging + QLatin1Char('/') + it.key())) {
            qWarning() << "LocalStore: writeEditorSession asset failed chars=" << it.key().size();
            removeDirRecursively(staging);
            return fail(error);
        }
        step("asset-written");
    }

    const QByteArray json = QJsonDocument(session).toJson(QJsonDocument::Compact);
    {
        QFile f(staging + QLatin1Char('/') + kJsonName);
        const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && f.write(json) == json.size() && f.flush();
        f.close();
        if (!ok || f.error() != QFileDevice::NoError) {
            qWarning() << "LocalStore: writeEditorSession json failed";
            removeDirRecursively(staging);
            return fail(error);
        }
    }
    step("json-written");

    // The new session takes the folder's name without a moment in which
    // neither it nor the old one is whole on disk.
    OldSession old = OldSession::None;
    if (dirExists(target)) {
        if (exchangeDirs(staging, target)) {
            old = OldSession::Exchanged;
            step("exchanged");
        } else {
            const QString previous = previousDir();
            removeDirRecursively(previous);
            if (!QDir().rename(target, previous)) {
                qWarning() << "LocalStore: writeEditorSession rename failed";
                removeDirRecursively(staging);
                return fail(error);
            }
            old = OldSession::MovedAside;
            step("old-moved-aside");
            if (!QDir().rename(staging, target)) {
                qWarning() << "LocalStore: writeEditorSession rename failed";
                QDir().rename(previous, target);
                removeDirRecursively(staging);
                return fail(error);
            }
            step("renamed");
        }
    } else if (!QDir().rename(staging, target)) {
        qWarning() << "LocalStore: writeEditorSession rename failed";
        removeDirRecursively(staging);
        return fail(error);
    } else {
        step("renamed");
    }

    {
        QSettings s;
        const bool room = settingsHaveRoom(s);
        if (room) {
            s.setValue(kFlagKey, true);
            s.sync();
        }
        // Without an organization name Qt keeps settings in memory only (as
        // some tests run); the program always has one, and there a refused
        // write means the flag is not on disk.
        const bool inMemoryOnly = QCoreApplication::organizationName().isEmpty();
        if (!room || (s.status() == QSettings::AccessError && !inMemoryOnly)) {
            qWarning() << "LocalStore: writeEditorSession flag not stored status=" << s.status();
            putBackOldSession(old, target, staging);
            return fail(error);
        }
    }
    step("flagged");

    // The old session now sits in the staging folder (exchange) or aside.
    removeDirRecursively(staging);
    removeDirRecursively(previousDir());
    step("old-removed");

    qInfo() << "LocalStore: writeEditorSession assets=" << assets.size() << " jsonBytes=" << json.size();
    return true;
}

bool LocalStore::readEditorSession(QJsonObject* session, QImage* shot,
                                   QHash<QString, QImage>* assets, QString* error)
{
    if (!session || !shot || !assets)
        return fail(error);

    recoverInterruptedReplace();
    const QString dir = editorSessionDir();
    const QImage loadedShot = PngBytes::readFile(dir + QLatin1Char('/') + kShotName);
    if (loadedShot.isNull()) {
        qWarning() << "LocalStore: readEditorSession missing shot";
        return fail(error);
    }

    QFile f(dir + QLatin1Char('/') + kJsonName);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning() << "LocalStore: readEditorSession missing json";
        return fail(error);
    }
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    f.close();
    if (!doc.isObject()) {
        qWarning() << "LocalStore: readEditorSession json not object";
        return fail(error);
    }

    *session = doc.object();
    *shot = loadedShot;
    assets->clear();

    const QStringList names = QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files);
    for (const QString& name : names) {
        if (name == kShotName)
            continue;
        const QImage image = PngBytes::readFile(dir + QLatin1Char('/') + name);
        if (image.isNull()) {
            qWarning() << "LocalStore: readEditorSession asset failed chars=" << name.size();
            return fail(error);
        }
        assets->insert(name, image);
    }

    qInfo() << "LocalStore: readEditorSession shot=" << loadedShot.size() << " assets=" << assets->size();
    return true;
}

void LocalStore::clearEditorSession()
{
    {
        // Without room the flag stays, and finds no session folder.
        QSettings s;
        if (settingsHaveRoom(s)) {
            s.remove(kFlagKey);
            s.sync();
        }
    }
    removeDirRecursively(editorSessionDir());
    removeDirRecursively(stagingDir());
    removeDirRecursively(previousDir());
    qInfo() << "LocalStore: editorSession cleared";
}
