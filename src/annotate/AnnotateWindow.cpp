/*
 * The screenshot editor's main window. It builds an EditorDocument from the shot and wires it to
 * its collaborators, mostly through signal connections: text editing, canvas input, the view, the
 * tools bar and editor tools, the blur sidebar with automatic redaction, sharing, the photo
 * overlay, session persistence and the update card. Its own slots simply forward to these
 * collaborators. EditorChrome receives each part in `chrome->parts` as it is created and handles
 * layout and theming. The first show applies the screen layout once and schedules automatic
 * redaction once. Closing commits open text, stops the photo cycle, invalidates redaction and cuts
 * the undo stack's signals before the children are destroyed.
 */
#include "annotate/AnnotateWindow.h"

#include "annotate/AutoRedaction.h"
#include "annotate/BlurSidebar.h"
#include "annotate/CopyHint.h"
#include "annotate/EditorSession.h"
#include "annotate/EditorTools.h"
#include "annotate/EditorView.h"
#include "annotate/ShotSharing.h"
#include "annotate/TextEditing.h"
#include "annotate/UpdateCard.h"
#include "annotate/model/AnnotateTextItem.h"
#include "core/ErrorCatalog.h"
#include "core/LocalStore.h"
#include "update/SparkleUpdater.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleHints>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

#include <algorithm>

