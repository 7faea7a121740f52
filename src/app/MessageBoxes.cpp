#include "app/MessageBoxes.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

namespace {

const QString kTitle = QStringLiteral("Tavrinel");

} // namespace

void MessageBoxes::warning(const QString& text)
{
    QMessageBox::warning(nullptr, kTitle, text, QMessageBox::Ok);
}

void MessageBoxes::information(const QString& text)
{
    QMessageBox::information(nullptr, kTitle, text, QMessageBox::Ok);
}

bool MessageBoxes::confirmQuit(bool* deleteCloudData)
{
    QMessageBox box;
    box.setWindowTitle(kTitle);
    box.setText(QStringLiteral("Quit Tavrinel?"));
    // The box owns the check box.
    auto* check = new QCheckBox(QStringLiteral("Also delete my Tavrinel cloud data"));
    check->setChecked(false);
    box.setCheckBox(check);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    const int result = box.exec();
    if (deleteCloudData)
        *deleteCloudData = check->isChecked();
    return result == QMessageBox::Yes;
}

IMessageBoxes::HelpChoice MessageBoxes::screenRecordingHelp(const QString& appPath)
{
    QMessageBox box;
    box.setWindowTitle(kTitle);
    box.setIcon(QMessageBox::Warning);
    box.setText(QStringLiteral("Tavrinel needs Screen Recording to capture your screen."));
    box.setInformativeText(
        QStringLiteral("This copy:\n%1\n\nTavrinel captures the screen through the X server. On a Wayland "
                       "desktop, log out and choose an X11 (Xorg) session at the login screen.\n\n"
                       "Then click Restart Tavrinel.")
            .arg(appPath));
    QPushButton* open = box.addButton(QStringLiteral("Open Settings"), QMessageBox::AcceptRole);
    QPushButton* restart = box.addButton(QStringLiteral("Restart Tavrinel"), QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(open);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == open)
        return HelpChoice::OpenSettings;
    if (box.clickedButton() == restart)
        return HelpChoice::Restart;
    return HelpChoice::Cancel;
}
