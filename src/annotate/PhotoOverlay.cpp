/*
 * Runs a camera photo cycle over the annotation canvas. It asks for camera access, shows a live
 * preview in a floating window, and can count down first. It then flashes white, captures a still,
 * cuts a person out of it on a worker thread and adds the cut-out to the document as an undoable
 * item. State shared across the methods: m_cycle marks an open cycle, m_phase steps Idle,
 * FlashPre, Capture, FlashPost, m_cutoutRunning covers the worker, and m_pendingFollow holds what
 * to do once the preview runs. Most deferred callbacks capture m_token and drop themselves when it
 * changed; abortCycle increments it, so any abort makes pending timers, permission answers and
 * cut-outs stale.
 */
#include "annotate/PhotoOverlay.h"

#include "annotate/EditorDocument.h"
#include "annotate/EditorLayoutMath.h"
#include "annotate/ToolsBar.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/ItemCommands.h"
#include "core/ErrorCatalog.h"
#include "imaging/CameraCapture.h"
#include "imaging/PersonCutout.h"
#include "platform/mac/MacPermissions.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>

// A frameless tool window that refuses focus, so showing the preview leaves the keyboard with the
// editor.
PhotoPipWindow::PhotoPipWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
}

// The overlay's lifetime follows the window it is parented to. Only the choice card is built here;
// the camera, countdown timer, preview window and flash come from buildCameraAndWindows, and
// ensurePreview fails while they are absent.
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
    // Both buttons lead to startWithFollow: Picture captures at once, the timer button counts five
    // seconds first.
    m_pictureButton = makeNativeToolbarButton(QStringLiteral("Picture"), false);
    m_timerButton = makeNativeToolbarButton(QStringLiteral("5s timer"), false);
    // The countdown label shares the card with the two buttons; showChoiceCountdown hides the
    // buttons and shows it, showChoice does the reverse.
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
    // Repeats every second until stopped; each timeout is one step of onCountdownTick.
    m_countdownTimer = new QTimer(m_window);
    m_countdownTimer->setInterval(1000);
    // The user counts along: a coarse timer may end the five seconds up to 5% early.
    m_countdownTimer->setTimerType(Qt::PreciseTimer);
    m_countdownTimer->setSingleShot(false);
    connect(m_countdownTimer, &QTimer::timeout, this, &PhotoOverlay::onCountdownTick);

    // Although parented to the window, the Qt::Tool flag makes this a top-level window, which is
    // why layoutOverlay and moveOverlayToGlobal give it global coordinates.
    m_pip = new PhotoPipWindow(m_window);
    m_pip->setAttribute(Qt::WA_ShowWithoutActivating, true);
    m_pip->setAttribute(Qt::WA_MacAlwaysShowToolWindow, true);
    m_pip->setAttribute(Qt::WA_TranslucentBackground, true);
    m_pip->setAttribute(Qt::WA_MouseTracking, true);
    m_pip->setAttribute(Qt::WA_QuitOnClose, false);
    m_pip->setAutoFillBackground(false);
    m_pip->setCursor(Qt::OpenHandCursor);
    // Mouse events on the preview go through eventFilter, which turns them into a drag.
    m_pip->installEventFilter(this);
    m_pip->hide();
    m_pipCountdown = new QLabel(m_pip);
    m_pipCountdown->setAlignment(Qt::AlignCenter);
    m_pipCountdown->setAutoFillBackground(false);
    m_pipCountdown->setStyleSheet(
        QStringLiteral("color: white; background-color: transparent; font-size: 36px; font-weight: 700;"));
    m_pipCountdown->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Built but never shown: the countdown the user sees is the choice card's.
    m_pipCountdown->hide();

    // The flash is a plain white child of the viewport; layoutOverlay sizes it to the whole
    // viewport.
    m_flash = new QWidget(m_view->viewport());
    m_flash->setStyleSheet(QStringLiteral("background: white;"));
    m_flash->hide();
}

// The cycle is aborted first so the old camera is stopped and every callback it may still cause is
// stale before it is deleted. A null backend gives the default CameraCapture. The signals are
// connected again because the camera is a new object.
void PhotoOverlay::setCameraBackend(ICameraBackend* backend)
{
    abortCycle(true, true);
    delete m_camera;
    m_camera = backend ? new CameraCapture(backend, m_window) : new CameraCapture(m_window);
    connect(m_camera, &CameraCapture::stillReady, this, &PhotoOverlay::onStillReady);
    connect(m_camera, &CameraCapture::stillFailed, this, &PhotoOverlay::onStillFailed);
}