// cloudLink is not kept; it is only handed to ShotSharing below.
AnnotateWindow::AnnotateWindow(const QImage& shotImage, AuthSession* sessionLink, CloudClient* cloudLink,
                               QWidget* parent)
    : QMainWindow(parent)
    , session(sessionLink)
{
    // Parts are recorded in chrome->parts as they are created. The window, doc, view, toolsBar,
    // copyHint and sidebar are in place before buildCentralWidget makes the first layoutToolsBar
    // call; photo and updateCard are added later.
    chrome = new EditorChrome(this);
    chrome->parts.window = this;
    doc = new EditorDocument(shotImage, this);
    chrome->parts.doc = doc;

    // Read into settings before TextEditing and CanvasInput receive a pointer to it.
    settings.textSize = LocalStore::textSize();
    settings.textOutline = LocalStore::textOutline();
    qInfo() << "AnnotateWindow: constructed fileId=" << doc->fileId() << "textSize=" << settings.textSize
            << "textOutline=" << settings.textOutline;

    setWindowTitle(QStringLiteral("Tavrinel \u2014 Annotate"));
    // Closing this window does not count towards quitting the application, even if it is the last
    // window open.
    setAttribute(Qt::WA_QuitOnClose, false);

    text = new TextEditing(doc, &settings, this);
    // CanvasInput starts without the photo overlay; it receives the overlay after
    // buildCameraAndWindows runs.
    input = new CanvasInput(doc, &settings, text, nullptr, this);
    // Created without a parent; adding it to the central layout in buildCentralWidget reparents
    // it.
    view = new EditorView(doc, input);
    chrome->parts.view = view;
    // Reads the view's current horizontal scale on every call, so the input always sees the
    // present zoom rather than the zoom at construction.
    input->setViewScale([this] { return view->transform().m11(); });

    toolsBar = new ToolsBar(settings, doc->cornerRadius, doc->shadowAmount, this);
    chrome->parts.toolsBar = toolsBar;
    // The bar floats: an animated window would leave an expanded bar waiting
    // for an area animation that never runs, its items frozen.
    setAnimated(false);
    photo = new PhotoOverlay(doc, view, this);
    copyHint = new CopyHint(this);
    chrome->parts.copyHint = copyHint;
    tools = new EditorTools(doc, &settings, text, input, toolsBar, this);
    // Every undo or redo step updates the stroke and fill controls. The destructor and closeEvent
    // disconnect this.
    connect(doc->undoStack(), &QUndoStack::indexChanged, this, [this](int) { tools->updateStrokeFillVisibility(); });
    wireToolsBar();

    blurSidebar = new BlurSidebar(this);
    chrome->parts.sidebar = blurSidebar;
    // Shares the sidebar and settings with the window; its status messages are shown in the status
    // bar with their own time-out.
    redaction = new AutoRedaction(doc, blurSidebar, &settings, this);
    connect(redaction, &AutoRedaction::statusMessage, this,
            [this](const QString& message, int timeoutMs) { statusBar()->showMessage(message, timeoutMs); });
    connect(blurSidebar, &BlurSidebar::automaticToggled, this, &AnnotateWindow::onBlurAutomaticToggled);
    connect(blurSidebar, &BlurSidebar::facesToggled, this, &AnnotateWindow::onBlurFacesToggled);
    connect(blurSidebar, &BlurSidebar::phonesToggled, this, &AnnotateWindow::onBlurPhonesToggled);
    connect(blurSidebar, &BlurSidebar::emailsToggled, this, &AnnotateWindow::onBlurEmailsToggled);
    connect(blurSidebar, &BlurSidebar::apiKeysToggled, this, &AnnotateWindow::onBlurApiKeysToggled);

    sharing = new ShotSharing(doc, text, toolsBar, copyHint, redaction, session, cloudLink, this);
    connect(sharing, &ShotSharing::errorRaised, this, &AnnotateWindow::showError);
    connect(sharing, &ShotSharing::shareEnded, this, &AnnotateWindow::shareEnded);

    // Needs the view and blur sidebar already created, since it places them in the layout.
    buildCentralWidget();

    // Built only after the central widget exists; the overlay is then given to the input and the
    // chrome, and its signals are connected.
    photo->buildCameraAndWindows();
    input->setPhotoOverlay(photo);
    chrome->parts.photo = photo;
    connect(photo, &PhotoOverlay::cycleEnded, this, &AnnotateWindow::photoCycleEnded);
    connect(photo, &PhotoOverlay::errorRaised, this, &AnnotateWindow::showError);
    connect(photo, &PhotoOverlay::textCommitWanted, this, &AnnotateWindow::commitTextEdit);
    connect(photo, &PhotoOverlay::statusMessage, this, [this](const QString& message) {
        statusBar()->showMessage(message);
    });
    photo->setPhotoButton(toolsBar->photoButton());

    connect(input, &CanvasInput::repaintWanted, this, [this] { view->viewport()->update(); });
    connect(input, &CanvasInput::cursorWanted, this, [this](Qt::CursorShape shape) { view->viewport()->setCursor(shape); });
    // A non-null selection takes keyboard focus to the view; clearing the selection leaves focus
    // alone but still repaints.
    connect(input, &CanvasInput::selectionChanged, this, [this](QGraphicsItem* item) {
        if (item)
            view->setFocus(Qt::MouseFocusReason);
        view->viewport()->update();
        tools->updateStrokeFillVisibility();
    });
    connect(input, &CanvasInput::selectToolWanted, tools, &EditorTools::setToolSelect);
    // The bar's undo shortcuts are turned off while a text item is being edited. Focus is then set
    // on the view, the item and the scene's focus item, in that order, so typed keys reach the
    // item.
    connect(text, &TextEditing::editOpened, this, [this](AnnotateTextItem* item) {
        input->selectAnnotation(item);
        toolsBar->setUndoShortcutsEnabled(false);
        view->setFocus(Qt::OtherFocusReason);
        item->setFocus(Qt::OtherFocusReason);
        doc->scene()->setFocusItem(item, Qt::OtherFocusReason);
    });
    // Undoes what editOpened did, and selects the item handed over when there is one.
    connect(text, &TextEditing::editClosed, this, [this](QGraphicsItem* select) {
        input->textEditClosed();
        view->viewport()->unsetCursor();
        qInfo() << "AnnotateWindow: text commit unset viewport cursor";
        toolsBar->setUndoShortcutsEnabled(true);
        if (select)
            input->selectAnnotation(select);
        tools->updateStrokeFillVisibility();
    });
    connect(input, &CanvasInput::draftStarted, tools, &EditorTools::updateStrokeFillVisibility);

    editorSession = new EditorSession(doc, this);

    statusBar()->showMessage(QStringLiteral("Select or drag to annotate. Ctrl+Z undo."));

    // The screen layout applied here is applied once more on the first show; screenLayoutApplied
    // guards that second call.
    applyCanvasChrome();
    tools->updateStrokeFillVisibility();
    chrome->applyWindowScreenLayout();
    updateCard = new UpdateCard(this);
    chrome->parts.updateCard = updateCard;
    connect(updateCard, &UpdateCard::updateClicked, this, &AnnotateWindow::updateRequested);
    // A null state means the card was hidden; either way the card is laid out again and the shot
    // refitted.
    connect(updateCard, &UpdateCard::changed, this, [this](const char* state) {
        chrome->layoutUpdateCard();
        chrome->fitShotToWindow();
        if (state)
            qInfo() << "AnnotateWindow: update card state=" << state << "geo=" << updateCard->geometry();
        else
            qInfo() << "AnnotateWindow: update card state= hidden";
    });

    // The scheme signal is connected only on Qt 6.5 and later; older versions rely on changeEvent.
    if (QStyleHints* hints = QGuiApplication::styleHints()) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        connect(hints, &QStyleHints::colorSchemeChanged, this, [this](Qt::ColorScheme scheme) {
            qInfo() << "AnnotateWindow: colorSchemeChanged scheme=" << int(scheme);
            chrome->applyAnnotateChromeTheme();
        });
#else
        // Qt 6.4 has no colour-scheme signal; a scheme switch arrives as a
        // palette or theme change through changeEvent.
        Q_UNUSED(hints);
#endif
    }
    chrome->applyAnnotateChromeTheme();
    qInfo() << "AnnotateWindow: opened" << doc->shot().width() << "x" << doc->shot().height();
}

