#pragma once

#include "update/engine/UpdateError.h"

// The update engine as its controller drives it (main thread only).
class IUpdateEngine
{
public:
    virtual ~IUpdateEngine() = default;

    // Checks the configuration (update key, feed address, running version)
    // and starts the scheduled checks. False with the reason otherwise.
    virtual bool startUpdater(UpdateError* error) = 0;
    // A session runs from a check until its cycle finishes; it stays open
    // while a reply is held.
    virtual bool sessionInProgress() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
};
