#include "support/ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

QString buttonText(QMessageBox* box, QAbstractButton* button)
{
    Q_UNUSED(box);
    return button ? button->text().remove(QLatin1Char('&')) : QString();
}

} // namespace

ModalAnswerer::ModalAnswerer(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::pressButton(QMessageBox::StandardButton button)
{
    m_answers.append([button](QDialog* dialog) -> QString {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box)
            return QStringLiteral("unexpected dialog");
        QAbstractButton* target = box->button(button);
        if (!target)
            return QStringLiteral("missing button");
        const QString text = buttonText(box, target);
        target->click();
        return text;
    });
}

void ModalAnswerer::chooseFile(const QString& path)
{
    m_answers.append([path](QDialog* dialog) -> QString {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (!files)
            return QStringLiteral("unexpected dialog");
        if (path.isEmpty()) {
            files->reject();
            return QStringLiteral("cancel");
        }
        // The whole path goes into the name field, as a user may type it;
        // selectFile() would drop a folder that does not exist.
        auto* nameField = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!nameField)
            return QStringLiteral("no file name field");
        nameField->setText(QFileInfo(path).absoluteFilePath());
        // done() skips the dialog's own checks (overwrite question, existing folder).
        static_cast<QDialog*>(files)->done(QDialog::Accepted);
        return path;
    });
}

void ModalAnswerer::handleWith(Handler handler)
{
    m_answers.append(std::move(handler));
}

bool ModalAnswerer::waitForCount(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_seen.size() < n && !deadline.hasExpired())
        QTest::qWait(10);
    return m_seen.size() >= n;
}

QString ModalAnswerer::answerDefault(QDialog* dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        QAbstractButton* target = box->escapeButton();
        if (!target)
            target = box->defaultButton();
        if (!target && !box->buttons().isEmpty())
            target = box->buttons().first();
        if (target) {
            const QString text = buttonText(box, target);
            target->click();
            return text;
        }
        box->reject();
        return QStringLiteral("reject");
    }
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
        files->reject();
        return QStringLiteral("cancel");
    }
    dialog->reject();
    return QStringLiteral("reject");
}

void ModalAnswerer::poll()
{
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || dialog == m_current)
        return;
    m_current = dialog;

    Seen seen;
    seen.className = QString::fromLatin1(dialog->metaObject()->className());
    seen.title = dialog->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << buttonText(box, b);
    } else if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
        seen.text = files->nameFilters().join(QStringLiteral(";;"));
        const QStringList selected = files->selectedFiles();
        seen.suggested = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
    }
    if (m_inspector)
        m_inspector(dialog);
    seen.answer = m_answers.isEmpty() ? answerDefault(dialog) : m_answers.takeFirst()(dialog);
    m_seen.append(seen);
}