AnnotateWindow::~AnnotateWindow()
{
    // Qt deletes the children after this class's part of the object is gone;
    // the undo stack signals while it clears itself and must not call back.
    disconnect(doc->undoStack(), nullptr, this, nullptr);
    // Blocking covers connections from any object, not just this window's.
    doc->undoStack()->blockSignals(true);
}

void AnnotateWindow::wireToolsBar()
{
    connect(toolsBar, &ToolsBar::toolPicked, tools, &EditorTools::setTool);
    connect(toolsBar, &ToolsBar::undoTriggered, this, &AnnotateWindow::undo);
    connect(toolsBar, &ToolsBar::redoTriggered, this, &AnnotateWindow::redo);
    connect(toolsBar, &ToolsBar::colorPicked, this, &AnnotateWindow::setAnnotateColor);
    connect(toolsBar, &ToolsBar::strokePressed, this, &AnnotateWindow::onStrokePressed);
    connect(toolsBar, &ToolsBar::strokeChanged, this, &AnnotateWindow::onStrokeChanged);
    connect(toolsBar, &ToolsBar::strokeReleased, this, &AnnotateWindow::onStrokeReleased);
    connect(toolsBar, &ToolsBar::fillPressed, this, &AnnotateWindow::onFillPressed);
    connect(toolsBar, &ToolsBar::fillChanged, this, &AnnotateWindow::onFillChanged);
    connect(toolsBar, &ToolsBar::fillReleased, this, &AnnotateWindow::onFillReleased);
    connect(toolsBar, &ToolsBar::blurRadiusPressed, this, &AnnotateWindow::onBlurRadiusPressed);
    connect(toolsBar, &ToolsBar::blurRadiusChanged, this, &AnnotateWindow::onBlurRadiusChanged);
    connect(toolsBar, &ToolsBar::blurRadiusReleased, this, &AnnotateWindow::onBlurRadiusReleased);
    connect(toolsBar, &ToolsBar::textSizePressed, this, &AnnotateWindow::onTextSizePressed);
    connect(toolsBar, &ToolsBar::textSizeChanged, this, &AnnotateWindow::onTextSizeChanged);
    connect(toolsBar, &ToolsBar::textSizeReleased, this, &AnnotateWindow::onTextSizeReleased);
    connect(toolsBar, &ToolsBar::textOutlineToggled, this, &AnnotateWindow::onTextOutlineToggled);
    connect(toolsBar, &ToolsBar::backgroundPicked, this, &AnnotateWindow::setBackgroundPreset);
    connect(toolsBar, &ToolsBar::radiusChanged, this, &AnnotateWindow::onRadiusChanged);
    connect(toolsBar, &ToolsBar::shadowChanged, this, &AnnotateWindow::onShadowChanged);
    connect(toolsBar, &ToolsBar::photoClicked, this, &AnnotateWindow::togglePhotoPreview);
    connect(toolsBar, &ToolsBar::agentClicked, this, &AnnotateWindow::copyExportedImageToClipboard);
    connect(toolsBar, &ToolsBar::saveClicked, this, &AnnotateWindow::saveLocal);
    connect(toolsBar, &ToolsBar::shareClicked, this, &AnnotateWindow::share);
    connect(toolsBar, &ToolsBar::relayoutWanted, chrome, &EditorChrome::layoutToolsBar);
    connect(tools, &EditorTools::blurSidebarWanted, chrome, &EditorChrome::setBlurSidebarVisible);
    connect(tools, &EditorTools::barChanged, chrome, &EditorChrome::layoutToolsBar);
}

