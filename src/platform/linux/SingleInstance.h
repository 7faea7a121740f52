#pragma once

// Set in the environment of a relaunched instance: the pid of the instance it
// replaces, which it waits for (bounded) before claiming the single-instance
// socket and the global key grabs.
namespace SingleInstance {
constexpr const char* kRelaunchWaitPidEnv = "TAVRINEL_RELAUNCH_WAIT_PID";
}
