#include "annotate/PngSaveDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDebug>
#include <QFileInfo>
#include <QLineEdit>

namespace {

const QString kSuffix = QStringLiteral("png");

} // namespace

PngSaveDialog::PngSaveDialog(QWidget* parent, const QString& suggestedPath)
    : QFileDialog(parent, QStringLiteral("Save PNG"), suggestedPath, QStringLiteral("PNG (*.png)"))
{
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setDefaultSuffix(kSuffix);
}

void PngSaveDialog::accept()
{
    // Qt adds the suffix before it asks whether the name is a folder, and
    // asks it of a typed name against the working folder, not the dialog's:
    // a folder's name would be saved as a file beside the folder, and a name
    // that is a folder only in the working folder without ".png". The name is
    // judged here, in the dialog's folder. A desktop's own dialog (no name
    // field of Qt's) answers folders itself.
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name && name->isVisible()) {
        setDefaultSuffix(QString());
        const QString typed = selectedFiles().value(0);
        setDefaultSuffix(kSuffix);
        const QFileInfo info(typed);
        if (!typed.isEmpty() && info.isDir()) {
            qInfo() << "AnnotateWindow: save dialog opens folder" << typed;
            setDirectory(typed);
            name->clear();
            // Its suggestions were of the folder just left.
            if (QCompleter* completer = name->completer())
                completer->popup()->hide();
            return;
        }
        // With the suffix in the field Qt has no suffix left to decide, and
        // the rest it judges by the full path. Quoted names are a list, which
        // a save does not take.
        const QString text = name->text();
        if (!info.fileName().isEmpty() && !info.fileName().contains(QLatin1Char('.'))
            && !text.contains(QLatin1Char('"'))) {
            name->setText(text + QLatin1Char('.') + kSuffix);
            qInfo() << "AnnotateWindow: save dialog adds suffix" << info.fileName();
        }
    }
    QFileDialog::accept();
}
