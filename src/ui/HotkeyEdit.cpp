#include "ui/HotkeyEdit.h"

#include "platform/mac/MacHotkeySpec.h"

#include <QKeyEvent>

namespace {

// Qt 6.5 ends an edit after the first combination when the maximum sequence
// length is 1; 6.4 waits for up to four. Here the first combination with a
// key ends the edit at once, and the next press starts a new one.
class SingleComboKeySequenceEdit : public QKeySequenceEdit
{
public:
    using QKeySequenceEdit::QKeySequenceEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QKeySequenceEdit::keyPressEvent(event);
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        const QKeySequence sequence = keySequence();
        if (sequence.count() < 1)
            return; // modifiers alone record nothing yet
        // Setting the sequence also stops the editor's wait for more keys.
        setKeySequence(QKeySequence(sequence[0]));
        emit editingFinished();
#endif
    }
};

} // namespace

QKeySequenceEdit* makeHotkeyEdit(QWidget* parent)
{
    auto* edit = new SingleComboKeySequenceEdit(parent);
    edit->setClearButtonEnabled(false);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    edit->setMaximumSequenceLength(1);
#endif
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    edit->setFocusPolicy(Qt::ClickFocus);
    // The focus goes on to an inner line edit; left as it is, that one takes
    // Tab and a page's first focus, and Enter then becomes the shortcut.
    for (QWidget* inner : edit->findChildren<QWidget*>())
        if (inner->focusPolicy() != Qt::NoFocus)
            inner->setFocusPolicy(Qt::ClickFocus);
    edit->setAttribute(Qt::WA_MacShowFocusRect, true);
    return edit;
}

bool hotkeySpecRegistrable(const QString& spec)
{
    return !spec.isEmpty() && MacHotkeySpec::parse(spec, nullptr);
}