// The view stretches and the sidebar keeps its own width; the sidebar starts hidden until
// EditorTools asks for it. SetNoConstraint stops the layout from imposing a size on the body
// widget.
void AnnotateWindow::buildCentralWidget()
{
    auto* body = new QWidget(this);
    auto* layout = new QHBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(view, 1);
    layout->addWidget(blurSidebar, 0);
    blurSidebar->hide();
    setCentralWidget(body);
    chrome->layoutToolsBar();
    view->setAlignment(Qt::AlignCenter);
}

QString AnnotateWindow::shotFileId() const
{
    return doc->fileId();
}

void AnnotateWindow::showError(const QString& code)
{
    qWarning() << "AnnotateWindow: showError" << code;
    // On the heap: the window may be closed and deleted while the box waits,
    // taking the box with it; a box on the stack would then be freed twice.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tavrinel"),
                                                ErrorCatalog::message(code), QMessageBox::Ok, this);
    box->setDefaultButton(static_cast<QPushButton*>(nullptr));
    box->exec();
    // If the window deleted the box during exec, the QPointer is null and this delete does
    // nothing.
    delete box.data();
}

void AnnotateWindow::handlePress(QPointF pos)
{
    qInfo() << "AnnotateWindow: handlePress" << pos;
}

void AnnotateWindow::handleMove(QPointF) {}

void AnnotateWindow::handleRelease(QPointF) {}

void AnnotateWindow::commitTextEdit()
{
    text->commitTextEdit();
}

// Called on resize and on show; moves alone only relayout the photo overlay.
void AnnotateWindow::layoutAll()
{
    chrome->layoutToolsBar();
    chrome->layoutUpdateCard();
    chrome->fitShotToWindow();
    photo->layoutOverlay();
    photo->layoutChoice();
}

// Keys go to the view first; unhandled ones go to QWidget's handler, which skips QMainWindow's.
void AnnotateWindow::keyPressEvent(QKeyEvent* event)
{
    qInfo() << "AnnotateWindow: keyPress" << event->key();
    if (!view->handleKey(event))
        QWidget::keyPressEvent(event);
}

void AnnotateWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    photo->layoutOverlay();
}

void AnnotateWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    layoutAll();
}

// Both steps run once per window. The zero-delay timer starts automatic redaction after the show
// event returns, and it reads `restored`, which restoreSession sets to true.
void AnnotateWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!screenLayoutApplied) {
        screenLayoutApplied = true;
        chrome->applyWindowScreenLayout();
    }
    layoutAll();
    if (!kickoffScheduled) {
        kickoffScheduled = true;
        QTimer::singleShot(0, this, [this] {
            qInfo() << "AnnotateWindow: auto redact kickoff after show restored=" << redaction->restored;
            redaction->maybeStart();
        });
    }
}

// Also catches scheme switches on Qt versions that lack the colour-scheme signal.
void AnnotateWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ThemeChange || event->type() == QEvent::PaletteChange) {
        qInfo() << "AnnotateWindow: changeEvent type=" << int(event->type());
        chrome->applyAnnotateChromeTheme();
    }
}

// While a share upload runs, the close is ignored and the window stays open. Otherwise the order
// is: stop the photo cycle, commit any open text edit, invalidate redaction, then cut the undo
// stack's signals as the destructor does, before the update controller is told.
void AnnotateWindow::closeEvent(QCloseEvent* event)
{
    if (sharing->shareBusy()) {
        qInfo() << "AnnotateWindow: close ignored while share upload is running";
        event->ignore();
        return;
    }
    qInfo() << "AnnotateWindow: close, stop photo without destroying Tool QWindow"
            << " quitOnClose=" << testAttribute(Qt::WA_QuitOnClose);
    photo->abortCycle(true, false);
    commitTextEdit();
    redaction->invalidate();
    QUndoStack* undoStack = doc->undoStack();
    qInfo() << "AnnotateWindow: undo disconnected before close index=" << undoStack->index()
            << " count=" << undoStack->count();
    disconnect(undoStack, nullptr, this, nullptr);
    undoStack->blockSignals(true);
    if (SparkleUpdater* updater = SparkleUpdater::instance())
        updater->editorWillClose(this);
    else
        qInfo() << "AnnotateWindow: no update controller at close";
    QWidget::closeEvent(event);
}

// --- Forwarders to the collaborators -------------------------------------------

void AnnotateWindow::abortPhoto() { photo->abortCycle(true, true); }
void AnnotateWindow::setCameraBackend(ICameraBackend* backend) { photo->setCameraBackend(backend); }
bool AnnotateWindow::isPhotoCaptureBusy() const { return photo->isBusy(); }

