#pragma once

// The copy hint: a small card under the button that copied the export,
// saying where to paste it, hidden again by its timer.
#include <QFrame>
#include <QPointer>

class QLabel;
class QTimer;

class CopyHint : public QFrame {
    Q_OBJECT

public:
    static constexpr int kShowMs = 4000;

    explicit CopyHint(QWidget* window);

    void showBelow(QWidget* anchor, const QString& text);
    void hideHint();
    // Places the card under its anchor inside the window.
    void layoutHint();

    QString text() const;
    QWidget* anchor() const { return m_anchor; }

private:
    QLabel* m_label = nullptr;
    QTimer* m_timer = nullptr;
    QPointer<QWidget> m_anchor;
};
