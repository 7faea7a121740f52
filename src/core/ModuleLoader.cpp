/*
 * Resolves entry points of shared libraries in one process-wide modules folder, and caches each
 * module's factory table. The folder override is a global string under its own mutex.
 * ModuleFactory::get prefers a linked table; otherwise it resolves the entry point and calls it
 * once. A failed resolve leaves the cached table null, so the next call tries again.
 */
#include "core/ModuleLoader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibrary>
#include <QMutex>

namespace {

QMutex g_mutex;
QString g_directory;

} // namespace

namespace ModuleLoader {

QString directory()
{
    QMutexLocker lock(&g_mutex);
    // The default is computed on each call and never stored, so setDirectory with an empty string
    // brings it back; e.g. /opt/app/bin gives /opt/app/lib.
    if (!g_directory.isEmpty())
        return g_directory;
    if (!QCoreApplication::instance())
        return QString();
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib"));
}

void setDirectory(const QString& dir)
{
    QMutexLocker lock(&g_mutex);
    g_directory = dir;
}

QFunctionPointer resolve(const QString& fileName, const char* symbol, QString* error)
{
    // directory() locks g_mutex only for itself, so concurrent resolve calls do not wait on each
    // other's library loading.
    const QString dir = directory();
    if (dir.isEmpty()) {
        if (error)
            *error = QStringLiteral("no application folder to load %1 from").arg(fileName);
        return nullptr;
    }
    const QString path = QDir(dir).filePath(fileName);
    // Never unloaded: objects the module made may outlive any one caller.
    QLibrary library(path);
    QFunctionPointer entry = library.resolve(symbol);
    if (!entry) {
        if (error)
            *error = library.errorString();
        qWarning() << "ModuleLoader: cannot load" << path << library.errorString();
        return nullptr;
    }
    qInfo() << "ModuleLoader: loaded" << path;
    return entry;
}

} // namespace ModuleLoader

const void* ModuleFactory::get(QString* error)
{
    QMutexLocker lock(&m_mutex);
    if (m_linked)
        return m_linked;
    if (!m_loaded) {
        using Entry = const void* (*)();
        // m_mutex stays held across loading and the entry call, so threads asking at once run the
        // entry point only once.
        if (const auto entry = reinterpret_cast<Entry>(ModuleLoader::resolve(m_fileName, m_symbol, error)))
            m_loaded = entry();
    }
    return m_loaded;
}

void ModuleFactory::useLinked(const void* table)
{
    QMutexLocker lock(&m_mutex);
    m_linked = table;
}
