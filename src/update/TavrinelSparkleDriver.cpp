/*
 * Adapts the update engine's user-driver callbacks to the update controller. Each callback logs
 * what happened and forwards it to a handler of the SparkleUpdater it was built with. That pointer
 * is held through a QPointer, so every forward is skipped once that object is gone. Requests that
 * need no decision are answered inside the callback: permission, no update and errors. The update
 * offer and the install-and-relaunch request store their reply in foundReply or relaunchReply for
 * the controller to answer later.
 */
#include "update/TavrinelSparkleDriver.h"

#include "core/Logger.h"
#include "platform/mac/MacPermissions.h"
#include "update/SparkleUpdater.h"

#include <QDebug>

TavrinelSparkleDriver::TavrinelSparkleDriver(SparkleUpdater* updater) : m_updater(updater) {}

// Each level of the chain gets its own warning line, followed by one line per userInfo entry.
// Byte-array values are logged only by their size; other values are logged as quoted text. The
// walk follows underlying until it is null or eight levels were written, so a longer chain is cut
// rather than followed to its end.
void logUpdaterError(const UpdateError* error, const char* tag)
{
    if (!error) {
        qWarning().noquote() << "SparkleUpdater:" << tag << "error is nil";
        return;
    }
    // The texts carry what came from outside (feed, archive entries, server
    // answers): quoted and escaped, they cannot forge a log line.
    const UpdateError* e = error;
    for (int depth = 0; e && depth < 8; ++depth) {
        QDebug line = qWarning().noquote();
        line << "SparkleUpdater:" << tag << " depth=" << depth << " domain=" << e->domain << " code=" << e->code
             << " desc=";
        line.quote() << e->description;
        line.noquote() << " reason=";
        line.quote() << e->failureReason;
        line.noquote() << " recovery=";
        line.quote() << e->recoverySuggestion;
        for (const auto& [key, value] : e->userInfo) {
            if (value.typeId() == QMetaType::QByteArray) {
                qWarning().noquote() << "SparkleUpdater:" << tag << " userInfo" << key
                                     << " bytes=" << value.toByteArray().size();
            } else {
                QDebug info = qWarning().noquote();
                info << "SparkleUpdater:" << tag << " userInfo" << key << "=";
                info.quote() << value.toString();
            }
        }
        e = e->underlying.get();
    }
}

void TavrinelSparkleDriver::showUpdatePermissionRequest(
    const std::function<void(const UpdatePermissionResponse&)>& reply)
{
    qInfo() << "SparkleUpdater: permission request, auto-check on, auto-install off";
    // The reply goes out before the controller is told, so the engine gets its fixed answer even
    // when the updater no longer exists.
    reply(UpdatePermissionResponse{true, false, false});
    if (m_updater)
        m_updater->handlePermission();
}

void TavrinelSparkleDriver::showUserInitiatedUpdateCheck()
{
    qInfo() << "SparkleUpdater: user-initiated check ignored, no extra window";
}

void TavrinelSparkleDriver::showUpdateFound(const AppcastItem& item, const UpdateState& state, const UpdateReply& reply)
{
    // True when the engine is already past the download for this item. It is passed on as the last
    // argument to handleUpdateFound.
    const bool alreadyDownloaded = state.stage == UpdateState::Downloaded || state.stage == UpdateState::Installing;
    // Both versions are the feed's own text.
    qInfo().noquote() << "SparkleUpdater: update found version=" << Logger::loggableText(item.displayVersion)
                      << " sparkleVersion=" << Logger::loggableText(item.version)
                      << " informationOnly=" << item.informationOnly << " critical=" << item.critical
                      << " stage=" << int(state.stage) << " userInitiated=" << state.userInitiated;
    // Information-only items are answered with Dismiss here and never reach the controller or
    // foundReply.
    if (item.informationOnly) {
        qInfo() << "SparkleUpdater: information-only update, dismiss, no install card";
        reply(UpdateChoice::Dismiss);
        return;
    }
    // Stored even when m_updater is null, and overwritten by the next offer.
    foundReply = reply;
    if (m_updater)
        m_updater->handleUpdateFound(item.displayVersion, item.version, false, alreadyDownloaded);
}

