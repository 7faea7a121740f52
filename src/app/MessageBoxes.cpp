#include "app/MessageBoxes.h"

#include "app/WindowPlacement.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

namespace {

const QString kTitle = QStringLiteral("Tavrinel");

// Centred on the monitor under the pointer where the server shows it (Qt
// would centre it on its own, possibly stale, screen). Placed once the box
// has taken its size, which it does as it shows, and before it is mapped.
class Box : public QMessageBox
{
public:
    Box(Icon icon = NoIcon, const QString& text = QString(), StandardButtons buttons = NoButton)
        : QMessageBox(icon, kTitle, text, buttons)
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        WindowPlacement::centre(this);
    }
};

} // namespace

void MessageBoxes::warning(const QString& text)
{
    Box box(QMessageBox::Warning, text, QMessageBox::Ok);
    box.exec();
}

void MessageBoxes::information(const QString& text)
{
    Box box(QMessageBox::Information, text, QMessageBox::Ok);
    box.exec();
}

bool MessageBoxes::confirmQuit(bool* deleteCloudData)
{
    Box box;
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
    Box box(QMessageBox::Warning);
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
