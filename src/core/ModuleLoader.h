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

// A module's factory table under its own type: what each module's accessor
// returns, so a module names only its file and entry point.
template <typename Table>
class TypedModule {
public:
    TypedModule(QString fileName, const char* symbol) : m_factory(std::move(fileName), symbol) {}

    // The module's file name in the modules folder.
    QString moduleFileName() const { return m_factory.fileName(); }
    // Null with a description when the module cannot be loaded (a later call tries again). Any thread.
    const Table* get(QString* error = nullptr) { return static_cast<const Table*>(m_factory.get(error)); }
    // Uses `table` instead of the module (test programs, which link the module's code and do not run
    // from the application folder); null goes back to the module.
    void useLinked(const Table* table) { m_factory.useLinked(table); }

private:
    ModuleFactory m_factory;
};