void TavrinelSparkleDriver::showUpdateNotFound(const UpdateError& error, const std::function<void()>& acknowledgement)
{
    qInfo() << "SparkleUpdater: no update desc=" << error.description;
    if (m_updater)
        m_updater->handleNoUpdate();
    acknowledgement();
}

void TavrinelSparkleDriver::showUpdaterError(const std::optional<UpdateError>& error,
                                             const std::function<void()>& acknowledgement)
{
    logUpdaterError(error ? &*error : nullptr, "updater error");
    // Without an error the controller is still called, with code -1 and an empty domain and
    // description.
    const int code = error ? error->code : -1;
    const QString domain = error ? error->domain : QString();
    const QString description = error ? error->description : QString();
    if (m_updater)
        m_updater->handleUpdaterError(code, domain, description);
    // The engine is acknowledged only after the controller's handler ran, or was skipped.
    acknowledgement();
}

void TavrinelSparkleDriver::showDownloadInitiated()
{
    qInfo() << "SparkleUpdater: download initiated";
    if (m_updater)
        m_updater->handleDownloadStarted();
}

void TavrinelSparkleDriver::showDownloadDidReceiveExpectedContentLength(quint64 length)
{
    qInfo() << "SparkleUpdater: expected bytes=" << length;
    if (m_updater)
        m_updater->handleDownloadExpected(qint64(length));
}

// Unlike the other steps, this one writes no log line. The engine's quint64 is narrowed to qint64
// for the controller.
void TavrinelSparkleDriver::showDownloadDidReceiveDataOfLength(quint64 length)
{
    if (m_updater)
        m_updater->handleDownloadReceived(qint64(length));
}

void TavrinelSparkleDriver::showDownloadDidStartExtractingUpdate()
{
    qInfo() << "SparkleUpdater: extract started";
    if (m_updater)
        m_updater->handleExtractStarted();
}

void TavrinelSparkleDriver::showExtractionReceivedProgress(double progress)
{
    qInfo() << "SparkleUpdater: extract progress=" << progress;
    if (m_updater)
        m_updater->handleExtractProgress(progress);
}

void TavrinelSparkleDriver::showReadyToInstallAndRelaunch(const UpdateReply& reply)
{
    qInfo() << "SparkleUpdater: ready to install and relaunch";
    // Held for the controller, which answers it later; a new request replaces it.
    relaunchReply = reply;
    if (m_updater)
        m_updater->handleReadyToRelaunch();
}

void TavrinelSparkleDriver::showInstallingUpdate(bool applicationTerminated)
{
    qInfo() << "SparkleUpdater: installing terminated=" << applicationTerminated;
    if (m_updater) {
        // The quit permission is granted under this tag before the controller hears of the
        // install, and only while the updater exists.
        MacPermissions::allowQuit("sparkle-installing");
        m_updater->handleInstalling();
    }
}

void TavrinelSparkleDriver::dismissUpdateInstallation()
{
    qInfo() << "SparkleUpdater: dismiss installation";
    if (m_updater)
        m_updater->handleDismissed();
}

void TavrinelSparkleDriver::showUpdateInFocus()
{
    qInfo() << "SparkleUpdater: showUpdateInFocus";
    if (m_updater)
        m_updater->handleShowInFocus();
}

void TavrinelSparkleDriver::didFinishUpdateCycle(UpdateCheck check, const std::optional<UpdateError>& error)
{
    if (error)
        logUpdaterError(&*error, "cycle finished");
    // A cycle without error is reported with code 0 and empty text, unlike the -1 that
    // showUpdaterError uses.
    const int code = error ? error->code : 0;
    const QString text = error ? error->description : QString();
    qInfo() << "SparkleUpdater: didFinishUpdateCycle check=" << int(check) << " code=" << code
            << " hasError=" << error.has_value();
    if (m_updater)
        m_updater->handleCycleFinished(int(check), code, text);
}

void TavrinelSparkleDriver::didAbortWithError(const UpdateError& error)
{
    // Only logged; the controller is not told of an abort.
    logUpdaterError(&error, "didAbortWithError");
}
