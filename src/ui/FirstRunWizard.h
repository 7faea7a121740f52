#pragma once

#include <QWizard>

// The onboarding dialog run before the program first enters the tray: the two
// capture hot keys, the screen capture permission, updates, opening at login.
// Each page applies its own choice when the user leaves it forward, so a
// choice already made stays made when the wizard is closed later.
class FirstRunWizard : public QWizard
{
public:
    explicit FirstRunWizard(QWidget* parent = nullptr);
};
