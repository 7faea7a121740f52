#pragma once

// Save, copy and share: writes the export as a PNG file, copies it for an
// assistant application and uploads it to the cloud, with the busy and
// progress state of an upload and the wait of an export for the automatic blur.
#include <QObject>
#include <QString>
#include <QUrl>

class AuthSession;
class AutoRedaction;
class CloudClient;
class CopyHint;
class EditorDocument;
class TextEditing;
class ToolsBar;
class QWidget;

class ShotSharing : public QObject {
    Q_OBJECT

public:
    ShotSharing(EditorDocument* doc, TextEditing* text, ToolsBar* bar, CopyHint* hint, AutoRedaction* redaction,
                AuthSession* session, CloudClient* cloud, QWidget* window);

    bool shareBusy() const { return m_shareBusy; }
    // As a test sets it: straight into the state.
    void setShareBusyFlag(bool on) { m_shareBusy = on; }

    void saveLocal();
    void share();
    void copyExportedImageToClipboard(QWidget* anchor, const QString& agentName, const QString& bundleId);
    void onWebsiteSignInSettled(const QString& errorCode);
    void setShareBusy(bool busy);
    void setShareProgress(qint64 sent, qint64 total);

    // The file name offered by the save dialog, in the Pictures folder.
    QString suggestedSavePath() const;
    // The shot's page on the website, shown while it uploads.
    QUrl sharePageUrl() const;
    // The side of the busy indicator inside a Share Link button that high.
    static int busyIndicatorSide(int buttonHeight);

signals:
    void errorRaised(QString code);
    // The upload ended (published, failed or cancelled).
    void shareEnded();

private:
    // Before an export is taken: a running scan that will blur is waited for,
    // the window busy as during an upload, so the export holds its boxes; a
    // text opened meanwhile is committed after the wait. False: the export is
    // dropped (the scan was dropped, or the editor is gone), and a busy state
    // of its own is over.
    bool settleAutoBlur();
    // An export waits for the scan: another export is refused meanwhile.
    bool exportRefusedWhileWaiting() const;

    EditorDocument* m_doc;
    TextEditing* m_text;
    ToolsBar* m_bar;
    CopyHint* m_hint;
    AutoRedaction* m_redaction;
    AuthSession* m_session;
    CloudClient* m_cloud;
    QWidget* m_window;
    bool m_shareBusy = false;
    bool m_pendingShare = false;
    bool m_waitingForScan = false;
};
