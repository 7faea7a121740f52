/*
 * One shared module object for update-engine.so, found by its exported factory symbol.
 */
#include "update/engine/UpdateArchiveModule.h"

TypedModule<UpdateArchiveFactory>& updateArchiveModule()
{
    static TypedModule<UpdateArchiveFactory> module(QStringLiteral("update-engine.so"), TAV_UPDATE_ENGINE_MODULE_SYMBOL);
    return module;
}
