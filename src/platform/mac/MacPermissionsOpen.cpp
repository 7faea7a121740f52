#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacPermissionsDecisions.h"

#include "platform/linux/Bundle.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QThread>

#include <unistd.h>

namespace {

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

namespace MacPermissions {

QString runningAppPath()
{
    return Bundle::path();
}

bool hostBundleWritable()
{
    const QString path = runningAppPath();
    const bool writable = !path.isEmpty() && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
    qInfo().noquote() << "MacPermissions: hostBundleWritable=" << writable << " path=" << path
                      << " mainThread=" << onMainThread();
    return writable;
}

} // namespace MacPermissions
