/*
 * Keeps the activation policy value, accepting only 0 or 1, and hides the application by hiding
 * each visible top-level widget.
 */
#include "platform/linux/ActivationPolicy.h"

#include <QApplication>
#include <QWidget>

bool ActivationPolicy::setPolicy(int policy)
{
    if (policy != 0 && policy != 1)
        return false;
    m_policy = policy;
    return true;
}

void ActivationPolicy::hideApplication()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* w : widgets) {
        if (w->isVisible())
            w->hide();
    }
}