bool AnnotateWindow::isShareBusy() const { return sharing->shareBusy(); }

// Without a scene the restore fails with UPDATE_PERSIST_FAILED. The values (radius, shadow,
// background) are applied before the items. The undo stack is cleared only after a successful item
// walk, so restored items cannot be undone. `restored` is set only on success.
bool AnnotateWindow::restoreSession(const QJsonObject& json, const QHash<QString, QImage>& assets, QString* error)
{
    if (!doc->scene()) {
        qWarning() << "AnnotateWindow: restoreSession no scene";
        if (error)
            *error = QStringLiteral("UPDATE_PERSIST_FAILED");
        return false;
    }
    const int preset = editorSession->applyValues(json);
    // Syncs the sliders with the radius and shadow that applyValues just put on the document.
    toolsBar->setRadiusShadowValues(doc->cornerRadius, doc->shadowAmount);
    setBackgroundPreset(preset);
    // A failed walk keeps what it rebuilt and the values applied so far.
    if (!editorSession->restoreItems(json.value(QStringLiteral("items")).toArray(), assets, settings.annotateColor,
                                     error))
        return false;
    redaction->restored = true;
    qInfo() << "AnnotateWindow: restoreSession skip auto redact";
    doc->undoStack()->clear();
    applyCanvasChrome();
    tools->updateStrokeFillVisibility();
    chrome->fitShotToWindow();
    qInfo() << "AnnotateWindow: restoreSession items=" << json.value(QStringLiteral("items")).toArray().size()
            << " assets=" << assets.size();
    return true;
}

QJsonObject AnnotateWindow::serializeSession(QHash<QString, QImage>* assets) const
{
    return editorSession->serialize(assets);
}

// Commits any open text edit first, so text still being typed is included in what is saved.
bool AnnotateWindow::persistSession(QString* error)
{
    commitTextEdit();
    return editorSession->persist(error);
}

void AnnotateWindow::showUpdateOffer() { updateCard->showOffer(); }
void AnnotateWindow::showUpdateProgress(qint64 received, qint64 expected, const QString& status)
{
    updateCard->showProgress(received, expected, status);
}
void AnnotateWindow::showUpdateExtracting(double fraction) { updateCard->showExtracting(fraction); }
void AnnotateWindow::showUpdateInstalling() { updateCard->showInstalling(); }
void AnnotateWindow::resetUpdateOffer()
{
    qInfo() << "AnnotateWindow: reset update offer";
    showUpdateOffer();
}
void AnnotateWindow::hideUpdateCard() { updateCard->hideCard(); }
// Opens the same modal box as other errors, so the caller waits until it is dismissed.
void AnnotateWindow::showUpdateError(const QString& code)
{
    qWarning() << "AnnotateWindow: update error" << code;
    showError(code);
}

QImage AnnotateWindow::exportedImage() const { return doc->exportedImage(); }
QImage AnnotateWindow::shotImage() const { return doc->shotImage(); }

void AnnotateWindow::undo() { tools->undo(); }
void AnnotateWindow::redo() { tools->redo(); }
void AnnotateWindow::saveLocal() { sharing->saveLocal(); }
void AnnotateWindow::share() { sharing->share(); }
void AnnotateWindow::onWebsiteSignInSettled(QString errorCode) { sharing->onWebsiteSignInSettled(errorCode); }
void AnnotateWindow::setToolSelect() { tools->setToolSelect(); }
void AnnotateWindow::setToolHighlight() { tools->setToolHighlight(); }
void AnnotateWindow::setToolArrow() { tools->setToolArrow(); }
void AnnotateWindow::setToolLine() { tools->setToolLine(); }
void AnnotateWindow::setToolText() { tools->setToolText(); }
void AnnotateWindow::setToolBlur() { tools->setToolBlur(); }
void AnnotateWindow::setHighlightStyleTool(HighlightStyle style) { tools->setHighlightStyleTool(style); }
void AnnotateWindow::setAnnotateColor(QColor color) { tools->setAnnotateColor(color); }
void AnnotateWindow::onStrokePressed() { tools->onStrokePressed(); }
void AnnotateWindow::onStrokeChanged(int width) { tools->onStrokeChanged(width); }
void AnnotateWindow::onStrokeReleased() { tools->onStrokeReleased(); }
void AnnotateWindow::onFillPressed() { tools->onFillPressed(); }
void AnnotateWindow::onFillChanged(int percent) { tools->onFillChanged(percent); }
void AnnotateWindow::onFillReleased() { tools->onFillReleased(); }
void AnnotateWindow::onBlurRadiusPressed() { tools->onBlurRadiusPressed(); }
void AnnotateWindow::onBlurRadiusChanged(int radius) { tools->onBlurRadiusChanged(radius); }
void AnnotateWindow::onBlurRadiusReleased() { tools->onBlurRadiusReleased(); }
void AnnotateWindow::onTextSizePressed() { tools->onTextSizePressed(); }
void AnnotateWindow::onTextSizeChanged(int size) { tools->onTextSizeChanged(size); }
void AnnotateWindow::onTextSizeReleased() { tools->onTextSizeReleased(); }
void AnnotateWindow::onTextOutlineToggled(bool on) { tools->onTextOutlineToggled(on); }

