#pragma once

// Answers the modal dialogs that the code under test opens with exec() or a
// static QMessageBox/QFileDialog function, and records what each one said.
//
// The answerer polls the application's active modal widget from the event
// loop that the dialog itself runs, so the test code does not block:
//
//     ModalAnswerer modals;                        // watching at once
//     modals.pressButton(QMessageBox::Yes);        // answer for the next box
//     modals.chooseFile("/tmp/out.json");          // answer for the next file dialog
//     window.deleteButton->click();                // runs the boxes
//     QCOMPARE(modals.count(), 2);
//     QCOMPARE(modals.at(0).text, "Delete ...");
//
// Answers are used in order, one per dialog. A dialog that meets no queued
// answer is dismissed: a message box by its escape button (else its default
// button, else its first button), a file dialog is cancelled, any other
// dialog rejected. Main thread only.

#include "support/TimeLimits.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QDialog;

class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Seen
    {
        QString className;              // "QMessageBox", "QFileDialog", ...
        QString title;                  // window title
        QString text;                   // message box text; a file dialog's name filters joined by ";;"
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;            // message box button texts, in layout order
        QString suggested;              // a file dialog's suggested file name (no folder)
        QString answer;                 // what was done: a button text, a file path, "cancel", "reject", ...
    };
    using Handler = std::function<QString(QDialog* dialog)>; // returns the answer's description

    explicit ModalAnswerer(QObject* parent = nullptr);
    ~ModalAnswerer() override;

    // Queued answers, one per dialog, in order.
    void pressButton(QMessageBox::StandardButton button);
    void chooseFile(const QString& path); // empty path: cancel
    void handleWith(Handler handler);

    // Dialogs seen so far.
    int count() const { return m_seen.size(); }
    Seen at(int i) const { return m_seen.value(i); }
    Seen last() const { return m_seen.isEmpty() ? Seen() : m_seen.last(); }
    QList<Seen> seen() const { return m_seen; }
    void clear() { m_seen.clear(); }
    int pendingAnswers() const { return m_answers.size(); }

    // Runs the event loop until `n` dialogs were seen or `timeoutMs` passed.
    bool waitForCount(int n, int timeoutMs = kHangLimitMs);

    // Called with every dialog just before it is answered (screenshots, checks).
    void setInspector(std::function<void(QDialog*)> inspector) { m_inspector = std::move(inspector); }

private:
    void poll();
    QString answerDefault(QDialog* dialog);

    QTimer m_timer;
    QList<Handler> m_answers;
    QList<Seen> m_seen;
    QPointer<QDialog> m_current;
    std::function<void(QDialog*)> m_inspector;
};