// True while any part of a cycle is open: a flash or capture phase, the preview cycle itself, or a
// cut-out still on the worker.
bool PhotoOverlay::isBusy() const
{
    const bool busy = m_phase != PhotoPhase::Idle || m_cycle || m_cutoutRunning;
    qInfo() << "AnnotateWindow: isPhotoCaptureBusy=" << busy << " cycle=" << m_cycle
            << " cutout=" << m_cutoutRunning;
    return busy;
}

// Signals are blocked so that setting the check state does not fire the button's own handlers and
// start or end a cycle again.
void PhotoOverlay::syncButton()
{
    if (!m_button)
        return;
    const QSignalBlocker blocker(m_button);
    m_button->setChecked(m_cycle);
}

// During a flash or a cut-out the toggle does nothing, and the button is put back to match
// m_cycle.
void PhotoOverlay::togglePreview()
{
    if (m_phase != PhotoPhase::Idle || m_cutoutRunning) {
        qInfo() << "AnnotateWindow: Photo toggle ignored during flash";
        syncButton();
        return;
    }
    // A second toggle ends an open cycle; otherwise a cycle starts that only shows the choice
    // card.
    if (m_cycle) {
        abortCycle(true, true);
        return;
    }
    startWithFollow(PhotoFollow::Preview);
}

void PhotoOverlay::startPicture()
{
    startWithFollow(PhotoFollow::Picture);
}

void PhotoOverlay::startTimer5()
{
    startWithFollow(PhotoFollow::Timer5);
}

// Any open text edit is committed first. With no cycle, the follow is stored and camera access is
// asked for, and onCameraAnswer starts the preview and runs it. With the camera running, the
// follow runs on the next event-loop turn. Otherwise the camera is still starting, and the stored
// follow waits for that.
void PhotoOverlay::startWithFollow(PhotoFollow follow)
{
    emit textCommitWanted();
    if (m_phase != PhotoPhase::Idle || m_cutoutRunning) {
        qInfo() << "AnnotateWindow: Photo follow ignored, flash phase=" << int(m_phase)
                << " cutout=" << m_cutoutRunning;
        syncButton();
        return;
    }
    m_pendingFollow = follow;
    if (!m_cycle) {
        m_cycle = true;
        syncButton();
        // The token drops an answer that arrives after an abort, and the QPointer drops one that
        // arrives after the overlay is destroyed.
        const unsigned int token = m_token;
        const QPointer<PhotoOverlay> self(this);
        MacPermissions::requestCamera([self, token](bool granted) {
            if (!self)
                return;
            self->onCameraAnswer(token, granted);
        });
        return;
    }
    if (m_camera && m_camera->isRunning()) {
        // The phase is checked again when the deferred call runs, since a flash may have begun in
        // the meantime.
        QTimer::singleShot(0, this, [this] {
            if (m_phase == PhotoPhase::Idle)
                runFollow();
        });
        return;
    }
    qInfo() << "AnnotateWindow: Photo follow stored while camera pending";
}

// A permission answer from an earlier, aborted cycle has an old token and is ignored.
void PhotoOverlay::onCameraAnswer(unsigned int token, bool granted)
{
    if (token != m_token) {
        qInfo() << "AnnotateWindow: camera callback stale token=" << token;
        return;
    }
    if (granted) {
        // Starting the preview is deferred, so the token is compared once more: an abort can come
        // between the answer and this call.
        QTimer::singleShot(0, this, [this, token] {
            if (token != m_token) {
                qInfo() << "AnnotateWindow: deferred preview stale token=" << token;
                return;
            }
            if (ensurePreview())
                runFollow();
        });
        return;
    }
    qWarning() << "AnnotateWindow: camera denied, opening Camera privacy settings";
    emit statusMessage(ErrorCatalog::message(QStringLiteral("CAMERA_DENIED")));
    MacPermissions::openCameraSettings();
    // Nothing was started yet, so clearing the follow and the cycle flag is enough; abortCycle is
    // not needed.
    m_pendingFollow = PhotoFollow::None;
    m_cycle = false;
    syncButton();
    // Someone may be waiting for the cycle to end (an install): it has.
    emit cycleEnded();
}

