/*
 * Builds engine errors: make sets code, description and the engine's domain; causedBy returns a
 * copy with the given cause attached.
 */
#include "update/engine/UpdateError.h"

UpdateError UpdateError::make(int code, const QString& description)
{
    UpdateError e;
    e.code = code;
    e.domain = kUpdateErrorDomain;
    e.description = description;
    return e;
}

UpdateError UpdateError::causedBy(const UpdateError& cause) const
{
    UpdateError e = *this;
    // The cause is copied into a shared immutable object, so copies of this error share one chain.
    e.underlying = std::make_shared<const UpdateError>(cause);
    return e;
}
