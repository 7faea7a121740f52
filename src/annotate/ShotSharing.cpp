/*
 * Turns the editor's export into one of three things: a saved PNG file, a clipboard copy handed to
 * another application, or an upload published through the cloud client. It also keeps the Share
 * Link button's busy and progress widgets in step. Each export path first commits any open text
 * edit, then calls settleAutoBlur, which may block on the automatic blur scan. While that wait
 * runs, save and copy are turned away by exportRefusedWhileWaiting, and share is turned away by
 * the busy flag. A share without a session starts website sign-in and returns;
 * onWebsiteSignInSettled later calls share again. A successful save or share closes the window.
 */
#include "annotate/ShotSharing.h"

#include "annotate/AutoRedaction.h"
#include "annotate/CopyHint.h"
#include "annotate/EditorDocument.h"
#include "annotate/PngSaveDialog.h"
#include "annotate/TextEditing.h"
#include "annotate/ToolsBar.h"
#include "cloud/AuthSession.h"
#include "cloud/CloudClient.h"
#include "core/Analytics.h"
#include "core/Config.h"
#include "imaging/CloudPngEncoder.h"
#include "platform/mac/MacPermissions.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

// Parented to the window, so it is deleted with it. The document, text editing, tool bar, hint and
// window pointers are used without null checks, while the session, redaction and cloud pointers
// are checked where used.
ShotSharing::ShotSharing(EditorDocument* doc, TextEditing* text, ToolsBar* bar, CopyHint* hint,
                         AutoRedaction* redaction, AuthSession* session, CloudClient* cloud, QWidget* window)
    : QObject(window)
    , m_doc(doc)
    , m_text(text)
    , m_bar(bar)
    , m_hint(hint)
    , m_redaction(redaction)
    , m_session(session)
    , m_cloud(cloud)
    , m_window(window)
{
    // Without a session object the sign-in signal has nothing to connect to, so no deferred share
    // can resume; share() reports STORAGE_NEED_SIGN_IN instead.
    if (m_session) {
        connect(m_session, &AuthSession::websiteSignInSettled, this, &ShotSharing::onWebsiteSignInSettled);
    } else {
        qWarning() << "AnnotateWindow: no AuthSession, Share cannot start website sign-in";
    }
}

QString ShotSharing::suggestedSavePath() const
{
    // The name joins the application name, the local time to the second and the document's fileId
    // with hyphens. Two saves of one document within the same second therefore suggest the same
    // name.
    const QString name = QStringLiteral("%1-%2-%3.png")
                             .arg(QCoreApplication::applicationName(),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")),
                                  m_doc->fileId());
    // A fresh account may have no Pictures folder yet; the dialog would then
    // open in the program's working folder.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // An empty location and a path that is not an existing folder both fall back to the home
    // folder.
    const bool hasPictures = !pictures.isEmpty() && QFileInfo(pictures).isDir();
    if (!hasPictures)
        qInfo() << "AnnotateWindow: no Pictures folder, save suggested in home";
    return QDir(hasPictures ? pictures : QDir::homePath()).filePath(name);
}

QUrl ShotSharing::sharePageUrl() const
{
    // RemoveQuery strips the ?uploading=1 part wherever this URL is logged.
    return QUrl(Config::websiteBaseUrl() + QStringLiteral("/screenshot/") + m_doc->fileId()
                    + QStringLiteral("?uploading=1"),
                QUrl::TolerantMode);
}

bool ShotSharing::exportRefusedWhileWaiting() const
{
    // Each refused attempt is logged; true tells the caller to return without exporting.
    if (m_waitingForScan)
        qWarning() << "AnnotateWindow: export ignored while waiting for the automatic blur";
    return m_waitingForScan;
}

