// The camera photo overlay. Not built yet: the Photo button is disabled, so no
// cycle ever starts; the operations the controllers call are safe no-ops.
#include "annotate/AnnotateWindow.h"

#include "annotate/model/AnnotatePhotoItem.h"

#include <QDebug>
#include <QEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTimer>
#include <QWidget>

void AnnotateWindow::abortPhoto()
{
    // Both flags are true, so an abort from outside ends the cycle and emits photoCycleEnded when
    // one was running.
    abortPhotoCycle(true, true);
}

bool AnnotateWindow::isPhotoCaptureBusy() const
{
    // Either signal counts as busy: a phase other than Idle, or the cycle flag. abortPhotoCycle
    // clears both together.
    const bool busy = photoPhase != PhotoPhase::Idle || photoCycle;
    qInfo() << "AnnotateWindow: isPhotoCaptureBusy=" << busy << " cycle=" << photoCycle;
    return busy;
}

void AnnotateWindow::abortPhotoCycle(bool notifyEnded, bool destroyOverlayWindow)
{
    // Read before the resets below, because afterwards both would always look idle and the ended
    // signal could never fire.
    const bool wasRunning = photoCycle || photoPhase != PhotoPhase::Idle;
    // photoToken advances on every abort, even when nothing was running.
    ++photoToken;
    // Each overlay widget is checked because it may not exist yet. The widgets are hidden, not
    // deleted, so they stay for later use.
    if (photoCountdownTimer)
        photoCountdownTimer->stop();
    if (photoPip)
        photoPip->hide();
    if (photoChoice)
        photoChoice->hide();
    if (photoFlash)
        photoFlash->hide();
    photoCycle = false;
    photoPhase = PhotoPhase::Idle;
    pendingFollow = PhotoFollow::None;
    pipSelected = false;
    pipDragging = false;
    qInfo() << "AnnotateWindow: abortPhotoCycle wasRunning=" << wasRunning << "notify=" << notifyEnded
            << "destroy=" << destroyOverlayWindow;
    // Aborting an idle editor emits nothing, so repeated aborts produce at most one
    // photoCycleEnded.
    if (wasRunning && notifyEnded)
        emit photoCycleEnded();
}

void AnnotateWindow::togglePhotoPreview()
{
    qWarning() << "AnnotateWindow: camera photo not available yet";
}

void AnnotateWindow::startPhotoPicture()
{
    qWarning() << "AnnotateWindow: camera photo not available yet (picture)";
}

void AnnotateWindow::startPhotoTimer5()
{
    qWarning() << "AnnotateWindow: camera photo not available yet (timer)";
}

void AnnotateWindow::onPhotoStillReady(QImage image)
{
    qWarning() << "AnnotateWindow: camera photo not available yet still=" << image.size();
}

void AnnotateWindow::onPhotoStillFailed(QString code)
{
    qWarning() << "AnnotateWindow: camera photo not available yet failed=" << code;
}

void AnnotateWindow::onPhotoCountdownTick()
{
    if (photoCountdownTimer)
        photoCountdownTimer->stop();
}

void AnnotateWindow::layoutPhotoOverlay()
{
    // The flash covers the whole viewport in viewport coordinates. It is skipped when either
    // widget is missing.
    if (photoFlash && view)
        photoFlash->setGeometry(view->viewport()->rect());
}

void AnnotateWindow::layoutPhotoChoice() {}

void AnnotateWindow::setPhotoPipSelected(bool selected)
{
    pipSelected = selected;
}

void AnnotateWindow::clampPhotoToShot(AnnotatePhotoItem* item) const
{
    qWarning() << "AnnotateWindow: clampPhotoToShot not available yet item=" << (item != nullptr);
}

QGraphicsItem* AnnotateWindow::photoItemAt(const QPointF& scenePos) const
{
    if (!scene)
        return nullptr;
    // Items are matched by their exact shape and listed topmost first, so the first photo found is
    // the one drawn above the others.
    const QList<QGraphicsItem*> items = scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder);
    for (QGraphicsItem* item : items) {
        // Other annotations under the point are passed over. The result is null when no photo is
        // there or no scene exists.
        if (item->type() == AnnotatePhotoItem::Type)
            return item;
    }
    return nullptr;
}

bool AnnotateWindow::eventFilter(QObject* watched, QEvent* event)
{
    // No event is filtered here; every event goes on to QMainWindow unchanged.
    return QMainWindow::eventFilter(watched, event);
}
