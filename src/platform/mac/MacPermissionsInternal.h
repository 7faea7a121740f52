#pragma once

// Helpers shared by the MacPermissions files.
namespace MacPermissions {

// One info line naming the running copy (this platform signs nothing, so the
// team stays empty).
void logSigningIdentity(const char* context);
bool onMainThread();

} // namespace MacPermissions
