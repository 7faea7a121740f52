#pragma once

// Helpers shared by the MacPermissions files.
namespace MacPermissions {

// One info line naming the running copy (this platform signs nothing, so the
// team stays empty).
void logSigningIdentity(const char* context);
bool onMainThread();
// Whether the keyboard focus is in one of the program's windows (no log line).
bool applicationHasFocus();

} // namespace MacPermissions
