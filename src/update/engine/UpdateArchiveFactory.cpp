/*
 * Hands out one static table naming the signature check and extraction linked into this binary.
 */
#include "update/engine/UpdateArchiveFactory.h"

#include "update/engine/UpdateSignature.h"

const UpdateArchiveFactory& linkedUpdateArchive()
{
    static const UpdateArchiveFactory factory{UpdateSignature::verifyDescriptor,
                                                 ArchiveExtractor::extractDescriptor};
    return factory;
}