// Returns true when a preview is running and a follow may run; on failure the cycle is aborted and
// an error code is emitted.
bool PhotoOverlay::ensurePreview()
{
    if (!m_pip || !m_camera) {
        qWarning() << "AnnotateWindow: photo overlay missing";
        // Nothing can show, so nothing may stay marked as running.
        abortCycle(true, true);
        emit errorRaised(QStringLiteral("PHOTO_CAPTURE_FAILED"));
        return false;
    }
    // An already running preview only needs placing again.
    if (m_cycle && m_camera->isRunning()) {
        qInfo() << "AnnotateWindow: preview already running";
        layoutOverlay();
        syncButton();
        return true;
    }
    m_cycle = true;
    if (m_flash)
        m_flash->hide();
    // Laid out before showing so the window appears in place, and again after, because
    // layoutOverlay pins the window only once it is visible.
    layoutOverlay();
    m_pip->show();
    m_pip->raise();
    layoutOverlay();
    QString error;
    const unsigned int token = m_token;
    // The token is compared after startPreview returns: if an abort happened meanwhile, this start
    // belongs to a cycle that no longer exists.
    const bool started = m_camera->startPreview(m_pip, &error);
    if (token != m_token) {
        // Aborted while the camera was starting: the user already ended the cycle.
        qInfo() << "AnnotateWindow: preview start cancelled token=" << token;
        return false;
    }
    if (!started) {
        abortCycle(true, true);
        emit errorRaised(error.isEmpty() ? QStringLiteral("CAMERA_UNAVAILABLE") : error);
        return false;
    }
    layoutOverlay();
    setPipSelected(true);
    syncButton();
    qInfo() << "AnnotateWindow: preview shown pip=" << m_pip->geometry() << " topLevel=" << m_pip->isWindow();
    return true;
}

// The pending follow is taken and cleared, so each request runs at most once. Timer5 shows 5 and
// starts the tick; the ticks show 4, 3, 2, 1 and the fifth reaches 0 and captures, about five
// seconds later.
void PhotoOverlay::runFollow()
{
    const PhotoFollow follow = m_pendingFollow;
    m_pendingFollow = PhotoFollow::None;
    switch (follow) {
    case PhotoFollow::Timer5:
        m_countdown = 5;
        showChoiceCountdown(5);
        m_countdownTimer->start();
        break;
    case PhotoFollow::Picture:
        m_countdownTimer->stop();
        hideChoice();
        beginFlashCapture();
        break;
    case PhotoFollow::Preview:
        showChoice();
        break;
    case PhotoFollow::None:
        break;
    }
}

// The card with its two buttons is offered only while no flash or capture is under way.
void PhotoOverlay::showChoice()
{
    if (!m_choice || !m_pictureButton || !m_timerButton || !m_choiceCountdown) {
        qWarning() << "AnnotateWindow: photo choice missing";
        return;
    }
    if (m_phase != PhotoPhase::Idle) {
        qInfo() << "AnnotateWindow: photo choice ignored phase=" << int(m_phase);
        return;
    }
    m_pictureButton->show();
    m_timerButton->show();
    m_choiceCountdown->hide();
    m_choice->show();
    layoutChoice();
}

void PhotoOverlay::showChoiceCountdown(int seconds)
{
    if (!m_choice)
        return;
    m_pictureButton->hide();
    m_timerButton->hide();
    m_choiceCountdown->setText(QString::number(seconds));
    m_choiceCountdown->show();
    m_choice->show();
    layoutChoice();
}

void PhotoOverlay::hideChoice()
{
    if (m_choice)
        m_choice->hide();
}

// Ticks that land during a flash are ignored without counting down.
void PhotoOverlay::onCountdownTick()
{
    if (m_phase != PhotoPhase::Idle) {
        qInfo() << "AnnotateWindow: countdown tick ignored during flash";
        return;
    }
    m_countdown -= 1;
    if (m_countdown > 0) {
        showChoiceCountdown(m_countdown);
        return;
    }
    m_countdownTimer->stop();
    hideChoice();
    beginFlashCapture();
}

// Stops any countdown and whitens the viewport for 500 ms before asking for the still. The token
// and the phase are both checked when the timer fires, so an abort or a phase change in between
// drops the capture.
void PhotoOverlay::beginFlashCapture()
{
    if (m_phase != PhotoPhase::Idle) {
        qInfo() << "AnnotateWindow: beginPhotoFlashCapture ignored busy";
        return;
    }
    if (!m_camera || !m_flash) {
        qWarning() << "AnnotateWindow: beginPhotoFlashCapture missing camera/flash";
        return;
    }
    m_countdownTimer->stop();
    hideChoice();
    m_phase = PhotoPhase::FlashPre;
    m_flash->show();
    m_flash->raise();
    const unsigned int token = m_token;
    QTimer::singleShot(500, this, [this, token] {
        if (token != m_token || m_phase != PhotoPhase::FlashPre) {
            qInfo() << "AnnotateWindow: flash pre stale token=" << token;
            return;
        }
        m_phase = PhotoPhase::Capture;
        m_camera->captureStill();
    });
}

