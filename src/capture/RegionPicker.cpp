/*
 * Drives one selection across every monitor's overlay. The overlays pass presses, moves and
 * releases in device pixels to this object, which updates a single rubber rectangle and ends with
 * regionPicked or cancelled once the picker has hidden. Showing the picker shows and pins the
 * other overlays and installs the platform Escape handler; hiding clears that handler, releases
 * the picker's mouse grab and hides the others. yieldInput drops the handler and the grab for a
 * message box, and resumeInput puts back only the handler. Cropping goes to cropFreezeFrames on
 * the frames copied at construction.
 */
#include "capture/RegionPicker.h"

#include "platform/mac/MacPermissions.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// Both points lie inside the result: QRect's corners are inclusive.
QRect spanned(const QPoint& a, const QPoint& b)
{
    // The order of the two points does not matter: (10,20) and (5,30) give left 5, top 20, right
    // 10 and bottom 30, so 6 wide and 11 high because both corners count.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

} // namespace

RegionPicker::RegionPicker(const QList<CaptureFreezeFrame>& frames, QWidget* parent)
    : RegionPicker(frames, X11Monitors::ofScreens(), parent)
{
}

// The base overlay takes monitors.value(0), a default Monitor when the list is empty, and one
// further overlay is made for each later monitor.
RegionPicker::RegionPicker(const QList<CaptureFreezeFrame>& frames, const QList<X11Monitors::Monitor>& monitors,
                           QWidget* parent)
    : ScreenOverlay(this, monitors.value(0), parent)
    , frames(frames)
{
    for (qsizetype i = 1; i < monitors.size(); ++i)
        others.push_back(std::make_unique<ScreenOverlay>(this, monitors.at(i)));

    qInfo() << "RegionPicker: overlay geometry" << geometry() << " screens=" << monitors.size()
            << " frames=" << this->frames.size()
            << " alwaysShowTool=" << testAttribute(Qt::WA_MacAlwaysShowToolWindow)
            << " showWithoutActivating=" << testAttribute(Qt::WA_ShowWithoutActivating)
            << " noFocus=" << windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)
            << " quitOnClose=" << testAttribute(Qt::WA_QuitOnClose);
    const QList<ScreenOverlay*> all = overlays();
    for (int i = 0; i < all.size(); ++i) {
        const ScreenOverlay* o = all.at(i);
        qInfo() << "RegionPicker: screen overlay" << i << "screen=" << o->monitorName()
                << "geo=" << o->geometry() << "device=" << o->deviceRect();
    }
    for (int i = 0; i < this->frames.size(); ++i) {
        const CaptureFreezeFrame& f = this->frames.at(i);
        qInfo() << "RegionPicker: freeze frame" << i << "geo=" << f.geometry << "image=" << f.image.size()
                << "null=" << f.image.isNull();
    }
}

RegionPicker::~RegionPicker() = default;

QList<ScreenOverlay*> RegionPicker::overlays() const
{
    // This object comes first, then the others in monitor order; the const_cast lets a const
    // method hand out pointers that the callers change.
    QList<ScreenOverlay*> all{const_cast<RegionPicker*>(this)};
    for (const auto& o : others)
        all.append(o.get());
    return all;
}

void RegionPicker::dimAllInServer()
{
    for (ScreenOverlay* o : overlays())
        o->dimInServer();
}

void RegionPicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The other screens' windows go up with this one, at the same level.
    for (const auto& o : others) {
        // winId creates the native window before it is pinned; each overlay is pinned both before
        // and after it is shown.
        o->winId();
        MacPermissions::pinCaptureOverlay(o.get());
        o->show();
        MacPermissions::pinCaptureOverlay(o.get());
    }
    installEscapeMonitor();
    MacPermissions::pinCaptureOverlay(this);
    qInfo() << "RegionPicker: showEvent visible=" << isVisible() << " geo=" << geometry()
            << " active=" << isActiveWindow();
}

void RegionPicker::installEscapeMonitor()
{
    QPointer<RegionPicker> self(this);
    // The QPointer lets the handler outlive the picker: it acts only while the picker still exists
    // and is visible, hiding it and then emitting cancelled.
    MacPermissions::setCaptureEscapeHandler([self] {
        if (self && self->isVisible()) {
            qInfo() << "RegionPicker: cancelled by Escape monitor";
            self->hide();
            emit self->cancelled();
        } else {
            qInfo() << "RegionPicker: Escape monitor skip gone/hidden";
        }
    });
    qInfo() << "RegionPicker: Escape monitor installed visible=" << isVisible();
}

