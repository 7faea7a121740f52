#include "update/engine/StagedBundle.h"

#include "core/PlistReader.h"
#include "update/engine/BundleSwap.h"
#include "update/engine/UpdateVersion.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

bool failWith(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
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
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.isSymLink())
            continue;
        const QString target = info.canonicalFilePath();
        if (target.isEmpty() || !(target == canonicalRoot || target.startsWith(canonicalRoot + QLatin1Char('/'))))
            return failWith(error, QStringLiteral("link out of the application folder: ") + info.filePath());
    }
    return true;
}

} // namespace StagedBundle