// Out-of-range presets are clamped: -3 becomes 0, and anything above kMaxPreset becomes
// kMaxPreset. The log shows both the requested and the applied value.
void AnnotateWindow::setBackgroundPreset(int preset)
{
    doc->bgPreset = std::clamp(preset, 0, EditorDocument::kMaxPreset);
    qInfo() << "AnnotateWindow: setBackgroundPreset preset=" << preset << "applied=" << doc->bgPreset;
    toolsBar->setBackground(doc->bgPreset);
    applyCanvasChrome();
    chrome->fitShotToWindow();
}

void AnnotateWindow::onRadiusChanged(int radius)
{
    // Clamped to 0..kMaxCornerRadius; unlike a background change, the shot is refitted only
    // through applyCanvasChrome.
    doc->cornerRadius = std::clamp(radius, 0, EditorDocument::kMaxCornerRadius);
    qInfo() << "AnnotateWindow: corner radius=" << doc->cornerRadius;
    applyCanvasChrome();
}

void AnnotateWindow::onShadowChanged(int amount)
{
    doc->shadowAmount = std::clamp(amount, 0, EditorDocument::kMaxShadow);
    qInfo() << "AnnotateWindow: shadow amount=" << doc->shadowAmount;
    applyCanvasChrome();
}

// The background sliders appear only for presets above 0. The bar is laid out again because its
// contents change, then the document redraws its chrome, and finally the shot is refitted to the
// window.
void AnnotateWindow::applyCanvasChrome()
{
    toolsBar->showBackgroundSliders(doc->bgPreset > 0);
    chrome->layoutToolsBar();
    doc->applyCanvasChrome();
    chrome->fitShotToWindow();
}

void AnnotateWindow::togglePhotoPreview() { photo->togglePreview(); }
void AnnotateWindow::startPhotoPicture() { photo->startPicture(); }
void AnnotateWindow::startPhotoTimer5() { photo->startTimer5(); }
void AnnotateWindow::onPhotoStillReady(QImage image) { photo->onStillReady(image); }
void AnnotateWindow::onPhotoStillFailed(QString code) { photo->onStillFailed(code); }
void AnnotateWindow::onPhotoCountdownTick() { photo->onCountdownTick(); }

void AnnotateWindow::copyExportedImageToClipboard(QWidget* anchor, QString agentName, QString bundleId)
{
    sharing->copyExportedImageToClipboard(anchor, agentName, bundleId);
}
void AnnotateWindow::showCopyHint(QWidget* anchor, QString hintText) { copyHint->showBelow(anchor, hintText); }
void AnnotateWindow::hideCopyHint() { copyHint->hideHint(); }
void AnnotateWindow::layoutCopyHint() { copyHint->layoutHint(); }

void AnnotateWindow::onBlurAutomaticToggled(bool on) { redaction->onAutomaticToggled(on); }
void AnnotateWindow::onBlurFacesToggled(bool on) { redaction->onFacesToggled(on); }
void AnnotateWindow::onBlurPhonesToggled(bool on) { redaction->onPhonesToggled(on); }
void AnnotateWindow::onBlurEmailsToggled(bool on) { redaction->onEmailsToggled(on); }
void AnnotateWindow::onBlurApiKeysToggled(bool on) { redaction->onApiKeysToggled(on); }
// The generation and error are passed through unchanged; AutoRedaction decides what to do with
// late or failed scans.
void AnnotateWindow::onAutoRedactFinished(int generation, QList<SensitiveHit> hits, QString error)
{
    redaction->onFinished(generation, hits, error);
}
