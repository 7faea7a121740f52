#pragma once

// The camera photo overlay: the camera, the preview window (pip) with its
// countdown, the flash over the canvas, the Picture / 5s timer choice card
// and the state of one photo cycle, from the Photo button to the cut-out
// placed on the shot.
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QWidget>

class AnnotatePhotoItem;
class CameraCapture;
class EditorDocument;
class ICameraBackend;
class IPersonSegmenter;
class QAbstractButton;
class QFrame;
class QGraphicsView;
class QLabel;
class QPushButton;
class QTimer;

// The pip: a top-level tool window whose native window a cycle's end may drop.
class PhotoPipWindow : public QWidget {
    Q_OBJECT
public:
    explicit PhotoPipWindow(QWidget* parent);
    void destroyNativeWindow() { destroy(); }
};

class PhotoOverlay : public QObject {
    Q_OBJECT

public:
    enum class PhotoFollow : int { None = 0, Preview = 1, Picture = 2, Timer5 = 3 };
    enum class PhotoPhase : int { Idle = 0, FlashPre = 1, Capture = 2, FlashPost = 3 };

    // Builds the choice card; the camera and the preview and flash windows
    // follow in buildCameraAndWindows, after the canvas body exists.
    PhotoOverlay(EditorDocument* doc, QGraphicsView* view, QWidget* window);
    void buildCameraAndWindows();
    // The camera the cycle uses (null: the system's); it must outlive the editor.
    void setCameraBackend(ICameraBackend* backend);
    // Whose checked state mirrors the cycle.
    void setPhotoButton(QAbstractButton* button) { m_button = button; }

    // A cycle, a flash or a cut-out is under way: an install waits.
    bool isBusy() const;
    // A flash or capture is under way: the canvas takes no input.
    bool isFlashing() const { return m_phase != PhotoPhase::Idle; }
    bool cycleRunning() const { return m_cycle; }
    bool pipSelected() const { return m_pipSelected; }
    void setPipSelected(bool selected);
    void abortCycle(bool notifyEnded, bool destroyOverlayWindow);

    void togglePreview();
    void startPicture();
    void startTimer5();
    void onStillReady(QImage image);
    void onStillFailed(QString code);
    void onCountdownTick();

    void layoutOverlay();
    void layoutChoice();
    void clampPhotoToShot(AnnotatePhotoItem* item) const;

    QPushButton* pictureButton() const { return m_pictureButton; }
    QPushButton* timerButton() const { return m_timerButton; }

signals:
    // A cycle that had started something is over; once per cycle.
    void cycleEnded();
    void errorRaised(QString code);
    // An open text edit must become its undo step before the cycle acts.
    void textCommitWanted();
    void statusMessage(QString text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct PhotoOverlayTestAccess;

    void startWithFollow(PhotoFollow follow);
    void onCameraAnswer(unsigned int token, bool granted);
    bool ensurePreview();
    void runFollow();
    void showChoice();
    void showChoiceCountdown(int seconds);
    void hideChoice();
    void beginFlashCapture();
    void finishStill(const QImage& still);
    void finishCutout(unsigned int token, const QImage& cutout, const QString& error);
    void placeCutout(const QImage& cutout);
    void syncButton();
    QRect shotInViewport() const;
    QRect pipClampRect() const;
    void moveOverlayToGlobal(const QPoint& wanted);
    void persistPipScenePos();

    EditorDocument* m_doc;
    QGraphicsView* m_view;
    QWidget* m_window;
    CameraCapture* m_camera = nullptr;
    QAbstractButton* m_button = nullptr;
    IPersonSegmenter* m_segmenter = nullptr; // null: the system's
    PhotoPipWindow* m_pip = nullptr;
    QLabel* m_pipCountdown = nullptr;
    QWidget* m_flash = nullptr;
    QTimer* m_countdownTimer = nullptr;
    QFrame* m_choice = nullptr;
    QPushButton* m_pictureButton = nullptr;
    QPushButton* m_timerButton = nullptr;
    QLabel* m_choiceCountdown = nullptr;
    bool m_cycle = false;
    PhotoPhase m_phase = PhotoPhase::Idle;
    unsigned int m_token = 0;
    PhotoFollow m_pendingFollow = PhotoFollow::None;
    int m_countdown = 0;
    QImage m_still;
    bool m_pipSelected = false;
    bool m_pipUserMoved = false;
    QPointF m_pipScenePos;
    bool m_pipDragging = false;
    QPoint m_pipPressOffset;
    // The cut-out of the cycle's still runs on a worker; its result counts
    // only while the token is unchanged.
    bool m_cutoutRunning = false;
};
