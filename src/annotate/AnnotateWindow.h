#pragma once

#include "annotate/model/AnnotateItemData.h"
#include "core/SensitiveKind.h"
#include "imaging/DetectSensitive.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

class AnnotatePhotoItem;
class AnnotateTextItem;
class AuthSession;
class CameraCapture;
class CloudClient;
class QAction;
class QActionGroup;
class QCheckBox;
class QFrame;
class QGraphicsDropShadowEffect;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QGraphicsPathItem;
class QGraphicsLineItem;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsView;
class QKeyEvent;
class QLabel;
class QMenu;
class QMouseEvent;
class QPainter;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QToolBar;
class QToolButton;
class QUndoStack;
class ShotPhotoItem;

// The editor's current tool.
enum class AnnotateTool : int {
    Select = 0,
    Highlight = 1,
    Arrow = 2,
    Line = 3,
    Text = 4,
    Blur = 5,
};

// The part of an annotation under the pointer.
enum class SelectHandle : int {
    None = 0,
    Move = 1,
    TopLeft = 2,
    TopRight = 3,
    BottomLeft = 4,
    BottomRight = 5,
    Top = 6,
    Bottom = 7,
    Left = 8,
    Right = 9,
    P1 = 10,
    P2 = 11,
};

// Free helpers of the editor.
QPushButton* makeNativeToolbarButton(const QString& text, bool isDefault);
QIcon colorCircleIcon(const QColor& color);
QIcon backgroundCircleIcon(int preset);
void backgroundPresetColors(int preset, QColor* from, QColor* to);
void styleGrayToolbarButton(QWidget* button);
QGraphicsPathItem* makeArrow(const QPointF& from, const QPointF& to, const QColor& color);
QGraphicsLineItem* makeLine(const QPointF& from, const QPointF& to, const QColor& color);

// The editor for one capture: the shot on a graphics scene, shown in the
// canvas view, with the floating tools bar, cards and the undo stack. The
// behaviour is split over one source file per concern (AnnotateWindow*.cpp).
class AnnotateWindow : public QMainWindow {
    Q_OBJECT

public:
    enum class PhotoFollow : int { None = 0, Preview = 1, Picture = 2, Timer5 = 3 };
    enum class PhotoPhase : int { Idle = 0, FlashPre = 1, Capture = 2, FlashPost = 3 };

    AnnotateWindow(const QImage& shot, AuthSession* session, CloudClient* cloud, QWidget* parent = nullptr);
    ~AnnotateWindow() override;

    QString shotFileId() const { return fileId; }

    // Camera photo (called by the application and update controllers).
    void abortPhoto();
    bool isPhotoCaptureBusy() const;
    // A share upload runs (the update controller waits for its end).
    bool isShareBusy() const { return shareBusy; }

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
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class EditorView;
    friend struct AnnotateWindowTestAccess;

    // Construction steps (AnnotateWindow.cpp).
    void buildScene();
    void buildView();
    void buildToolsBar();
    QAction* addToolAction(const QString& symbol, const QString& text, void (AnnotateWindow::*slot)());
    void buildPhotoChoice();
    void buildCopyHint();
    void buildColorMenu();
    void buildBackgroundMenu();
    void buildShareButtons();
    void buildCentralWidget();
    void buildPhotoOverlay();

    // Tools and tool settings (AnnotateWindowTools.cpp).
    HighlightStyle currentHighlightStyle() const { return currentStyle; }
    QGraphicsItem* selectedAnnotation() const;
    QGraphicsItem* lastColorableItem() const;
    QGraphicsItem* lastHighlightItem() const;
    QGraphicsItem* lastTextSizedItem() const;
    bool isSquareOrStepsItem(const QGraphicsItem* item) const;
    bool isNonAnnotation(const QGraphicsItem* item) const;
    void updateStrokeFillVisibility();
    void updateTextSizeVisibility();
    void updateBlurSliderVisibility();
    void syncToolActions();