// Only a still asked for in the Capture phase is taken. The flash stays up for another 100 ms in
// FlashPost before the still is handed on.
void PhotoOverlay::onStillReady(QImage image)
{
    if (m_phase != PhotoPhase::Capture) {
        qWarning() << "AnnotateWindow: still ready outside capture phase";
        return;
    }
    m_still = image;
    m_phase = PhotoPhase::FlashPost;
    m_flash->show();
    m_flash->raise();
    const unsigned int token = m_token;
    QTimer::singleShot(100, this, [this, token] {
        if (token != m_token || m_phase != PhotoPhase::FlashPost) {
            qInfo() << "AnnotateWindow: flash post stale token=" << token;
            return;
        }
        // The still is moved out and m_still reset, so the overlay keeps no copy once the cut-out
        // starts.
        QImage still = std::move(m_still);
        m_still = QImage();
        finishStill(still);
    });
}

void PhotoOverlay::onStillFailed(QString code)
{
    // Only the still this cycle asked for may end it: a failure that arrives
    // after an abort belongs to nobody.
    if (m_phase != PhotoPhase::Capture) {
        qWarning() << "AnnotateWindow: still failed outside capture phase code=" << code;
        return;
    }
    qWarning() << "AnnotateWindow: still failed" << code;
    abortCycle(true, true);
    emit errorRaised(code.isEmpty() ? QStringLiteral("PHOTO_CAPTURE_FAILED") : code);
}

// abortCycle(false, true) closes the preview and increments the token but does not emit
// cycleEnded; the cycle counts as ended only when finishCutout emits it. m_cutoutRunning must be
// set after the abort, which clears it, so isBusy stays true while the worker runs.
void PhotoOverlay::finishStill(const QImage& still)
{
    abortCycle(false, true);
    // The cut-out takes long enough to freeze the window, so it runs on a
    // worker; the cycle's token decides on the way back whether it still counts.
    m_cutoutRunning = true;
    // Read after abortCycle's increment, so this is the token that only a later abort or cycle can
    // change.
    const unsigned int token = m_token;
    const QPointer<PhotoOverlay> self(this);
    IPersonSegmenter* segmenter = m_segmenter;
    qInfo() << "AnnotateWindow: cut-out started token=" << token << " still=" << still.size();
    // The worker gets copies of the still, the token and the segmenter pointer. A set segmenter is
    // used, else the default cutOutPerson. The result is queued onto the application object, so
    // finishCutout runs on the main thread, and the QPointer checks that the overlay still exists.
    QThreadPool::globalInstance()->start([self, token, still, segmenter] {
        QString error;
        const QImage cutout = segmenter ? cutOutPerson(still, *segmenter, &error) : cutOutPerson(still, &error);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, token, cutout, error] {
                if (!self) {
                    qWarning() << "AnnotateWindow: cut-out after destroy";
                    return;
                }
                self->finishCutout(token, cutout, error);
            },
            Qt::QueuedConnection);
    });
}

// A result whose token no longer matches belongs to a cycle aborted since, which already cleared
// the running flag, so it is dropped.
void PhotoOverlay::finishCutout(unsigned int token, const QImage& cutout, const QString& error)
{
    if (token != m_token) {
        qInfo() << "AnnotateWindow: cut-out stale token=" << token;
        return;
    }
    m_cutoutRunning = false;
    if (cutout.isNull())
        emit errorRaised(error.isEmpty() ? QStringLiteral("PHOTO_NO_PERSON") : error);
    else
        placeCutout(cutout);
    emit cycleEnded();
}

