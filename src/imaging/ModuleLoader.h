#pragma once

#include <QFunctionPointer>
#include <QString>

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