    // Canvas input and drawing (AnnotateWindowInput.cpp).
    bool viewPress(QMouseEvent* event, const QPointF& scenePos);
    bool viewMove(QMouseEvent* event, const QPointF& scenePos);
    bool viewRelease(QMouseEvent* event, const QPointF& scenePos);
    bool viewKeyPress(QKeyEvent* event);
    void onSceneMoved(const QPointF& p);
    void onSceneReleased(const QPointF& p);
    bool isOnShot(const QPointF& p) const;
    QPointF clampToShot(const QPointF& p) const;
    QRectF clipDraftToShot(const QPointF& a, const QPointF& b) const;
    QGraphicsItem* annotationItemAt(const QPointF& p) const;
    void selectAnnotation(QGraphicsItem* item);
    QGraphicsItem* lastAnnotationItem() const;
    QRectF itemSceneBox(QGraphicsItem* item) const;
    void deleteSelectedAnnotation();
    void startPhotoMove(QGraphicsItem* photo, const QPointF& p);

    // Selection handles and gestures (AnnotateWindowSelect.cpp).
    double selectHandleHalfScene() const;
    bool hitsScenePoint(const QPointF& target, const QPointF& pos) const;
    bool hitsSceneEdge(const QPointF& a, const QPointF& b, const QPointF& pos) const;
    SelectHandle hitSelectHandle(QGraphicsItem* item, const QPointF& pos) const;
    bool tryStartHandleGesture(QGraphicsItem* item, const QPointF& pos);
    void recordGestureStart(QGraphicsItem* item, const QPointF& pos, SelectHandle handle);
    void clampItemToShot(QGraphicsItem* item) const;
    void applyBlurSceneRect(QGraphicsPixmapItem* item, const QRectF& sceneRect);
    void applySelectMove(const QPointF& pos);
    void applySelectResize(const QPointF& pos);
    void applyPhotoScaleFromHandle(AnnotatePhotoItem* photo, const QPointF& pos);
    void commitSelectGesture();
    void paintSelectHandles(QPainter* painter) const;

    // Text editing (AnnotateWindowText.cpp).
    AnnotateTextItem* textItemAt(const QPointF& scenePos) const;
    void beginNewText(const QPointF& scenePos);
    void beginEditText(AnnotateTextItem* item, bool draft, const QPointF& scenePos);
    void beginFillTextCaption(QGraphicsRectItem* box);
    void commitTextEdit();
    double maxTextWidthOnShot(const AnnotateTextItem* item) const;

    // Canvas background and export image (AnnotateWindowBackground.cpp).
    void applyCanvasChrome();
    bool hasBackground() const { return bgPreset > 0; }
    QRectF shotRect() const;
    QRectF editRect() const;
    QRectF canvasRect() const;
    void paintShotBorder(QPainter* painter) const;
    QImage renderScene(const QRectF& source, const QSize& size) const;

    // Editor chrome layout (AnnotateWindowLayout.cpp).
    QRect editorCanvasRect() const;
    int editorChromeBottomInset() const;
    void layoutToolsBar();
    void layoutBottomBars();
    void layoutUpdateCard();
    void placeBottomBar(QWidget* bar, const char* name, const QRect& canvas, int* yBottom);
    void fitShotToWindow();
    static bool clearViewportMargins(QGraphicsView* view);
    void setBlurSidebarVisible(bool on);
    void relayoutEditorChrome();
    void applyWindowScreenLayout();
    void applyAnnotateChromeTheme();

    // Save, copy and share (AnnotateWindowShare.cpp).
    void setShareBusy(bool busy);
    void setShareProgress(qint64 sent, qint64 total);

    // Automatic redaction (AnnotateWindowRedact.cpp).
    void ensureBlurSidebar();
    void updateBlurTypeVisibility();
    void maybeStartAutoRedact();
    QGraphicsPixmapItem* commitBlurRect(const QRect& rect, int radius, SensitiveKind kind, bool pushUndo);

