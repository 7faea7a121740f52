#pragma once

#include "update/engine/Appcast.h"
#include "update/engine/UpdateError.h"
#include "update/engine/UpdateReply.h"

#include <functional>
#include <optional>

// What the user driver learns of an update found.
struct UpdateState
{
    enum Stage { NotDownloaded = 0, Downloaded = 1, Installing = 2 };
    Stage stage = NotDownloaded;
    bool userInitiated = false;
};

// The kind of check a finished update cycle belonged to.
enum class UpdateCheck { Updates = 0, UpdatesInBackground = 1, UpdateInformation = 2 };

struct UpdatePermissionResponse
{
    bool automaticChecks = true;
    std::optional<bool> automaticDownloading;
    bool sendSystemProfile = false;
};

// The program's side of the update engine: every step of an update session
// is reported here, on the main thread, and the two decisions (install an
// update found, install and relaunch now) come back through their replies,
// which may be held and answered later. The same object hears the end of
// each update cycle.
class IUpdateUserDriver
{
public:
    virtual ~IUpdateUserDriver() = default;

    virtual void showUpdatePermissionRequest(const std::function<void(const UpdatePermissionResponse&)>& reply) = 0;
    virtual void showUserInitiatedUpdateCheck() = 0;
    virtual void showUpdateFound(const AppcastItem& item, const UpdateState& state, const UpdateReply& reply) = 0;
    // The feed holds nothing newer; error code NoUpdate.
    virtual void showUpdateNotFound(const UpdateError& error, const std::function<void()>& acknowledgement) = 0;
    virtual void showUpdaterError(const std::optional<UpdateError>& error,
                                  const std::function<void()>& acknowledgement) = 0;
    virtual void showDownloadInitiated() = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(quint64 length) = 0;
    virtual void showDownloadDidReceiveDataOfLength(quint64 length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    virtual void showReadyToInstallAndRelaunch(const UpdateReply& reply) = 0;
    // The helper takes over; the program quits next.
    virtual void showInstallingUpdate(bool applicationTerminated) = 0;
    // A session that showed an update ended without installing it.
    virtual void dismissUpdateInstallation() = 0;
    // A check was asked for while an update is already on offer.
    virtual void showUpdateInFocus() = 0;

    virtual void didFinishUpdateCycle(UpdateCheck check, const std::optional<UpdateError>& error) = 0;
    virtual void didAbortWithError(const UpdateError& error) = 0;
};
