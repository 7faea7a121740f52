#pragma once

// The update card at the bottom of the canvas: the offer with its Update
// button, then download, extraction and installation progress.
#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

class UpdateCard : public QFrame {
    Q_OBJECT

public:
    explicit UpdateCard(QWidget* window);

    void showOffer();
    void showProgress(qint64 received, qint64 expected, const QString& status);
    void showExtracting(double fraction);
    void showInstalling();
    void hideCard();

signals:
    void updateClicked();
    // The card was shown, changed or hidden: the canvas needs laying out again.
    void changed(const char* state);

private:
    QLabel* m_message = nullptr;
    QPushButton* m_button = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
};