    // Camera photo overlay (AnnotateWindowPhoto.cpp).
    void abortPhotoCycle(bool notifyEnded, bool destroyOverlayWindow);
    bool photoCaptureBusy() const { return photoPhase != PhotoPhase::Idle; }
    void layoutPhotoOverlay();
    void layoutPhotoChoice();
    void setPhotoPipSelected(bool selected);
    void clampPhotoToShot(AnnotatePhotoItem* item) const;
    QGraphicsItem* photoItemAt(const QPointF& scenePos) const;

    // Update card (AnnotateWindowUpdate.cpp).
    void ensureUpdateCard();
    void finishUpdateCardChange(const char* state);
    void notifyUpdaterEditorWillClose();

    // --- Links (not owned) ------------------------------------------------
    AuthSession* session = nullptr;
    CloudClient* cloud = nullptr;

    // --- Shot and scene ------------------------------------------------------
    QImage shot;
    QString fileId;
    QGraphicsScene* scene = nullptr;
    QGraphicsRectItem* backdrop = nullptr;
    ShotPhotoItem* shotItem = nullptr;
    QGraphicsDropShadowEffect* shotShadow = nullptr;
    QGraphicsView* view = nullptr;
    QUndoStack* undoStack = nullptr;

    // --- Tools bar and tool settings ----------------------------------------
    QToolBar* toolsBar = nullptr;
    QActionGroup* toolGroup = nullptr;
    QAction* selectAction = nullptr;
    QAction* squareAction = nullptr;
    QAction* stepsAction = nullptr;
    QAction* arrowAction = nullptr;
    QAction* lineAction = nullptr;
    QAction* textAction = nullptr;
    QAction* blurAction = nullptr;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    QFrame* textGroup = nullptr;
    QLabel* textSizeLabel = nullptr;
    QSlider* textSizeSlider = nullptr;
    QCheckBox* textOutlineCheck = nullptr;
    QToolButton* blurButton = nullptr;
    QSlider* blurRadiusSlider = nullptr;
    QAction* blurRadiusAction = nullptr;
    QToolButton* colorButton = nullptr;
    QMenu* colorMenu = nullptr;
    QActionGroup* colorGroup = nullptr;
    QLabel* strokeLabel = nullptr;
    QSlider* strokeSlider = nullptr;
    QLabel* fillLabel = nullptr;
    QSlider* fillSlider = nullptr;
    QAction* strokeLabelAction = nullptr;
    QAction* strokeSliderAction = nullptr;
    QAction* fillLabelAction = nullptr;
    QAction* fillSliderAction = nullptr;
    QToolButton* backgroundButton = nullptr;
    QMenu* backgroundMenu = nullptr;
    QActionGroup* backgroundGroup = nullptr;
    QLabel* radiusLabel = nullptr;
    QSlider* radiusSlider = nullptr;
    QLabel* shadowLabel = nullptr;
    QSlider* shadowSlider = nullptr;
    QAction* radiusLabelAction = nullptr;
    QAction* radiusSliderAction = nullptr;
    QAction* shadowLabelAction = nullptr;
    QAction* shadowSliderAction = nullptr;
    QList<QToolButton*> agentButtons;

    AnnotateTool tool = AnnotateTool::Highlight;
    HighlightStyle currentStyle = HighlightStyle::Square;
    QColor annotateColor = QColor(0xFF, 0x3B, 0x30);
    int strokeWidth = 2;
    int fillAlpha = 80;
    int textSize = 18;
    bool textOutline = false;
    int defaultBlurRadius = 8;
    int colorGesture = 0;
    int strokeGesture = 0;
    int fillGesture = 0;
    int blurGesture = 0;
    int textSizeGesture = 0;
    bool strokeGestureActive = false;
    bool fillGestureActive = false;
    bool blurGestureActive = false;
    bool textSizeGestureActive = false;

    // --- Background ------------------------------------------------------------
    int cornerRadius = 16;
    int shadowAmount = 18;
    int bgPreset = 0;

