#pragma once

#include "update/engine/IUpdateUserDriver.h"

#include <QPointer>

class SparkleUpdater;

// The update engine's user driver (and the receiver of its cycle ends): shows
// nothing itself. Every step is logged and handed to a handler of the update
// controller; the two replies that are answered later (the update offer, the
// install-and-relaunch request) are held here; everything else is answered
// at once. Main thread only.
class TavrinelSparkleDriver : public IUpdateUserDriver
{
public:
    explicit TavrinelSparkleDriver(SparkleUpdater* updater);

    // Held replies. A new request replaces a held one, which goes unanswered
    // (and so counts as dismissed).
    UpdateReply foundReply;
    UpdateReply relaunchReply;

    void showUpdatePermissionRequest(const std::function<void(const UpdatePermissionResponse&)>& reply) override;
    void showUserInitiatedUpdateCheck() override;
    void showUpdateFound(const AppcastItem& item, const UpdateState& state, const UpdateReply& reply) override;
    void showUpdateNotFound(const UpdateError& error, const std::function<void()>& acknowledgement) override;
    void showUpdaterError(const std::optional<UpdateError>& error, const std::function<void()>& acknowledgement) override;
    void showDownloadInitiated() override;
    void showDownloadDidReceiveExpectedContentLength(quint64 length) override;
    void showDownloadDidReceiveDataOfLength(quint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(const UpdateReply& reply) override;
    void showInstallingUpdate(bool applicationTerminated) override;
    void dismissUpdateInstallation() override;
    void showUpdateInFocus() override;
    void didFinishUpdateCycle(UpdateCheck check, const std::optional<UpdateError>& error) override;
    void didAbortWithError(const UpdateError& error) override;

private:
    QPointer<SparkleUpdater> m_updater;
};

// Writes an error and its chain of causes to the log at warning level: at
// most eight errors, each with its details.
void logUpdaterError(const UpdateError* error, const char* tag);
