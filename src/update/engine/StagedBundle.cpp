#include "update/engine/StagedBundle.h"

#include "core/PlistReader.h"
#include "update/engine/BundleSwap.h"
#include "update/engine/UpdateVersion.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool failWith(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// The path with every link followed, as the kernel resolves it; empty with the
// reason for any failure (a dangling link, a loop, a folder that cannot be
// searched), where a resolver that keeps the unresolved path would let it
// look inside.
QString resolved(const QString& path, QString* why)
{
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    const QString result = QFile::decodeName(real);
    std::free(real);
    return result;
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
    PlistDict plist;
    QString why;
    if (!PlistReader::readFile(root + QStringLiteral("/Info.plist"), &plist, &why))
        return failWith(error, QStringLiteral("Info.plist unreadable: ") + why);
    const QString identifier = plist.value(QStringLiteral("CFBundleIdentifier")).text;
    if (identifier != bundleIdentifier)
        return failWith(error, QStringLiteral("bundle identifier %1 differs from %2").arg(identifier, bundleIdentifier));
    const QString staged = plist.value(QStringLiteral("CFBundleVersion")).text;
    if (!UpdateVersion::parse(staged) || UpdateVersion::compare(staged, version) != 0)
        return failWith(error, QStringLiteral("version %1 differs from the announced %2").arg(staged, version));
    const QString canonicalRoot = resolved(root, &why);
    if (canonicalRoot.isEmpty())
        return failWith(error, QStringLiteral("the staged folder does not resolve: ") + why);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.isSymLink())
            continue;
        const QString target = resolved(info.filePath(), &why);
        if (target.isEmpty())
            return failWith(error, QStringLiteral("link that does not resolve (%1): %2").arg(why, info.filePath()));
        if (!(target == canonicalRoot || target.startsWith(canonicalRoot + QLatin1Char('/'))))
            return failWith(error, QStringLiteral("link out of the application folder: ") + info.filePath());
    }
    return true;
}

} // namespace StagedBundle
