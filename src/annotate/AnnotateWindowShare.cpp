// Save, copy to an assistant and share. Not built yet: their buttons are
// disabled, and a call that arrives anyway says so in the log.
#include "annotate/AnnotateWindow.h"

#include "cloud/AuthSession.h"

#include <QDebug>
#include <QFrame>
#include <QTimer>

void AnnotateWindow::saveLocal()
{
    qWarning() << "AnnotateWindow: save not available yet fileId=" << fileId;
}

void AnnotateWindow::share()
{
    qWarning() << "AnnotateWindow: share not available yet fileId=" << fileId;
}

void AnnotateWindow::copyExportedImageToClipboard(QWidget* anchor, QString agentName, QString bundleId)
{
    qWarning() << "AnnotateWindow: copy not available yet agent=" << agentName << "bundleId=" << bundleId
               << "anchor=" << (anchor != nullptr);
}

void AnnotateWindow::showCopyHint(QWidget* anchor, QString text)
{
    qWarning() << "AnnotateWindow: copy hint not available yet text=" << text << "anchor=" << (anchor != nullptr);
}

void AnnotateWindow::hideCopyHint()
{
    // Safe to call before the hint exists. The anchor is cleared either way.
    if (copyHintTimer)
        copyHintTimer->stop();
    if (copyHint)
        copyHint->hide();
    copyHintAnchor = nullptr;
}

void AnnotateWindow::onWebsiteSignInSettled(QString errorCode)
{
    // pendingShare is read and cleared up front, so every outcome, including denial or an error,
    // consumes it. No stale share resumes on a later sign-in.
    const bool waiting = pendingShare;
    pendingShare = false;
    const bool signedIn = session && session->hasSession();
    if (!errorCode.isEmpty()) {
        // A denied sign-in ends quietly; any other non-empty code is shown as an error.
        if (errorCode == QLatin1String("AUTH_OAUTH_DENIED")) {
            qInfo() << "AnnotateWindow: website sign-in canceled, share not resumed";
            return;
        }
        showError(errorCode);
        return;
    }
    // Share resumes only when a session now exists and a share had been waiting for sign-in.
    if (signedIn && waiting) {
        qInfo() << "AnnotateWindow: resume share after website sign-in";
        share();
    }
}

void AnnotateWindow::setShareBusy(bool busy)
{
    qWarning() << "AnnotateWindow: setShareBusy not available yet busy=" << busy;
}

void AnnotateWindow::setShareProgress(qint64 sent, qint64 total)
{
    qWarning() << "AnnotateWindow: setShareProgress not available yet sent=" << sent << " total=" << total;
}
