#include "app/AppStyle.h"
#include "app/Application.h"
#include "app/TerminationSignals.h"
#include "core/Analytics.h"
#include "core/Config.h"
#include "core/LocalStore.h"
#include "core/Logger.h"
#include "core/MemoryRelease.h"
#include "platform/linux/Bundle.h"
#include "platform/mac/MacUrlHandler.h"
#include "update/SparkleUpdater.h"
#include "update/engine/UpdateRelaunch.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QPixmap>

int main(int argc, char** argv)
{
    MemoryRelease::configureAllocator();
    QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));

    QApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(new AppStyle);

    // A second start hands its tavrinel: URLs to the running program and
    // ends here, before it touches the log, usage events or the updater.
    if (MacUrlHandler::forwardToRunningInstance(app.arguments()))
        return 0;

    // An install that was cut off is put right before anything reads the
    // application folder; a repaired program file is started afresh.
    UpdateRelaunch::prepareConfirmation();
    UpdateRelaunch::repairInterruptedInstall(Bundle::path(), argv);

    // The folder carries the icon as PNG (there is no .icns on this platform).
    const QString iconPath =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Resources/Tavrinel.png"));
    const QPixmap iconImage = QPixmap::fromImage(Bundle::readPng(iconPath));
    const QIcon windowIcon = iconImage.isNull() ? QIcon() : QIcon(iconImage);
    QGuiApplication::setWindowIcon(windowIcon);

    Logger::install();
    // The folder's own version, as the updater reads it: also after an update.
    QCoreApplication::setApplicationVersion(Config::bundleVersion());
    qInfo() << "main: Tavrinel starting Qt" << QT_VERSION_STR << "version=" << QCoreApplication::applicationVersion()
            << "iconNull=" << windowIcon.isNull() << "icns=" << iconPath;

    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("--reset-onboarding"), Qt::CaseSensitive)) {
        qInfo() << "main: --reset-onboarding args=" << arguments.size();
        LocalStore::resetOnboarding();
    }

    // This version runs: told to an install helper that started it before
    // anything below can wait on the user (the keyring read by the session,
    // a box about a hot key), which would otherwise outlast its patience.
    UpdateRelaunch::confirmStarted();

    Analytics::instance()->start();
    SparkleUpdater::start();

    Application controller; // no parent
    TerminationSignals terminations(&controller);
    QObject::connect(&terminations, &TerminationSignals::terminationRequested, &controller,
                     [&controller](int) { controller.quitWhenPossible("signal"); });
    controller.start();

    const int code = app.exec();

    Analytics::instance()->shutdown();
    qInfo() << "main: exit" << code;
    return code;
}
