/*
 * Shows a rounded card with one centred label under an anchor widget and hides it again after
 * kShowMs. showBelow sets the text, shows the card, places it through layoutHint and restarts the
 * single-shot timer. The window's relayout calls layoutHint again so the card follows its anchor.
 * hideHint stops the timer and forgets the anchor. The anchor is held in a QPointer, so a
 * destroyed anchor reads as null and layoutHint then hides the card.
 */
#include "annotate/CopyHint.h"

#include "annotate/EditorLayoutMath.h"

#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>

CopyHint::CopyHint(QWidget* window)
    : QFrame(window)
{
    setObjectName(QStringLiteral("CopyHint"));
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_StyledBackground, true);
    // Clicks pass through the card to whatever lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setStyleSheet(QStringLiteral(
        "#CopyHint { background: #2c2c2e; border: 1px solid #6e6e73; border-radius: 12px; }"
        "#CopyHint QLabel { color: #f2f2f7; background: transparent; font-size: 13px; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(0);
    m_label = new QLabel(this);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(false);
    layout->addWidget(m_label);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(22);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 150));
    setGraphicsEffect(shadow);
    hide();

    // The timer's parent is the window, not the card, so the window deletes it.
    m_timer = new QTimer(window);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        qInfo() << "AnnotateWindow: copy hint timeout";
        hideHint();
    });
}

void CopyHint::showBelow(QWidget* anchor, const QString& text)
{
    // Both guards return before m_anchor or the card's visibility change, so a hint already on
    // screen keeps its old text and anchor.
    if (!m_label || !m_timer) {
        qWarning() << "AnnotateWindow: copy hint skipped missing card text=" << text << "anchor=" << (anchor != nullptr);
        return;
    }
    if (!anchor) {
        qWarning() << "AnnotateWindow: copy hint skipped null anchor text=" << text;
        return;
    }
    m_anchor = anchor;
    m_label->setText(text);
    // adjustSize runs before show so the size reflects the new text. layoutHint must come after
    // show because it does nothing while the card is hidden.
    adjustSize();
    show();
    layoutHint();
    // A later copy restarts the 4 s.
    m_timer->start(kShowMs);
}

QString CopyHint::text() const
{
    return m_label ? m_label->text() : QString();
}

void CopyHint::hideHint()
{
    m_timer->stop();
    hide();
    m_anchor = nullptr;
}

void CopyHint::layoutHint()
{
    // Relayouts while no hint is shown cost nothing.
    if (isHidden())
        return;
    if (!m_anchor) {
        qWarning() << "AnnotateWindow: copy hint layout skipped missing anchor";
        hideHint();
        return;
    }
    QWidget* window = parentWidget();
    adjustSize();
    QSize size = sizeHint();
    size = QSize(std::max(size.width(), 1), std::max(size.height(), 1));
    // The anchor's horizontal centre, copyHintGap below its bottom edge, in window coordinates.
    // For an 80×28 anchor this is anchor point (40, 28 + copyHintGap). copyHintPosition gets this
    // point, the card size and the window size, and returns the top-left corner.
    const QPoint below =
        m_anchor->mapTo(window, QPoint(m_anchor->width() / 2, m_anchor->height() + EditorLayout::copyHintGap));
    const QPoint topLeft = EditorLayout::copyHintPosition(below, size, window->size());
    setGeometry(QRect(topLeft, size));
    // Keeps the card stacked above its sibling widgets in the window.
    raise();
    qInfo() << "AnnotateWindow: copy hint geo=" << geometry() << "below=" << below << "anchorSize=" << m_anchor->size()
            << "window=" << window->size() << "text=" << m_label->text();
}
