// Blur boxes from a rectangle, and the blur sidebar. The automatic scan for
// sensitive regions is not built yet: its switches show the stored settings
// but are disabled, and no scan starts.
#include "annotate/AnnotateWindow.h"

#include "annotate/model/BlurBox.h"
#include "annotate/model/ItemCommands.h"
#include "core/LocalStore.h"

#include <QCheckBox>
#include <QDebug>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QSignalBlocker>
#include <QUndoStack>
#include <QVBoxLayout>

void AnnotateWindow::ensureBlurSidebar()
{
    // A second call returns early, so the widgets and their signal connections are never made
    // twice.
    if (blurSidebar) {
        qInfo() << "AnnotateWindow: blur sidebar already created";
        return;
    }
    // Parented to the window, so Qt deletes the sidebar with it.
    blurSidebar = new QFrame(this);
    blurSidebar->setObjectName(QStringLiteral("BlurSidebar"));
    // Lets the style sheet background paint on this frame. The object name set above scopes every
    // rule to the sidebar and its children.
    blurSidebar->setAttribute(Qt::WA_StyledBackground, true);
    // A fixed 240 px width that stretches only vertically.
    blurSidebar->setFixedWidth(240);
    blurSidebar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    blurSidebar->setFrameShape(QFrame::NoFrame);
    blurSidebar->setAutoFillBackground(true);
    blurSidebar->setStyleSheet(QStringLiteral("#BlurSidebar { background: #2c2c2e; border-left: 1px solid #6e6e73; }"
                                              "#BlurSidebar QLabel { color: #f5f5f7; font-weight: 600; }"
                                              "#BlurSidebar QCheckBox { color: #f5f5f7; spacing: 8px; }"));
    auto* layout = new QVBoxLayout(blurSidebar);
    layout->setContentsMargins(16, 18, 16, 18);
    layout->setSpacing(10);
    layout->addWidget(new QLabel(QStringLiteral("Blur"), blurSidebar));
    blurAutomaticCheck = new QCheckBox(QStringLiteral("Automatic"), blurSidebar);
    layout->addWidget(blurAutomaticCheck);
    // The four kind switches share one container, indented 16 px, so updateBlurTypeVisibility can
    // show or hide them as a group.
    blurKindContainer = new QWidget(blurSidebar);
    auto* kinds = new QVBoxLayout(blurKindContainer);
    kinds->setContentsMargins(16, 0, 0, 0);
    kinds->setSpacing(8);
    blurFacesCheck = new QCheckBox(QStringLiteral("Faces"), blurKindContainer);
    blurPhonesCheck = new QCheckBox(QStringLiteral("Phone numbers"), blurKindContainer);
    blurEmailsCheck = new QCheckBox(QStringLiteral("Emails"), blurKindContainer);
    blurApiKeysCheck = new QCheckBox(QStringLiteral("API keys"), blurKindContainer);
    for (QCheckBox* box : {blurFacesCheck, blurPhonesCheck, blurEmailsCheck, blurApiKeysCheck})
        kinds->addWidget(box);
    layout->addWidget(blurKindContainer);
    layout->addStretch(1);

    // Pairs each switch with its stored value from LocalStore. The switches and their values line
    // up one to one.
    const QList<QPair<QCheckBox*, bool>> states = {
        {blurAutomaticCheck, LocalStore::blurAutomatic()}, {blurFacesCheck, LocalStore::blurAutoFaces()},
        {blurPhonesCheck, LocalStore::blurAutoPhones()},    {blurEmailsCheck, LocalStore::blurAutoEmails()},
        {blurApiKeysCheck, LocalStore::blurAutoApiKeys()},
    };
    for (const auto& [box, checked] : states) {
        box->setFocusPolicy(Qt::NoFocus);
        // Blocks toggled while the stored value is applied, so loading settings never reaches the
        // handlers. The blocker ends with each iteration.
        const QSignalBlocker blocker(box);
        box->setChecked(checked);
        // The scan these switches drive is not built yet.
        box->setEnabled(false);
    }
    // Connected only after the stored states are set, so only later toggles reach these handlers.
    connect(blurAutomaticCheck, &QCheckBox::toggled, this, &AnnotateWindow::onBlurAutomaticToggled);
    connect(blurFacesCheck, &QCheckBox::toggled, this, &AnnotateWindow::onBlurFacesToggled);
    connect(blurPhonesCheck, &QCheckBox::toggled, this, &AnnotateWindow::onBlurPhonesToggled);
    connect(blurEmailsCheck, &QCheckBox::toggled, this, &AnnotateWindow::onBlurEmailsToggled);
    connect(blurApiKeysCheck, &QCheckBox::toggled, this, &AnnotateWindow::onBlurApiKeysToggled);
    // Run last so the kind switches match the stored Automatic value. For example, a stored false
    // hides the container.
    updateBlurTypeVisibility();
}

