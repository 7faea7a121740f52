#pragma once

#include <QStringList>
#include <QUrl>

#include <functional>

// tavrinel: URLs reach the running program: the desktop entry that names it
// the scheme's handler, and a second start of the program that hands its URL
// argument over (see forwardToRunningInstance). Main thread only.
namespace MacUrlHandler {

// Stores the one handler (a later call replaces it), names the program the
// handler of the scheme and hands over URLs that arrived before.
void install(const std::function<void(const QUrl&)>& handler);

// Call once at start, after the application object exists, with its
// arguments. True when another instance runs and has been handed the
// tavrinel: URLs among them: this process should then exit. False when this
// is the running instance: it listens for later starts, and its own URL
// arguments wait for install.
bool forwardToRunningInstance(const QStringList& arguments);

// The quit was accepted: stop taking URLs and let the next start become the
// running instance without waiting for this process's last steps.
void releaseInstance();

} // namespace MacUrlHandler