bool ShotSharing::settleAutoBlur()
{
    // No redaction, or no blur pending, means the export can be taken at once.
    if (!m_redaction || !m_redaction->blurPending())
        return true;
    const bool wasBusy = m_shareBusy;
    // The guard detects that this object was deleted during waitForScan. After that no member may
    // be touched.
    const QPointer<ShotSharing> self(this);
    m_waitingForScan = true;
    if (!wasBusy)
        setShareBusy(true);
    // A scan that fails ends the wait all the same: the export goes on, as
    // without automatic blur.
    const bool applied = m_redaction->waitForScan();
    if (!self)
        return false;
    m_waitingForScan = false;
    // The busy state is cleared when this call set it. It is also cleared when the scan was
    // dropped, even if the caller had set it: share returns on false without clearing its own busy
    // state, so its button comes back here. A caller that was busy and got true stays busy.
    if (!wasBusy || !applied)
        setShareBusy(false);
    // The canvas took input meanwhile: a text typed since goes out with the
    // shot as one committed step (a shape still being drawn stays out of
    // every export).
    if (applied)
        m_text->commitTextEdit();
    return applied;
}

void ShotSharing::saveLocal()
{
    // The order is: refuse during a wait, commit text, ask for a path, then wait for the blur. A
    // cancelled dialog therefore never waits for the scan.
    if (exportRefusedWhileWaiting())
        return;
    m_text->commitTextEdit();
    QString path;
    {
        // The dialog lives in its own scope, so it is destroyed before the wait and the write.
        PngSaveDialog dialog(m_window, suggestedSavePath());
        if (dialog.exec() == QDialog::Accepted)
            path = dialog.selectedFiles().value(0);
    }
    if (path.isEmpty()) {
        qInfo() << "AnnotateWindow: local save canceled fileId=" << m_doc->fileId();
        return;
    }
    if (!settleAutoBlur())
        return;
    QString encodeCode;
    const QByteArray png = CloudPngEncoder::encode(m_doc->exportedImage(), &encodeCode);
    if (png.isEmpty()) {
        qWarning() << "AnnotateWindow: local save encode failed path=" << path << " encodeCode=" << encodeCode
                   << " fileId=" << m_doc->fileId();
        // An encoder error code, when given, is reported in place of the generic
        // LOCAL_SAVE_FAILED.
        emit errorRaised(encodeCode.isEmpty() ? QStringLiteral("LOCAL_SAVE_FAILED") : encodeCode);
        return;
    }
    // Written beside the chosen file and moved over it only when complete, so
    // a failed save leaves a file it would replace as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "AnnotateWindow: local save open failed path=" << path << " error=" << file.errorString()
                   << " pngBytes=" << png.size();
        emit errorRaised(QStringLiteral("LOCAL_SAVE_FAILED"));
        return;
    }
    const qint64 written = file.write(png);
    if (written != png.size()) {
        qWarning() << "AnnotateWindow: local save write failed path=" << path << " written=" << written
                   << " expected=" << png.size() << " error=" << file.errorString();
        // A short write discards the temporary file and leaves the target untouched.
        file.cancelWriting();
        emit errorRaised(QStringLiteral("LOCAL_SAVE_FAILED"));
        return;
    }
    // Flushed here: a buffered tail that fails to reach the disk is not
    // reported by commit(), which would move a cut-off file over the old one.
    if (!file.flush() || !file.commit()) {
        qWarning() << "AnnotateWindow: local save flush failed path=" << path << " error=" << file.errorString()
                   << " pngBytes=" << png.size();
        emit errorRaised(QStringLiteral("LOCAL_SAVE_FAILED"));
        return;
    }
    qInfo() << "AnnotateWindow: local save ok path=" << path << " pngBytes=" << png.size()
            << " fileId=" << m_doc->fileId();
    // Only a complete commit records the save and closes the editor window. Every failure above
    // leaves the window open with an error.
    Analytics::instance()->track(QStringLiteral("save"), {});
    m_window->close();
}