// Any text opened while the worker ran is committed first, so it becomes its own undo step before
// the photo's.
void PhotoOverlay::placeCutout(const QImage& cutout)
{
    // The cut-out ran while the editor took input: a text opened meanwhile
    // becomes its own step before the photo's.
    emit textCommitWanted();
    auto* item = new AnnotatePhotoItem(QPixmap::fromImage(cutout));
    const QRectF shot = m_doc->shotRect();
    // The cut-out's shorter side is scaled to 30% of the shot's shorter side; the max with 1 keeps
    // the divisor above zero. Example: shot 1000×600 and cut-out 800×1200 give 0.3·600/800 =
    // 0.225, an item 180×270 placed with its centre on the shot's centre.
    const double scale = 0.3 * std::min(shot.width(), shot.height())
        / std::max(double(std::min(cutout.width(), cutout.height())), 1.0);
    item->setPhotoScale(scale);
    item->setPos(shot.x() + shot.width() / 2 - scale * cutout.width() / 2,
                 shot.y() + shot.height() / 2 - scale * cutout.height() / 2);
    clampPhotoToShot(item);
    // Added through the undo stack so the whole placement can be undone as one step.
    m_doc->undoStack()->push(new AddItemCommand(m_doc->scene(), item));
    qInfo() << "AnnotateWindow: photo placed pos=" << item->pos() << "scale=" << item->photoScale()
            << "size=" << cutout.size();
}

// Moves the item by whole offsets so its scene box lies in the edit rect: left and top first, then
// right and bottom. When the box is larger than the rect, the right and bottom pull wins. Example:
// rect 0 to 1000, box left −50 and width 200: px rises by 50.
void PhotoOverlay::clampPhotoToShot(AnnotatePhotoItem* item) const
{
    if (!item)
        return;
    const QRectF r = m_doc->editRect();
    const QRectF box = item->sceneBox();
    double px = item->pos().x();
    double py = item->pos().y();
    if (box.left() < r.left())
        px += r.left() - box.left();
    if (box.top() < r.top())
        py += r.top() - box.top();
    if (px + box.width() > r.left() + r.width())
        px -= px + box.width() - (r.left() + r.width());
    if (py + box.height() > r.top() + r.height())
        py -= py + box.height() - (r.top() + r.height());
    item->setPos(px, py);
}

// ran is taken before anything is reset, so the log and cycleEnded come only when a camera, phase,
// cycle or cut-out was open. The increment makes every callback that holds the old token stale.
void PhotoOverlay::abortCycle(bool notifyEnded, bool destroyOverlayWindow)
{
    const bool ran = m_cycle || (m_camera && m_camera->isRunning()) || m_phase != PhotoPhase::Idle || m_cutoutRunning;
    ++m_token;
    if (m_countdownTimer)
        m_countdownTimer->stop();
    if (m_camera)
        m_camera->stop();
    if (m_pip) {
        m_pip->hide();
        // The next preview builds a fresh native window.
        if (destroyOverlayWindow && m_pip->internalWinId())
            m_pip->destroyNativeWindow();
    }
    if (m_flash)
        m_flash->hide();
    hideChoice();
    m_cycle = false;
    m_countdown = 0;
    m_pendingFollow = PhotoFollow::None;
    m_phase = PhotoPhase::Idle;
    m_still = QImage();
    m_pipUserMoved = false;
    m_pipDragging = false;
    m_cutoutRunning = false;
    // A drag cut short by the abort must not leave the preview holding the mouse.
    if (m_pip && QWidget::mouseGrabber() == m_pip)
        m_pip->releaseMouse();
    setPipSelected(false);
    syncButton();
    if (!ran)
        return;
    qInfo() << "AnnotateWindow: photo cycle aborted token=" << m_token << " notifyEnded=" << notifyEnded
            << " destroyOverlayWindow=" << destroyOverlayWindow;
    if (notifyEnded)
        emit cycleEnded();
}

void PhotoOverlay::setPipSelected(bool selected)
{
    m_pipSelected = selected;
    if (m_camera)
        m_camera->setPreviewSelected(selected);
}

// The shot rect mapped into viewport coordinates, as the bounding box of the mapped polygon.
QRect PhotoOverlay::shotInViewport() const
{
    return m_view->mapFromScene(m_doc->shotRect()).boundingRect();
}

// The visible part of the shot, inside which the preview may be dragged.
QRect PhotoOverlay::pipClampRect() const
{
    if (!m_view || !m_view->viewport()) {
        qWarning() << "AnnotateWindow: photoPipClampRect missing view";
        return QRect();
    }
    return shotInViewport().intersected(m_view->viewport()->rect());
}

