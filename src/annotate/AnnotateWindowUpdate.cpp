// The update card at the bottom of the canvas, driven by the update controller.
#include "annotate/AnnotateWindow.h"

#include "update/SparkleUpdater.h"

#include <QDebug>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Builds the card once; later calls return early, which lets every show method call it first. The
// card holds a message row with the Update button, a progress bar and a status label, and starts
// hidden until a show method reveals it.
void AnnotateWindow::ensureUpdateCard()
{
    if (updateCard)
        return;
    updateCard = new QFrame(this);
    updateCard->setObjectName(QStringLiteral("UpdateBar"));
    updateCard->setAttribute(Qt::WA_StyledBackground, true);
    updateCard->setStyleSheet(
        QStringLiteral("#UpdateBar { background: #2c2c2e; border: 1px solid #6e6e73; border-radius: 14px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(updateCard);
    shadow->setBlurRadius(22);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 150));
    updateCard->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(updateCard);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);

    auto* row = new QWidget(updateCard);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    updateMessage = new QLabel(QStringLiteral("A new update is available."), row);
    updateMessage->setWordWrap(false);
    updateMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    updateMessage->setStyleSheet(QStringLiteral("color: #f5f5f7;"));
    updateButton = makeNativeToolbarButton(QStringLiteral("Update"), true);
    rowLayout->addWidget(updateMessage);
    rowLayout->addWidget(updateButton);

    updateProgress = new QProgressBar(updateCard);
    // A range of 0–1000 lets the bar show progress in tenths of a percent.
    updateProgress->setRange(0, 1000);
    updateProgress->setValue(0);
    updateProgress->setTextVisible(true);
    updateProgress->hide();
    updateStatus = new QLabel(updateCard);
    updateStatus->setAlignment(Qt::AlignCenter);
    updateStatus->setWordWrap(true);
    updateStatus->setStyleSheet(QStringLiteral("color: #f5f5f7;"));
    updateStatus->hide();

    layout->addWidget(row);
    layout->addWidget(updateProgress);
    layout->addWidget(updateStatus);

    // The click only emits updateRequested; the card itself stays in the offer state until a show
    // method changes it.
    connect(updateButton, &QPushButton::clicked, this, [this] {
        qInfo() << "AnnotateWindow: Update clicked";
        emit updateRequested();
    });
    updateCard->hide();
}

// Needs the card built, which every caller does first. The card is shown and laid out before
// fitShotToWindow runs, so the fit runs with the card already in place.
void AnnotateWindow::finishUpdateCardChange(const char* state)
{
    updateCard->show();
    layoutUpdateCard();
    fitShotToWindow();
    qInfo() << "AnnotateWindow: update card state=" << state << "geo=" << updateCard->geometry();
}

void AnnotateWindow::showUpdateOffer()
{
    ensureUpdateCard();
    updateMessage->setText(QStringLiteral("A new update is available."));
    updateButton->show();
    updateProgress->hide();
    updateStatus->hide();
    finishUpdateCardChange("offer");
}

void AnnotateWindow::showUpdateProgress(qint64 received, qint64 expected, const QString& status)
{
    ensureUpdateCard();
    updateButton->hide();
    updateProgress->show();
    updateStatus->show();
    updateStatus->setText(status);
    // An expected size below 1 (unknown or zero) switches the bar to the busy range 0–0 with no
    // fraction shown.
    if (expected < 1) {
        updateProgress->setRange(0, 0);
    } else {
        updateProgress->setRange(0, 1000);
        const double r = double(received) / double(expected);
        // Example: 250,000 of 1,000,000 bytes gives 0.25, shown as 250; more received than
        // expected is held at 1000 and a negative ratio at 0.
        updateProgress->setValue(r > 1.0 ? 1000 : int(std::max(r, 0.0) * 1000.0));
    }
    qInfo() << "AnnotateWindow: update progress received=" << received << " expected=" << expected
            << " status=" << status;
    finishUpdateCardChange("downloading");
}

void AnnotateWindow::showUpdateExtracting(double fraction)
{
    ensureUpdateCard();
    updateButton->hide();
    updateProgress->show();
    updateStatus->show();
    updateStatus->setText(QStringLiteral("Extracting\u2026"));
    updateProgress->setRange(0, 1000);
    // NaN is no fraction at all: shown as nothing done yet.
    updateProgress->setValue(std::isnan(fraction) ? 0 : int(std::clamp(fraction, 0.0, 1.0) * 1000.0));
    finishUpdateCardChange("extracting");
}

void AnnotateWindow::showUpdateInstalling()
{
    ensureUpdateCard();
    updateButton->hide();
    updateProgress->show();
    updateStatus->show();
    updateStatus->setText(QStringLiteral("Installing\u2026"));
    // Installing has no measurable fraction, so the bar goes to the busy range 0–0.
    updateProgress->setRange(0, 0);
    finishUpdateCardChange("installing");
}

// Returns the card to the offer state: message and Update button shown, progress bar and status
// hidden.
void AnnotateWindow::resetUpdateOffer()
{
    qInfo() << "AnnotateWindow: reset update offer";
    showUpdateOffer();
}

// Does nothing if the card was never built; otherwise the card is hidden, then the layout and the
// shot fit are redone just as when it is shown.
void AnnotateWindow::hideUpdateCard()
{
    if (!updateCard)
        return;
    updateCard->hide();
    layoutUpdateCard();
    fitShotToWindow();
    qInfo() << "AnnotateWindow: update card state= hidden";
}

// The code goes straight to showError; the card is left in whatever state it was in.
void AnnotateWindow::showUpdateError(const QString& code)
{
    qWarning() << "AnnotateWindow: update error" << code;
    showError(code);
}

// With an update controller present, it is told this editor is closing; without one, closing only
// logs.
void AnnotateWindow::notifyUpdaterEditorWillClose()
{
    if (SparkleUpdater* updater = SparkleUpdater::instance()) {
        updater->editorWillClose(this);
        return;
    }
    qInfo() << "AnnotateWindow: no update controller at close";
}
