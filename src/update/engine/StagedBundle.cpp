#include "update/engine/StagedBundle.h"

#include "core/PlistReader.h"
#include "update/engine/BundleSwap.h"
#include "update/engine/FolderLink.h"
#include "update/engine/UpdateVersion.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool failWith(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The path with every link followed, as the kernel resolves it; empty with the
// reason for any failure (a dangling link, a loop, a folder that cannot be
// searched), where a resolver that keeps the unresolved path would let it
// look inside.
QString resolved(const QString& path, QString* why)
{
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real) {
        *why = errnoText();
        return QString();
    }
    const QString result = QFile::decodeName(real);
    std::free(real);
    return result;
}

QString linkTarget(const QString& path)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof(buffer));
    return n > 0 && size_t(n) < sizeof(buffer) ? QFile::decodeName(QByteArray(buffer, int(n))) : QString();
}

// Every link must resolve, and stay inside the folder wherever it sits: the
// folder is checked here, in the staging folder, and runs after the swap.
bool checkLinks(const QString& root, QString* error)
{
    QString why;
    const QString canonicalRoot = resolved(root, &why);
    if (canonicalRoot.isEmpty())
        return failWith(error, QStringLiteral("the staged folder does not resolve: ") + why);
    const QFileInfo rootInfo(root);
    const QString parent = rootInfo.absolutePath();
    const QString name = rootInfo.fileName();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.isSymLink())
            continue;
        const QString target = resolved(info.filePath(), &why);
        if (target.isEmpty())
            return failWith(error, QStringLiteral("link that does not resolve (%1): %2").arg(why, info.filePath()));
        const QString linkPath = name + QLatin1Char('/') + QDir(root).relativeFilePath(info.filePath());
        if (!(target == canonicalRoot || target.startsWith(canonicalRoot + QLatin1Char('/')))
            || !FolderLink::staysInside(parent, linkPath, linkTarget(info.filePath()), name))
            return failWith(error, QStringLiteral("link out of the application folder: ") + info.filePath());
    }
    return true;
}

} // namespace

namespace StagedBundle {

bool validate(const QString& root, const QString& bundleIdentifier, const QString& version, QString* error)
{
    const QFileInfo program(root + QStringLiteral("/bin/tavrinel"));
    if (!program.exists() || program.isSymLink() || !program.isFile() || !program.isExecutable())
        return failWith(error, QStringLiteral("bin/tavrinel missing or not executable"));
    if (QFileInfo::exists(root + QLatin1Char('/') + BundleSwap::workDirName()))
        return failWith(error, QStringLiteral("the archive carries an install work folder"));
    // Before anything is read: a file read through a link could be anything.
    if (!checkLinks(root, error))
        return false;
    PlistDict plist;
    QString why;
    if (!PlistReader::readRegularFile(root + QStringLiteral("/Info.plist"), &plist, &why))
        return failWith(error, QStringLiteral("Info.plist unreadable: ") + why);
    const QString identifier = plist.value(QStringLiteral("CFBundleIdentifier")).text;
    if (identifier != bundleIdentifier)
        return failWith(error, QStringLiteral("bundle identifier %1 differs from %2").arg(identifier, bundleIdentifier));
    const QString staged = plist.value(QStringLiteral("CFBundleVersion")).text;
    if (!UpdateVersion::parse(staged) || UpdateVersion::compare(staged, version) != 0)
        return failWith(error, QStringLiteral("version %1 differs from the announced %2").arg(staged, version));
    return true;
}

} // namespace StagedBundle