    // --- Drawing and gesture state ---------------------------------------------
    bool drafting = false;
    QPointF draftStart;
    QGraphicsItem* draftItem = nullptr;
    bool viewOwnsMouse = false;
    int nextStepSeq = 1;
    int moveGesture = 0;
    QGraphicsItem* photoMoveItem = nullptr;
    QGraphicsItem* photoScaleItem = nullptr;
    SelectHandle photoScaleHandle = SelectHandle::None;
    int photoScaleGesture = 0;
    QPointF photoPressPos;
    QPointF photoStartPos;
    double photoStartScale = 1.0;
    QGraphicsItem* gestureItem = nullptr;
    SelectHandle gestureHandle = SelectHandle::None;
    QPointF gesturePressPos;
    bool gestureMoved = false;
    bool wasSelected = false;
    QPointF gestureOldPos;
    QRectF gestureOldRect;
    QPointF gestureOldP1;
    QPointF gestureOldP2;
    double gestureOldWidth = 160.0;
    double gestureOldHeight = 0.0;
    QPointF gestureOldBlurPos;
    QImage gestureOldBlurSource;

    // --- Text edit ---------------------------------------------------------------
    AnnotateTextItem* editingText = nullptr;
    bool editingDraft = false;
    QGraphicsRectItem* fillTextRect = nullptr;
    QString editOldText;

    // --- Automatic redaction -------------------------------------------------------
    int redactGeneration = 0;
    bool sensitiveDetectRunning = false;
    QList<SensitiveHit> sensitiveCache;
    bool sensitiveCacheReady = false;
    bool restored = false;
    QFrame* blurSidebar = nullptr;
    QCheckBox* blurAutomaticCheck = nullptr;
    QWidget* blurKindContainer = nullptr;
    QCheckBox* blurFacesCheck = nullptr;
    QCheckBox* blurPhonesCheck = nullptr;
    QCheckBox* blurEmailsCheck = nullptr;
    QCheckBox* blurApiKeysCheck = nullptr;

    // --- Camera photo ----------------------------------------------------------------
    CameraCapture* camera = nullptr;
    QToolButton* photoButton = nullptr;
    QWidget* photoPip = nullptr;
    QLabel* photoPipCountdown = nullptr;
    QWidget* photoFlash = nullptr;
    QTimer* photoCountdownTimer = nullptr;
    QFrame* photoChoice = nullptr;
    QPushButton* photoPictureButton = nullptr;
    QPushButton* photoTimerButton = nullptr;
    QLabel* photoChoiceCountdown = nullptr;
    bool photoCycle = false;
    PhotoPhase photoPhase = PhotoPhase::Idle;
    unsigned int photoToken = 0;
    PhotoFollow pendingFollow = PhotoFollow::None;
    int photoCountdown = 0;
    QImage photoStill;
    bool pipSelected = false;
    bool pipUserMoved = false;
    QPointF pipScenePos;
    bool pipDragging = false;
    QPoint pipPressOffset;

    // --- Save, copy and share ---------------------------------------------------------
    QPushButton* saveButton = nullptr;
    QPushButton* shareButton = nullptr;
    QProgressBar* shareBusyBar = nullptr;
    QProgressBar* shareProgressBar = nullptr;
    QAction* shareProgressAction = nullptr;
    QFrame* copyHint = nullptr;
    QLabel* copyHintLabel = nullptr;
    QTimer* copyHintTimer = nullptr;
    bool shareBusy = false;
    bool pendingShare = false;
    QPointer<QWidget> copyHintAnchor;

    // --- Update card ---------------------------------------------------------------------
    QFrame* updateCard = nullptr;
    QLabel* updateMessage = nullptr;
    QPushButton* updateButton = nullptr;
    QProgressBar* updateProgress = nullptr;
    QLabel* updateStatus = nullptr;

    // --- Once flags ------------------------------------------------------------------------
    bool screenLayoutApplied = false;
    bool kickoffScheduled = false;
};
