#pragma once

#include <QFunctionPointer>
#include <QMutex>
#include <QString>

#include <utility>

// Finds and opens the program's modules: shared libraries in the application
// folder's lib/ (bin/../lib, in the build tree as in an installed copy),
// opened only when a feature first needs one. A module, once open, stays.
namespace ModuleLoader {

// The address of `symbol` in the module `fileName`; null with a description
// in `*error` when the module is missing, cannot be opened or lacks it.
// Any thread.
QFunctionPointer resolve(const QString& fileName, const char* symbol, QString* error);

// Where modules are looked for.
QString directory();
// Looks in `dir` instead (tests); empty restores the application folder's lib/.
void setDirectory(const QString& dir);

} // namespace ModuleLoader

// One module's factory table: what its entry point (a C function without
// arguments) returns, fetched once; or a table linked into the program
// instead (test programs, which do not run from the application folder).
class ModuleFactory {
public:
    ModuleFactory(QString fileName, const char* symbol) : m_fileName(std::move(fileName)), m_symbol(symbol) {}

    QString fileName() const { return m_fileName; }
    // Null with a description when the module cannot be loaded; a later call tries again.
    const void* get(QString* error);
    void useLinked(const void* table);

private:
    QMutex m_mutex;
    const QString m_fileName;
    const char* const m_symbol;
    const void* m_linked = nullptr;
    const void* m_loaded = nullptr;
};
