#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The program's presence in the system tray: an icon whose menu offers the
// two kinds of capture, the settings and Quit. Each entry only emits a
// signal; the capture entries show the global hot keys as their shortcuts.
class TrayController : public QObject {
    Q_OBJECT
public:
    explicit TrayController(QObject* parent = nullptr);
    ~TrayController() override;

    void refreshCaptureShortcuts(const QString& fullScreenSpec, const QString& pathSpec);
    void show();

    // The bundle icon the tray shows: Resources/Tavrinel.png of the application folder.
    static QString bundleIconPath();

    // For inspection (tests, the controller): the menu and its status item.
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* statusItem() const { return trayIcon; }

signals:
    void fullScreenCaptureRequested();
    void captureRequested();
    void settingsRequested();
    void quitRequested();

private:
    QSystemTrayIcon* trayIcon = nullptr;
    QAction* fullScreenAction = nullptr;
    QAction* pathAction = nullptr;
    std::unique_ptr<QMenu> menu_;
};
