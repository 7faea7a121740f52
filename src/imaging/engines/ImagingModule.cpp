// The entry point of the imaging engines module, which the program opens on
// the first scan, face search or cut-out.
#include "imaging/engines/ImagingEngineFactory.h"

extern "C" Q_DECL_EXPORT const void* tavrinel_imaging_engines_v1()
{
    return &linkedImagingEngines();
}
