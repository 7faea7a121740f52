#pragma once

// The camera photo overlay: the camera, the preview window (pip) with its
// countdown, the flash over the canvas, the Picture / 5s timer choice card
// and the state of one photo cycle.
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointF>

class AnnotatePhotoItem;
class CameraCapture;
class EditorDocument;
class QFrame;
class QGraphicsView;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class PhotoOverlay : public QObject {
    Q_OBJECT

public:
    enum class PhotoFollow : int { None = 0, Preview = 1, Picture = 2, Timer5 = 3 };
    enum class PhotoPhase : int { Idle = 0, FlashPre = 1, Capture = 2, FlashPost = 3 };

    // Builds the choice card; the camera and the preview and flash windows
    // follow in buildCameraAndWindows, after the canvas body exists.
    PhotoOverlay(EditorDocument* doc, QGraphicsView* view, QWidget* window);
    void buildCameraAndWindows();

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
    void cycleEnded();
    void errorRaised(QString code);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EditorDocument* m_doc;
    QGraphicsView* m_view;
    QWidget* m_window;
    CameraCapture* m_camera = nullptr;
    QWidget* m_pip = nullptr;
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
};
