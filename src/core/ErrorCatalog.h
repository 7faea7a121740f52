#pragma once

#include <QString>

// The one source of user-visible error sentences, keyed by UPPER_SNAKE code.
namespace ErrorCatalog {

// The sentence for the code; any code the table lacks (the empty one too)
// gets the sentence of "UNKNOWN_ERROR". Logs one warning per call.
QString message(const QString& code);

} // namespace ErrorCatalog
