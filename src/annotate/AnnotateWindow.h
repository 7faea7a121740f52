#pragma once

// The editor window for one capture: a thin QMainWindow over its
// collaborators (the document, canvas input, the tools bar and tool settings,
// text editing, save and share, redaction, the photo overlay, the update
// card, the session), which it builds, wires and forwards to.
#include "annotate/CanvasInput.h"
#include "annotate/EditorChrome.h"
#include "annotate/EditorDocument.h"
#include "annotate/EditorTypes.h"
#include "annotate/PhotoOverlay.h"
#include "annotate/ToolsBar.h"
#include "core/SensitiveKind.h"
#include "imaging/DetectSensitive.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QPointF>
#include <QString>

class AuthSession;
class AutoRedaction;
class BlurSidebar;
class CloudClient;
class CopyHint;
class EditorSession;
class EditorTools;
class EditorView;
class ICameraBackend;
class QKeyEvent;
class ShotSharing;
class TextEditing;
class UpdateCard;

class AnnotateWindow : public QMainWindow {
    Q_OBJECT

public:
    using PhotoFollow = PhotoOverlay::PhotoFollow;
    using PhotoPhase = PhotoOverlay::PhotoPhase;

    AnnotateWindow(const QImage& shot, AuthSession* session, CloudClient* cloud, QWidget* parent = nullptr);
    ~AnnotateWindow() override;

    QString shotFileId() const;

    // Camera photo (called by the application and update controllers).
    void abortPhoto();
    // The camera the photo cycle opens (null: the system's); it must outlive the window.
    void setCameraBackend(ICameraBackend* backend);
    bool isPhotoCaptureBusy() const;
    // A share upload runs (the update controller waits for its end).
    bool isShareBusy() const;

    // Editor session.
    bool restoreSession(const QJsonObject& session, const QHash<QString, QImage>& assets, QString* error);
    QJsonObject serializeSession(QHash<QString, QImage>* assets) const;
    bool persistSession(QString* error);

    // Update card (driven by the update controller).
    void showUpdateOffer();
    void showUpdateProgress(qint64 received, qint64 expected, const QString& status);
    void showUpdateExtracting(double fraction);
    void showUpdateInstalling();
    void resetUpdateOffer();
    void hideUpdateCard();
    void showUpdateError(const QString& code);

    // The one error box of the editor.
    void showError(const QString& code);

    // Rasters of the scene.
    QImage exportedImage() const;
    QImage shotImage() const;

signals:
    void updateRequested();
    void photoCycleEnded();
    // A share upload ended (published, failed or cancelled).
    void shareEnded();

public slots:
    void handlePress(QPointF pos);
    void handleMove(QPointF pos);
    void handleRelease(QPointF pos);

private slots:
    void undo();
    void redo();
    void saveLocal();
    void share();
    void onWebsiteSignInSettled(QString errorCode);
    void setToolSelect();
    void setToolHighlight();
    void setToolArrow();
    void setToolLine();
    void setToolText();
    void setToolBlur();
    void setHighlightStyleTool(HighlightStyle style);
    void setAnnotateColor(QColor color);
    void onStrokePressed();
    void onStrokeChanged(int width);
    void onStrokeReleased();
    void onFillPressed();
    void onFillChanged(int percent);
    void onFillReleased();
    void onBlurRadiusPressed();
    void onBlurRadiusChanged(int radius);
    void onBlurRadiusReleased();
    void onTextSizePressed();
    void onTextSizeChanged(int size);
    void onTextSizeReleased();
    void onTextOutlineToggled(bool on);
    void setBackgroundPreset(int preset);
    void onRadiusChanged(int radius);
    void onShadowChanged(int amount);
    void togglePhotoPreview();
    void startPhotoPicture();
    void startPhotoTimer5();
    void onPhotoStillReady(QImage image);
    void onPhotoStillFailed(QString code);
    void onPhotoCountdownTick();
    void copyExportedImageToClipboard(QWidget* anchor, QString agentName, QString bundleId);
    void showCopyHint(QWidget* anchor, QString text);
    void hideCopyHint();
    void layoutCopyHint();
    void onBlurAutomaticToggled(bool on);
    void onBlurFacesToggled(bool on);
    void onBlurPhonesToggled(bool on);
    void onBlurEmailsToggled(bool on);
    void onBlurApiKeysToggled(bool on);
    void onAutoRedactFinished(int generation, QList<SensitiveHit> hits, QString error);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend struct AnnotateWindowTestAccess;

    void buildCentralWidget();
    void wireToolsBar();
    // Background values changed: the scene, the bar's sliders and the fit follow.
    void applyCanvasChrome();
    void commitTextEdit();
    void layoutAll();

    AuthSession* session = nullptr;
    ToolSettings settings;
    EditorDocument* doc = nullptr;
    TextEditing* text = nullptr;
    CanvasInput* input = nullptr;
    EditorView* view = nullptr;
    ToolsBar* toolsBar = nullptr;
    EditorTools* tools = nullptr;
    PhotoOverlay* photo = nullptr;
    CopyHint* copyHint = nullptr;
    ShotSharing* sharing = nullptr;
    BlurSidebar* blurSidebar = nullptr;
    AutoRedaction* redaction = nullptr;
    UpdateCard* updateCard = nullptr;
    EditorSession* editorSession = nullptr;
    EditorChrome* chrome = nullptr;

    bool screenLayoutApplied = false;
    bool kickoffScheduled = false;
};
