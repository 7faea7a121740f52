#pragma once

// The editor's Save dialog: where the exported PNG goes. A name typed
// without an extension is saved as .png; a folder's name opens the folder.
#include <QFileDialog>

class PngSaveDialog : public QFileDialog {
    Q_OBJECT

public:
    PngSaveDialog(QWidget* parent, const QString& suggestedPath);

    void accept() override;
};
