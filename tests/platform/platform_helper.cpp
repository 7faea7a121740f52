// A second program for the platform tests: a later start of the program that
// forwards its URL arguments, an instance that lets go of its lock and stays
// until its input closes, or a run of the bundle repair or of the camera
// request as another user.
#include "platform/linux/Bundle.h"
#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacUrlHandler.h"
#include "support/TimeLimits.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTextStream>
#include <QThread>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    const QString mode = args.value(1);
    args.removeAt(1);
    QTextStream out(stdout);
    if (mode == QLatin1String("forward")) {
        const bool forwarded = MacUrlHandler::forwardToRunningInstance(args);
        out << (forwarded ? "forwarded" : "primary") << Qt::endl;
        return forwarded ? 0 : 3;
    }
    if (mode == QLatin1String("hold")) {
        const bool forwarded = MacUrlHandler::forwardToRunningInstance(args);
        MacUrlHandler::releaseInstance();
        out << (forwarded ? "forwarded" : "released") << Qt::endl;
        QTextStream(stdin).readAll();
        return 0;
    }
    if (mode == QLatin1String("repair")) {
        Bundle::setPathOverride(args.value(1));
        const bool writable = MacPermissions::ensureHostBundleWritable();
        out << (writable ? "writable" : "not-writable") << Qt::endl;
        return 0;
    }
    if (mode == QLatin1String("camera")) {
        MacPermissions::setVideoDeviceDir(args.value(1));
        int calls = 0;
        bool granted = false;
        bool onMain = false;
        MacPermissions::requestCamera([&](bool g) {
            ++calls;
            granted = g;
            onMain = QThread::currentThread() == app.thread();
        });
        const bool atOnce = calls > 0;
        QDeadlineTimer deadline(kHangLimitMs);
        while (calls == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        out << "atOnce=" << atOnce << " calls=" << calls << " granted=" << granted << " main=" << onMain
            << Qt::endl;
        return 0;
    }
    return 2;
}
