#pragma once

// Save, copy and share: writes the export as a PNG file, copies it for an
// assistant application and uploads it to the cloud, with the busy and
// progress state of an upload.
#include <QObject>
#include <QString>

class AuthSession;
class CloudClient;
class CopyHint;
class EditorDocument;
class ToolsBar;
class QWidget;

class ShotSharing : public QObject {
    Q_OBJECT

public:
    ShotSharing(EditorDocument* doc, ToolsBar* bar, CopyHint* hint, AuthSession* session, CloudClient* cloud,
                QWidget* window);

    bool shareBusy() const { return m_shareBusy; }
    // As a test sets it: straight into the state.
    void setShareBusyFlag(bool on) { m_shareBusy = on; }

    void saveLocal();
    void share();
    void copyExportedImageToClipboard(QWidget* anchor, const QString& agentName, const QString& bundleId);
    void onWebsiteSignInSettled(const QString& errorCode);
    void setShareBusy(bool busy);
    void setShareProgress(qint64 sent, qint64 total);

signals:
    void errorRaised(QString code);

private:
    EditorDocument* m_doc;
    ToolsBar* m_bar;
    CopyHint* m_hint;
    AuthSession* m_session;
    CloudClient* m_cloud;
    QWidget* m_window;
    bool m_shareBusy = false;
    bool m_pendingShare = false;
};
