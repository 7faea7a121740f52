/*
 * Floating update card that shows four stages: an offer with an Update button, download progress,
 * extraction and installing. Each show method swaps which of the message row, progress bar and
 * status line is visible, then shows the card and emits changed with a short stage name. hideCard
 * emits changed with null, so a listener can follow the card's state. The button only emits
 * updateClicked; moving between the stages is left to the caller.
 */
#include "annotate/UpdateCard.h"

#include "annotate/ToolsBar.h"

#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

UpdateCard::UpdateCard(QWidget* window)
    : QFrame(window)
{
    setObjectName(QStringLiteral("UpdateBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    // Same dark rounded frame and drop shadow as the tools bar.
    setStyleSheet(QStringLiteral("#UpdateBar { background: #2c2c2e; border: 1px solid #6e6e73; border-radius: 14px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(22);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 150));
    setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);

    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    m_message = new QLabel(QStringLiteral("A new update is available."), row);
    m_message->setWordWrap(false);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_message->setStyleSheet(QStringLiteral("color: #f5f5f7;"));
    m_button = makeNativeToolbarButton(QStringLiteral("Update"), true);
    rowLayout->addWidget(m_message);
    rowLayout->addWidget(m_button);

    m_progress = new QProgressBar(this);
    // The bar counts in thousandths, so fractions map to whole numbers from 0 to 1000, a finer
    // step than a percentage.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    m_progress->hide();
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color: #f5f5f7;"));
    m_status->hide();

    layout->addWidget(row);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);

    connect(m_button, &QPushButton::clicked, this, [this] {
        qInfo() << "AnnotateWindow: Update clicked";
        emit updateClicked();
    });
    // The card starts hidden until one of the show methods is called.
    hide();
}

void UpdateCard::showOffer()
{
    m_message->setText(QStringLiteral("A new update is available."));
    m_button->show();
    m_progress->hide();
    m_status->hide();
    show();
    emit changed("offer");
}

void UpdateCard::showProgress(qint64 received, qint64 expected, const QString& status)
{
    m_button->hide();
    m_progress->show();
    m_status->show();
    m_status->setText(status);
    // An expected size below 1 turns the bar into a busy indicator with range 0 to 0. Otherwise
    // the ratio is bounded to 0 through 1000: 2.5 MB of 10 MB gives 250, and more received than
    // expected shows 1000.
    if (expected < 1) {
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, 1000);
        const double r = double(received) / double(expected);
        m_progress->setValue(r > 1.0 ? 1000 : int(std::max(r, 0.0) * 1000.0));
    }
    qInfo() << "AnnotateWindow: update progress received=" << received << " expected=" << expected
            << " status=" << status;
    show();
    emit changed("downloading");
}

void UpdateCard::showExtracting(double fraction)
{
    m_button->hide();
    m_progress->show();
    m_status->show();
    m_status->setText(QStringLiteral("Extracting\u2026"));
    // The range is reset because showProgress or showInstalling may have left it at 0 to 0.
    m_progress->setRange(0, 1000);
    // NaN is no fraction at all: shown as nothing done yet.
    m_progress->setValue(std::isnan(fraction) ? 0 : int(std::clamp(fraction, 0.0, 1.0) * 1000.0));
    show();
    emit changed("extracting");
}

void UpdateCard::showInstalling()
{
    m_button->hide();
    m_progress->show();
    m_status->show();
    m_status->setText(QStringLiteral("Installing\u2026"));
    // A 0 to 0 range shows an indeterminate busy bar, since installing reports no fraction.
    m_progress->setRange(0, 0);
    show();
    emit changed("installing");
}

void UpdateCard::hideCard()
{
    // A null stage name tells listeners the card is gone.
    hide();
    emit changed(nullptr);
}
