#include "app/TrayController.h"

#include "app/WindowPlacement.h"
#include "core/LocalStore.h"
#include "platform/linux/Bundle.h"
#include "platform/mac/MacIcons.h"

#include <QAction>
#include <QCursor>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// Read here: QIcon(path) names a file without reading it (a missing or
// unreadable one still gives a non-null icon that draws nothing).
QIcon loadIconFile(const QString& path)
{
    const QImage image = Bundle::readPng(path);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

QString TrayController::bundleIconPath()
{
    return Bundle::path() + QStringLiteral("/Resources/Tavrinel.png");
}

TrayController::TrayController(QObject* parent)
    : QObject(parent)
{
    const QString iconPath = bundleIconPath();
    QIcon icon = loadIconFile(iconPath);
    if (icon.isNull()) {
        icon = macToolbarIcon(QStringLiteral("eye"), QColor());
        qWarning() << "TrayController: bundle icns missing, fallback eye icns=" << iconPath;
    }
    qInfo() << "TrayController: app icon null=" << icon.isNull() << "icns=" << iconPath;

    trayIcon = new QSystemTrayIcon(icon, this);

    menu_ = std::make_unique<QMenu>();
    pathAction = menu_->addAction(QStringLiteral("Path"));
    connect(pathAction, &QAction::triggered, this, &TrayController::captureRequested);
    fullScreenAction = menu_->addAction(QStringLiteral("Full Screen Shot"));
    connect(fullScreenAction, &QAction::triggered, this, &TrayController::fullScreenCaptureRequested);

    // The shortcuts are shown only; the global hot-key service does the work.
    for (QAction* action : {pathAction, fullScreenAction}) {
        action->setShortcutVisibleInContextMenu(true);
        action->setShortcutContext(Qt::WidgetShortcut);
    }

    QAction* settingsAction = menu_->addAction(QStringLiteral("Settings"));
    connect(settingsAction, &QAction::triggered, this, &TrayController::settingsRequested);
    menu_->addSeparator();
    QAction* quitAction = menu_->addAction(QStringLiteral("Quit"));
    connect(quitAction, &QAction::triggered, this, &TrayController::quitRequested);

    // Opened at the pointer by the tray host's click as by the handler below.
    WindowPlacement::keepMenuAtPointer(menu_.get());
    trayIcon->setContextMenu(menu_.get());
    trayIcon->setToolTip(QStringLiteral("Tavrinel"));

    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        qInfo() << "TrayController: activated reason=" << int(reason) << " capture only from menu or hotkey";
        // Tray hosts here open the context menu only on a right click; a
        // plain click opens it too, as the menu is the icon's only action.
        if (reason == QSystemTrayIcon::Trigger && menu_ && !menu_->isVisible())
            menu_->popup(QCursor::pos());
    });

    refreshCaptureShortcuts(LocalStore::fullScreenHotkeySpec(), LocalStore::hotkeySpec());
    qInfo() << "TrayController: created order=path,full";
}

TrayController::~TrayController()
{
    // The status item goes first so that it never points at a deleted menu.
    delete trayIcon;
    trayIcon = nullptr;
}

void TrayController::refreshCaptureShortcuts(const QString& fullScreenSpec, const QString& pathSpec)
{
    if (pathAction) {
        pathAction->setShortcut(LocalStore::keySequenceFromSpec(pathSpec));
        qInfo() << "TrayController: Path shortcut=" << LocalStore::nativeHotkeyLabel(pathSpec);
    }
    if (fullScreenAction) {
        fullScreenAction->setShortcut(LocalStore::keySequenceFromSpec(fullScreenSpec));
        qInfo() << "TrayController: Full Screen Shot shortcut=" << LocalStore::nativeHotkeyLabel(fullScreenSpec);
    }
}

void TrayController::show()
{
    trayIcon->setVisible(true);
    qInfo() << "TrayController: shown available=" << QSystemTrayIcon::isSystemTrayAvailable();
}