void ShotSharing::copyExportedImageToClipboard(QWidget* anchor, const QString& agentName, const QString& bundleId)
{
    if (exportRefusedWhileWaiting())
        return;
    m_text->commitTextEdit();
    // The anchor may go while the export waits.
    const QPointer<QWidget> anchorWidget(anchor);
    if (!settleAutoBlur())
        return;
    // After the wait the anchor reads back as null if that widget was deleted meanwhile, and the
    // hint is given null.
    anchor = anchorWidget;
    const QImage image = m_doc->exportedImage();
    // An empty or zero-sized export is only logged, with no error signal, and the clipboard is
    // left as it was.
    if (image.isNull() || image.width() < 1 || image.height() < 1) {
        qWarning() << "AnnotateWindow: copy screenshot skipped empty size=" << image.size() << "agent=" << agentName
                   << "bundleId=" << bundleId << "anchor=" << (anchor != nullptr);
        return;
    }
    QString encodeCode;
    const QByteArray png = CloudPngEncoder::encode(image, &encodeCode);
    if (png.isEmpty()) {
        qWarning() << "AnnotateWindow: copy screenshot PNG encode failed size=" << image.size()
                   << "agent=" << agentName << "bundleId=" << bundleId << "encodeCode=" << encodeCode;
        return;
    }
    // The clipboard takes ownership of the MIME data passed to setMimeData.
    auto* mime = new QMimeData;
    mime->setImageData(image);
    mime->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    qInfo() << "AnnotateWindow: copy screenshot size=" << image.size() << "pngBytes=" << png.size()
            << "agent=" << agentName << "bundleId=" << bundleId;
    m_hint->showBelow(anchor, QStringLiteral("Screenshot copied. Paste it in %1").arg(agentName));
    // The result of opening the application is only logged; the copy has already happened.
    const bool opened = MacPermissions::openApplicationWithBundleIdentifier(bundleId);
    qInfo() << "AnnotateWindow: copy screenshot open application bundleId=" << bundleId << "ok=" << opened;
}

void ShotSharing::share()
{
    if (m_shareBusy) {
        qWarning() << "AnnotateWindow: share ignored, already uploading";
        return;
    }
    m_text->commitTextEdit();
    if (!m_session) {
        qWarning() << "AnnotateWindow: share needs AuthSession";
        emit errorRaised(QStringLiteral("STORAGE_NEED_SIGN_IN"));
        return;
    }
    // Four outcomes follow. A session that appeared already continues straight on. A started
    // browser sign-in returns and keeps m_pendingShare set. AUTH_IN_PROGRESS also keeps it set, so
    // the running sign-in resumes this share. Any other failure clears it and reports the code, or
    // AUTH_OAUTH_FAILED when none was given.
    if (!m_session->hasSession()) {
        m_pendingShare = true;
        QString code;
        const bool started = m_session->startWebsiteSignIn(&code);
        if (started && m_session->hasSession()) {
            m_pendingShare = false;
            qInfo() << "AnnotateWindow: session appeared before website browser";
        } else if (started) {
            qInfo() << "AnnotateWindow: website sign-in started for share";
            return;
        } else if (code == QLatin1String("AUTH_IN_PROGRESS")) {
            qInfo() << "AnnotateWindow: share waiting for in-progress website sign-in";
            return;
        } else {
            m_pendingShare = false;
            qWarning() << "AnnotateWindow: website sign-in start failed code=" << code;
            emit errorRaised(code.isEmpty() ? QStringLiteral("AUTH_OAUTH_FAILED") : code);
            return;
        }
    }
    // Checked again because the sign-in branch can fall through.
    if (!m_session->hasSession()) {
        emit errorRaised(QStringLiteral("STORAGE_NEED_SIGN_IN"));
        return;
    }
    if (!m_session->isOnline()) {
        emit errorRaised(QStringLiteral("OFFLINE_CLOUD_UNAVAILABLE"));
        return;
    }
    // Busy from here on: a second click is ignored, and settleAutoBlur below sees wasBusy and
    // keeps the busy state for the upload.
    setShareBusy(true);

    const QUrl page = sharePageUrl();
    const QString fileId = m_doc->fileId();
    const QString pageText = page.toString(QUrl::RemoveQuery);
    // xdg-open tells whether the page opened only once it has ended, which
    // may be after this window is gone: the report keeps copies, no window.
    const bool opening = MacPermissions::openDefaultBrowser(
        page, [pageText, fileId](bool ok, const QString&, const QString& errorText) {
            if (!ok)
                qWarning() << "AnnotateWindow: share open browser failed url=" << pageText << " fileId=" << fileId
                           << " error=" << errorText;
        });
    // A browser that fails to open is only logged; the upload still proceeds.
    if (!opening)
        qWarning() << "AnnotateWindow: share open browser failed url=" << pageText << " fileId=" << fileId;

    // On false the busy state was already cleared inside settleAutoBlur, or this object is gone.
    if (!settleAutoBlur())
        return;
    QString encodeCode;
    const QByteArray png = CloudPngEncoder::encode(m_doc->exportedImage(), &encodeCode);
    if (png.isEmpty()) {
        setShareBusy(false);
        emit errorRaised(encodeCode.isEmpty() ? QStringLiteral("CLOUD_IMAGE_REJECTED") : encodeCode);
        return;
    }
    QString publicUrl;
    CloudConfirmResult confirmed;
    QString error;
    // A missing cloud client counts as a failed upload and emits errorRaised with an empty code.
    const bool ok = m_cloud && m_cloud->uploadAndPublish(png, fileId, &publicUrl, &confirmed, &error,
                                                         [this](qint64 sent, qint64 total) {
                                                             // Byte counts drive the progress bar as the upload
                                                             // runs.
                                                             setShareProgress(sent, total);
                                                         });
    // Cleared before the result is examined, so shareEnded fires on success and failure alike.
    setShareBusy(false);
    if (!ok) {
        qWarning() << "AnnotateWindow: share upload failed error=" << error << " fileId=" << fileId;
        emit errorRaised(error);
        return;
    }
    qInfo() << "AnnotateWindow: share done url=" << QUrl(publicUrl).toString(QUrl::RemoveQuery)
            << " shotId=" << confirmed.shotId << " fileId=" << fileId;
    Analytics::instance()->track(QStringLiteral("share"), {});
    m_window->close();
}