void RegionPicker::releaseGrab(const char* logLine)
{
    // A grab is released only when one of this picker's overlays holds it; a grab held by any
    // other widget is left alone.
    QWidget* grabber = QWidget::mouseGrabber();
    for (ScreenOverlay* o : overlays()) {
        if (grabber && grabber == o) {
            o->releaseMouse();
            qInfo() << logLine;
        }
    }
}

void RegionPicker::hideEvent(QHideEvent* event)
{
    // The handler and the grab go before the overlays hide, so no Escape or mouse input reaches a
    // hidden picker.
    MacPermissions::clearCaptureEscapeHandler();
    releaseGrab("RegionPicker: hideEvent releaseMouse");
    for (const auto& o : others)
        o->hide();
    QWidget::hideEvent(event);
    qInfo() << "RegionPicker: hideEvent";
}

void RegionPicker::updateOverlays()
{
    for (ScreenOverlay* o : overlays())
        o->update();
}

void RegionPicker::pressAt(ScreenOverlay* overlay, const QPoint& device, const QPointF& local)
{
    dragging = true;
    originDevice = device;
    // The smallest pick is four points of the screen where the drag begins.
    minimumPixels = std::max(4, int(std::ceil(4 * overlay->devicePixelRatioF() - 1e-6)));
    // The pressed overlay keeps the mouse, so moves and the release still reach it when the
    // pointer crosses onto another monitor.
    overlay->grabMouse();
    syncRubber(originDevice);
    qInfo() << "RegionPicker: press local=" << local << " global=" << originDevice << " geo=" << overlay->geometry()
            << " active=" << overlay->isActiveWindow() << " grabMouse=1";
    updateOverlays();
}

void RegionPicker::moveTo(const QPoint& device)
{
    // Moves without a press leave the rubber as it is.
    if (!dragging)
        return;
    syncRubber(device);
    updateOverlays();
}

void RegionPicker::syncRubber(const QPoint& nowDevice)
{
    rubber = spanned(originDevice, nowDevice);
    qInfo() << "RegionPicker: rubber local=" << rubber << " originGlobal=" << originDevice
            << " nowGlobal=" << nowDevice << " geo=" << geometry();
}

void RegionPicker::releaseAt(const QPoint& device)
{
    if (!dragging)
        return;
    dragging = false;
    releaseGrab("RegionPicker: releaseMouse");
    const QRect selection = spanned(originDevice, device);
    qInfo() << "RegionPicker: release originGlobal=" << originDevice << " now=" << device << " global=" << selection
            << " geo=" << geometry() << " minimum=" << minimumPixels;
    // Hiding comes before either signal. Both sides must reach the minimum: with a minimum of 6, a
    // 10x5 pick cancels, and a click without a drag gives 1x1.
    hide();
    if (selection.width() >= minimumPixels && selection.height() >= minimumPixels) {
        emit regionPicked(selection);
    } else {
        qInfo() << "RegionPicker: cancelled tiny global=" << selection;
        emit cancelled();
    }
}

void RegionPicker::cancelByEscapeKey()
{
    qInfo() << "RegionPicker: cancelled by Escape";
    hide();
    emit cancelled();
}

void RegionPicker::yieldInput()
{
    // The picker stays visible and any drag stays under way; only the Escape handler and the mouse
    // grab go.
    MacPermissions::clearCaptureEscapeHandler();
    releaseGrab("RegionPicker: yieldInput releaseMouse");
    qInfo() << "RegionPicker: yieldInput visible=" << isVisible() << " dragging=" << dragging
            << " active=" << isActiveWindow();
}

void RegionPicker::resumeInput()
{
    // A picker that was closed meanwhile gets no Escape handler back.
    if (!isVisible()) {
        qInfo() << "RegionPicker: resumeInput skip hidden";
        return;
    }
    installEscapeMonitor();
    qInfo() << "RegionPicker: resumeInput visible=" << isVisible() << " dragging=" << dragging
            << " active=" << isActiveWindow();
}

QImage RegionPicker::croppedFreeze(const QRect& deviceRect) const
{
    return cropFreezeFrames(frames, deviceRect);
}
