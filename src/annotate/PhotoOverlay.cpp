// Not built yet: the Photo button is disabled, so no cycle ever starts; the
// operations the controllers call are safe no-ops.
#include "annotate/PhotoOverlay.h"

#include "annotate/EditorDocument.h"
#include "annotate/ToolsBar.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "imaging/CameraCapture.h"

#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

PhotoOverlay::PhotoOverlay(EditorDocument* doc, QGraphicsView* view, QWidget* window)
    : QObject(window)
    , m_doc(doc)
    , m_view(view)
    , m_window(window)
{
    m_choice = new QFrame(window);
    m_choice->setObjectName(QStringLiteral("PhotoChoice"));
    m_choice->setFrameShape(QFrame::StyledPanel);
    m_choice->setStyleSheet(QStringLiteral(
        "#PhotoChoice { background: #2c2c2e; border: 1px solid #6e6e73; border-radius: 12px; }"
        "#PhotoChoice QLabel { color: #f2f2f7; background: transparent; font-size: 28px; }"));
    auto* layout = new QHBoxLayout(m_choice);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);
    m_pictureButton = makeNativeToolbarButton(QStringLiteral("Picture"), false);
    m_timerButton = makeNativeToolbarButton(QStringLiteral("5s timer"), false);
    m_choiceCountdown = new QLabel(QStringLiteral("5"));
    m_choiceCountdown->setAlignment(Qt::AlignCenter);
    m_choiceCountdown->setMinimumWidth(48);
    m_choiceCountdown->hide();
    layout->addWidget(m_pictureButton);
    layout->addWidget(m_timerButton);
    layout->addWidget(m_choiceCountdown);
    connect(m_pictureButton, &QPushButton::clicked, this, &PhotoOverlay::startPicture);
    connect(m_timerButton, &QPushButton::clicked, this, &PhotoOverlay::startTimer5);
    m_choice->hide();
}

void PhotoOverlay::buildCameraAndWindows()
{
    m_camera = new CameraCapture(m_window);
    connect(m_camera, &CameraCapture::stillReady, this, &PhotoOverlay::onStillReady);
    connect(m_camera, &CameraCapture::stillFailed, this, &PhotoOverlay::onStillFailed);
    m_countdownTimer = new QTimer(m_window);
    m_countdownTimer->setInterval(1000);
    m_countdownTimer->setSingleShot(false);
    connect(m_countdownTimer, &QTimer::timeout, this, &PhotoOverlay::onCountdownTick);

    m_pip = new QWidget(m_window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    m_pip->setAttribute(Qt::WA_ShowWithoutActivating, true);
    m_pip->setAttribute(Qt::WA_MacAlwaysShowToolWindow, true);
    m_pip->setAttribute(Qt::WA_TranslucentBackground, true);
    m_pip->setAttribute(Qt::WA_MouseTracking, true);
    m_pip->setAttribute(Qt::WA_QuitOnClose, false);
    m_pip->setAutoFillBackground(false);
    m_pip->setCursor(Qt::OpenHandCursor);
    m_pip->installEventFilter(this);
    m_pip->hide();
    m_pipCountdown = new QLabel(m_pip);
    m_pipCountdown->setAlignment(Qt::AlignCenter);
    m_pipCountdown->setAutoFillBackground(false);
    m_pipCountdown->setStyleSheet(
        QStringLiteral("color: white; background-color: transparent; font-size: 36px; font-weight: 700;"));
    m_pipCountdown->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    m_flash = new QWidget(m_view->viewport());
    m_flash->setStyleSheet(QStringLiteral("background: white;"));
    m_flash->hide();
}

bool PhotoOverlay::isBusy() const
{
    const bool busy = m_phase != PhotoPhase::Idle || m_cycle;
    qInfo() << "AnnotateWindow: isPhotoCaptureBusy=" << busy << " cycle=" << m_cycle;
    return busy;
}

void PhotoOverlay::abortCycle(bool notifyEnded, bool destroyOverlayWindow)
{
    const bool wasRunning = m_cycle || m_phase != PhotoPhase::Idle;
    ++m_token;
    if (m_countdownTimer)
        m_countdownTimer->stop();
    if (m_pip)
        m_pip->hide();
    if (m_choice)
        m_choice->hide();
    if (m_flash)
        m_flash->hide();
    m_cycle = false;
    m_phase = PhotoPhase::Idle;
    m_pendingFollow = PhotoFollow::None;
    m_pipSelected = false;
    m_pipDragging = false;
    qInfo() << "AnnotateWindow: abortPhotoCycle wasRunning=" << wasRunning << "notify=" << notifyEnded
            << "destroy=" << destroyOverlayWindow;
    if (wasRunning && notifyEnded)
        emit cycleEnded();
}

void PhotoOverlay::togglePreview()
{
    qWarning() << "AnnotateWindow: camera photo not available yet";
}

void PhotoOverlay::startPicture()
{
    qWarning() << "AnnotateWindow: camera photo not available yet (picture)";
}

void PhotoOverlay::startTimer5()
{
    qWarning() << "AnnotateWindow: camera photo not available yet (timer)";
}

void PhotoOverlay::onStillReady(QImage image)
{
    qWarning() << "AnnotateWindow: camera photo not available yet still=" << image.size();
}

void PhotoOverlay::onStillFailed(QString code)
{
    qWarning() << "AnnotateWindow: camera photo not available yet failed=" << code;
}

void PhotoOverlay::onCountdownTick()
{
    if (m_countdownTimer)
        m_countdownTimer->stop();
}

void PhotoOverlay::layoutOverlay()
{
    if (m_flash)
        m_flash->setGeometry(m_view->viewport()->rect());
}

void PhotoOverlay::layoutChoice() {}

void PhotoOverlay::setPipSelected(bool selected)
{
    m_pipSelected = selected;
}

void PhotoOverlay::clampPhotoToShot(AnnotatePhotoItem* item) const
{
    qWarning() << "AnnotateWindow: clampPhotoToShot not available yet item=" << (item != nullptr);
}

bool PhotoOverlay::eventFilter(QObject* watched, QEvent* event)
{
    return QObject::eventFilter(watched, event);
}
