#pragma once

#include <QString>

// The controller's message boxes, behind an interface so tests can answer
// them. Every box is application-modal, without parent, titled "Tavrinel".
class IMessageBoxes
{
public:
    enum class HelpChoice { OpenSettings, Restart, Cancel };

    virtual ~IMessageBoxes() = default;

    // A warning with one OK button.
    virtual void warning(const QString& text) = 0;
    // An information with one OK button.
    virtual void information(const QString& text) = 0;
    // "Quit Tavrinel?" with Yes and No and the check box "Also delete my
    // Tavrinel cloud data". True for Yes; *deleteCloudData is the box's state.
    virtual bool confirmQuit(bool* deleteCloudData) = 0;
    // The Screen Recording help for the copy at appPath.
    virtual HelpChoice screenRecordingHelp(const QString& appPath) = 0;
};

// The real boxes (QMessageBox).
class MessageBoxes : public IMessageBoxes
{
public:
    void warning(const QString& text) override;
    void information(const QString& text) override;
    bool confirmQuit(bool* deleteCloudData) override;
    HelpChoice screenRecordingHelp(const QString& appPath) override;
};
