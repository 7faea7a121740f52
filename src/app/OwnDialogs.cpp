#include "app/OwnDialogs.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace {

// A dialog that opens anew as it closes must not hold the capture forever.
constexpr int kMaxPasses = 16;

} // namespace

int OwnDialogs::cancelAll()
{
    int cancelled = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        const QPointer<QWidget> guard(modal);
        qInfo() << "OwnDialogs: cancel" << modal->metaObject()->className() << "title=" << modal->windowTitle();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // One that refuses still leaves the screen, and with it the modal stack.
        if (guard && guard->isVisible())
            guard->hide();
        ++cancelled;
    }
    return cancelled;
}