// Skipped during a drag so a resize or zoom does not fight the pointer. Once the user has moved
// the preview, its stored scene position is mapped back to the view, so it follows zoom and
// scrolling; the rect is then made global because the preview is a top-level window.
void PhotoOverlay::layoutOverlay()
{
    if (!m_pip || !m_view || !m_view->viewport()) {
        qWarning() << "AnnotateWindow: layoutPhotoOverlay missing view";
        return;
    }
    if (m_pipDragging) {
        qInfo() << "AnnotateWindow: layoutPhotoOverlay skipped while dragging";
        return;
    }
    QWidget* viewport = m_view->viewport();
    const QRect vp = viewport->rect();
    const QPoint userTopLeft = m_view->mapFromScene(m_pipScenePos);
    const QRect r = EditorLayout::photoPipRect(shotInViewport(), vp, m_pipUserMoved ? &userTopLeft : nullptr);
    m_pip->setGeometry(QRect(viewport->mapToGlobal(r.topLeft()), r.size()));
    if (m_pip->isVisible())
        MacPermissions::pinFloatingToolWindow(m_pip);
    if (m_pipCountdown) {
        m_pipCountdown->setGeometry(QRect(QPoint(0, 0), r.size()));
        m_pipCountdown->raise();
    }
    if (m_flash)
        m_flash->setGeometry(vp);
    if (m_camera && m_camera->isRunning())
        m_camera->syncPreviewLayer();
}

// On each axis, a preview smaller than the clamp area is kept inside [origin, origin + clamp −
// size]; one as large or larger is pinned to the origin. Example: origin x 100, clamp width 800,
// preview width 200, wanted x 750: min(750, 700) gives 700.
void PhotoOverlay::moveOverlayToGlobal(const QPoint& wanted)
{
    if (!m_pip || !m_view || !m_view->viewport()) {
        qWarning() << "AnnotateWindow: movePhotoOverlayToGlobal missing overlay";
        return;
    }
    const QRect clamp = pipClampRect();
    const QPoint origin = m_view->viewport()->mapToGlobal(clamp.topLeft());
    const QSize size = m_pip->size();
    const int left = size.width() < clamp.width()
        ? std::max(origin.x(), std::min(wanted.x(), origin.x() + clamp.width() - size.width()))
        : origin.x();
    const int top = size.height() < clamp.height()
        ? std::max(origin.y(), std::min(wanted.y(), origin.y() + clamp.height() - size.height()))
        : origin.y();
    m_pip->setGeometry(QRect(QPoint(left, top), size));
    persistPipScenePos();
    if (m_camera && m_camera->isRunning())
        m_camera->syncPreviewLayer();
}

// Stores the preview's top-left in scene coordinates and marks it as user-placed, which
// layoutOverlay then honours.
void PhotoOverlay::persistPipScenePos()
{
    const QPoint inViewport = m_view->viewport()->mapFromGlobal(m_pip->frameGeometry().topLeft());
    m_pipScenePos = m_view->mapToScene(inViewport);
    m_pipUserMoved = true;
}

// The card is at least 160×52 and centred in the window, never at a negative position when the
// window is smaller.
void PhotoOverlay::layoutChoice()
{
    if (!m_choice || !m_choice->isVisible())
        return;
    m_choice->adjustSize();
    const QSize size = m_choice->size().expandedTo(QSize(160, 52));
    m_choice->resize(size);
    m_choice->move(std::max(0, (m_window->width() - size.width()) / 2),
                   std::max(0, (m_window->height() - size.height()) / 2));
    m_choice->raise();
}

// Handles only mouse events on the preview while a cycle is open and no flash or capture runs. A
// left press selects the preview, grabs the mouse so moves outside it keep arriving, and keeps the
// press offset so the grabbed point stays under the pointer. The release ends the drag and stores
// the position.
bool PhotoOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_pip || !m_cycle)
        return QObject::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseMove
        || type == QEvent::MouseButtonRelease;
    if (!mouse)
        return QObject::eventFilter(watched, event);
    if (m_phase != PhotoPhase::Idle) {
        qInfo() << "AnnotateWindow: photo pip event ignored during flash type=" << int(type);
        return QObject::eventFilter(watched, event);
    }
    auto* me = static_cast<QMouseEvent*>(event);
    const QPoint global = me->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
        setPipSelected(true);
        m_pipDragging = true;
        m_pipPressOffset = global - m_pip->frameGeometry().topLeft();
        m_pip->setCursor(Qt::ClosedHandCursor);
        m_pip->grabMouse();
        return true;
    }
    if (type == QEvent::MouseMove && m_pipDragging) {
        moveOverlayToGlobal(global - m_pipPressOffset);
        return true;
    }
    if (type == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton && m_pipDragging) {
        m_pipDragging = false;
        m_pip->releaseMouse();
        m_pip->setCursor(Qt::OpenHandCursor);
        persistPipScenePos();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
