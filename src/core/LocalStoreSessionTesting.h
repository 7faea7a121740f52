#pragma once

#include <QString>

#include <functional>

// Test seams of the editor-session storage. Not for product code.
namespace LocalStoreSessionTesting {

// Called after each step of writeEditorSession with the step's name
// ("staging-ready", "shot-written", "asset-written", "json-written",
// "exchanged", "old-moved-aside", "renamed", "flagged", "old-removed").
// An empty function removes the hook.
void setStepHook(std::function<void(const QString& step)> hook);

// false: replace an existing session by moving it aside first, the route
// taken on file systems without an atomic exchange of two folders.
void setAtomicExchangeEnabled(bool enabled);

} // namespace LocalStoreSessionTesting
