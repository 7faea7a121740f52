#include "ui/FirstRunWizard.h"

#include <QDebug>

FirstRunWizard::FirstRunWizard(QWidget* parent)
    : QWizard(parent)
{
    setWindowTitle(QStringLiteral("Tavrinel Setup"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setWizardStyle(QWizard::MacStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setButtonText(QWizard::FinishButton, QStringLiteral("Take screenshot"));
    setMinimumWidth(640);
}
