// The smallest Qt Widgets tray program: the memory benchmark's baseline.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QSystemTrayIcon tray;
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}
