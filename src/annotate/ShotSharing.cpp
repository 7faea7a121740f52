// Not built yet: the Save, Share Link and agent buttons are disabled, and a
// call that arrives anyway says so in the log.
#include "annotate/ShotSharing.h"

#include "annotate/CopyHint.h"
#include "annotate/EditorDocument.h"
#include "annotate/ToolsBar.h"
#include "cloud/AuthSession.h"

#include <QDebug>
#include <QPushButton>

ShotSharing::ShotSharing(EditorDocument* doc, ToolsBar* bar, CopyHint* hint, AuthSession* session, CloudClient* cloud,
                         QWidget* window)
    : QObject(window)
    , m_doc(doc)
    , m_bar(bar)
    , m_hint(hint)
    , m_session(session)
    , m_cloud(cloud)
    , m_window(window)
{
    if (m_session) {
        connect(m_session, &AuthSession::websiteSignInSettled, this, &ShotSharing::onWebsiteSignInSettled);
    } else {
        qWarning() << "AnnotateWindow: no AuthSession, Share cannot start website sign-in";
    }
}

void ShotSharing::saveLocal()
{
    qWarning() << "AnnotateWindow: save not available yet fileId=" << m_doc->fileId();
}

void ShotSharing::share()
{
    qWarning() << "AnnotateWindow: share not available yet fileId=" << m_doc->fileId();
}

void ShotSharing::copyExportedImageToClipboard(QWidget* anchor, const QString& agentName, const QString& bundleId)
{
    qWarning() << "AnnotateWindow: copy not available yet agent=" << agentName << "bundleId=" << bundleId
               << "anchor=" << (anchor != nullptr);
}

void ShotSharing::onWebsiteSignInSettled(const QString& errorCode)
{
    const bool waiting = m_pendingShare;
    m_pendingShare = false;
    const bool signedIn = m_session && m_session->hasSession();
    if (!errorCode.isEmpty()) {
        if (errorCode == QLatin1String("AUTH_OAUTH_DENIED")) {
            qInfo() << "AnnotateWindow: website sign-in canceled, share not resumed";
            return;
        }
        emit errorRaised(errorCode);
        return;
    }
    if (signedIn && waiting) {
        qInfo() << "AnnotateWindow: resume share after website sign-in";
        share();
    }
}

void ShotSharing::setShareBusy(bool busy)
{
    qWarning() << "AnnotateWindow: setShareBusy not available yet busy=" << busy;
}

void ShotSharing::setShareProgress(qint64 sent, qint64 total)
{
    qWarning() << "AnnotateWindow: setShareProgress not available yet sent=" << sent << " total=" << total;
}
