#pragma once

#include <QString>

// The global hot-key service: registers the two capture hot keys from their
// specs, or fails with an error code.
class IHotkeyBackend {
public:
    virtual ~IHotkeyBackend() = default;
    virtual bool registerHotkeys(const QString& pathSpec, const QString& fullScreenSpec, QString* error) = 0;
};
