// The entry point of the update engine module, which the program opens when
// a downloaded update is to be checked and unpacked.
#include "update/engine/UpdateArchiveFactory.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT const void* tavrinel_update_engine_v2()
{
    return &linkedUpdateArchive();
}