void AnnotateWindow::updateBlurTypeVisibility()
{
    // Does nothing until ensureBlurSidebar has created both widgets.
    if (blurKindContainer && blurAutomaticCheck)
        blurKindContainer->setVisible(blurAutomaticCheck->isChecked());
}

void AnnotateWindow::maybeStartAutoRedact()
{
    // A restored session skips the scan entirely.
    if (restored) {
        qInfo() << "AnnotateWindow: maybeStartAutoRedact skip restored session";
        return;
    }
    qInfo() << "AnnotateWindow: maybeStartAutoRedact automatic redaction not available yet";
}

void AnnotateWindow::onBlurAutomaticToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet on=" << on;
}

void AnnotateWindow::onBlurFacesToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet faces=" << on;
}

void AnnotateWindow::onBlurPhonesToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet phones=" << on;
}

void AnnotateWindow::onBlurEmailsToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet emails=" << on;
}

void AnnotateWindow::onBlurApiKeysToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet apiKeys=" << on;
}

void AnnotateWindow::onAutoRedactFinished(int generation, QList<SensitiveHit> hits, QString error)
{
    // Results from any run other than the latest are dropped. The running flag and cache stay as
    // the current run left them.
    if (generation != redactGeneration) {
        qInfo() << "AnnotateWindow: drop stale auto redact generation=" << generation
                << "current=" << redactGeneration;
        return;
    }
    sensitiveDetectRunning = false;
    // The hits are cached and marked ready even when error is non-empty.
    sensitiveCache = hits;
    sensitiveCacheReady = true;
    qWarning() << "AnnotateWindow: auto redact result kept, applying not available yet hits=" << hits.size()
               << "error=" << error;
}

QGraphicsPixmapItem* AnnotateWindow::commitBlurRect(const QRect& rect, int radius, SensitiveKind kind, bool pushUndo)
{
    // Clips the request to the shot's bounds. For example, (-10,-10, 50x50) on an 800x600 shot
    // becomes (0,0, 40x40); a rect fully outside comes out empty and returns null.
    const QRect r = rect.intersected(QRect(0, 0, shot.width(), shot.height()));
    if (r.isEmpty()) {
        qInfo() << "AnnotateWindow: commitBlurRect skip empty" << rect << "shot=" << shot.size()
                << "kind=" << int(kind);
        return nullptr;
    }
    // The unblurred pixels are stored on the item with setBlurSource, alongside the radius and
    // kind.
    const QImage source = shotImage().copy(r);
    const QImage blurred = boxBlur(source, radius);
    // When boxBlur returns a null image, nothing is added and the caller gets null.
    if (blurred.isNull()) {
        qWarning() << "AnnotateWindow: commitBlurRect blur failed" << r << "radius=" << radius;
        return nullptr;
    }
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(blurred));
    // Placed at the clipped top-left, so the blurred copy sits exactly over the pixels it came
    // from.
    item->setPos(r.topLeft());
    setAnnotateKind(item, AnnotateKind::Blur);
    setBlurSource(item, source);
    item->setData(ItemKeyBlurRadius, radius);
    setBlurRedactKind(item, int(kind));
    // QUndoStack::push runs the command's redo at once, so the item becomes undoable. Without the
    // stack or pushUndo it is added to the scene with no undo entry.
    if (pushUndo && undoStack)
        undoStack->push(new AddItemCommand(scene, item));
    else
        scene->addItem(item);
    qInfo() << "AnnotateWindow: commitBlurRect" << r << "radius=" << radius << "kind=" << int(kind);
    // Only manual blurs become selected; boxes of the other kinds stay unselected.
    if (kind == SensitiveKind::Manual)
        selectAnnotation(item);
    return item;
}