void ShotSharing::onWebsiteSignInSettled(const QString& errorCode)
{
    // The pending flag is cleared whatever the outcome, so each pending share is resumed at most
    // once. A denied sign-in is silent. Other errors are reported even when no share waited.
    // Success resumes only a share that waited and now has a session.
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
    // Busy disables the button, blanks its label and centres a square indeterminate indicator in
    // it. The progress bar also starts indeterminate. Idle restores Share Link, resets the bar to
    // 0 of 100, hides both and emits shareEnded, even if nothing was busy. Without a share button
    // only the flag changes and shareEnded is not emitted.
    m_shareBusy = busy;
    QPushButton* button = m_bar->shareButton();
    QProgressBar* indicator = m_bar->shareBusyBar();
    QProgressBar* progress = m_bar->shareProgressBar();
    if (!button) {
        qWarning() << "AnnotateWindow: setShareBusy missing share button busy=" << busy;
        return;
    }
    button->setEnabled(!busy);
    button->setText(busy ? QString() : QStringLiteral("Share Link"));
    if (indicator) {
        if (busy) {
            const int s = busyIndicatorSide(button->height());
            // A button 100 wide and 28 high gives side 16 (28−8 clamped to 12..16), placed at x
            // 42, y 6.
            indicator->setGeometry((button->width() - s) / 2, (button->height() - s) / 2, s, s);
            // A range of 0..0 makes the bar show an indeterminate busy animation.
            indicator->setRange(0, 0);
            indicator->show();
            indicator->raise();
        } else {
            indicator->hide();
        }
    }
    if (progress) {
        if (busy) {
            progress->setRange(0, 0);
            progress->setValue(0);
        } else {
            progress->setRange(0, 100);
            progress->setValue(0);
        }
        // A widget on a tool bar shows through its action.
        if (QAction* action = m_bar->shareProgressAction())
            action->setVisible(busy);
        progress->setVisible(busy);
    }
    if (!busy)
        emit shareEnded();
}

void ShotSharing::setShareProgress(qint64 sent, qint64 total)
{
    QProgressBar* progress = m_bar->shareProgressBar();
    if (!progress) {
        qWarning() << "AnnotateWindow: setShareProgress missing bar sent=" << sent << " total=" << total;
        return;
    }
    // A total of zero or less means the size is unknown, so the bar goes back to indeterminate.
    if (total <= 0) {
        progress->setRange(0, 0);
        return;
    }
    progress->setRange(0, 1000);
    // Progress is shown in thousandths of the total. For example, 512 of 2048 bytes gives 250, and
    // anything beyond the total is clamped to 1000.
    progress->setValue(int(std::clamp<qint64>(sent * 1000 / total, 0, 1000)));
}

int ShotSharing::busyIndicatorSide(int buttonHeight)
{
    // Keeps the indicator four pixels inside the button on each side, within 12..16. A height of
    // 18 gives 12, and 22 gives 14.
    return std::clamp(buttonHeight - 8, 12, 16);
}
