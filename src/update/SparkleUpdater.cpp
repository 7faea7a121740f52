#include "update/SparkleUpdater.h"

#include "annotate/AnnotateWindow.h"
#include "core/Config.h"
#include "core/LocalStore.h"
#include "core/PlistReader.h"

#include <QDebug>
#include <QFileInfo>
#include <QVersionNumber>

namespace {

SparkleUpdater* g_instance = nullptr;

QString infoPlistValue(const char* key)
{
    const QString path = Config::infoPlistPath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QString();
    PlistDict dict;
    QString error;
    if (!PlistReader::readFile(path, &dict, &error)) {
        qWarning() << "SparkleUpdater: Info.plist unreadable error=" << error;
        return QString();
    }
    return dict.value(QString::fromLatin1(key)).text;
}

// major*1000000 + minor*1000 + patch in 32-bit arithmetic, wrapping as the
// designed integer type does for a first segment above 2147.
qint32 flatVersion(const QVersionNumber& v)
{
    const auto seg = [&v](int i) { return quint32(qint32(v.segmentCount() > i ? v.segmentAt(i) : 0)); };
    return qint32(seg(0) * 1000000u + seg(1) * 1000u + seg(2));
}

} // namespace

void SparkleUpdater::start()
{
    if (g_instance) {
        qInfo() << "SparkleUpdater: start already called";
        return;
    }
    g_instance = new SparkleUpdater;
    g_instance->startUpdater();
}

SparkleUpdater* SparkleUpdater::instance()
{
    return g_instance;
}

void SparkleUpdater::startUpdater()
{
    const QString key = infoPlistValue("SUPublicEDKey");
    qInfo() << "SparkleUpdater: SUPublicEDKey length=" << key.size() << " feed=" << Config::sparkleFeedUrl();
    if (key.size() < 1) {
        qWarning() << "SparkleUpdater: empty SUPublicEDKey, no user-visible update";
        return;
    }
    // The update engine (appcast, signature check, staged install) is not part
    // of this build yet: a folder that carries a key runs without updates too.
    qWarning() << "SparkleUpdater: startUpdater failed" << "update engine not available"
               << "TavrinelUpdate" << -1;
}

void SparkleUpdater::logIdle(const char* operation) const
{
    qInfo() << "SparkleUpdater:" << operation << "no updater running";
}

void SparkleUpdater::attachEditor(AnnotateWindow* editor)
{
    attached = editor;
    qInfo() << "SparkleUpdater: attachEditor editor=" << (editor != nullptr) << " running=" << engineRunning;
}

void SparkleUpdater::editorWillClose(AnnotateWindow* editor)
{
    if (!editor || editor != attached.data()) {
        qInfo() << "SparkleUpdater: editorWillClose ignored, not attached";
        return;
    }
    qInfo() << "SparkleUpdater: editorWillClose download=" << downloadInFlight << " capturing=" << captureInProgress;
    attached.clear();
}

void SparkleUpdater::setCaptureInProgress(bool on)
{
    if (on == captureInProgress)
        return;
    captureInProgress = on;
    qInfo() << "SparkleUpdater: captureInProgress=" << on;
}

void SparkleUpdater::persistBeforeQuit()
{
    // Only an update that is downloading or ready needs the editor saved.
    logIdle("persistBeforeQuit");
}

void SparkleUpdater::applicationBecameActive()
{
    logIdle("applicationBecameActive");
}

void SparkleUpdater::userChoseUpdate()
{
    logIdle("userChoseUpdate");
}

void SparkleUpdater::retryPendingInstall()
{
    logIdle("retryPendingInstall");
}

void SparkleUpdater::clearPersistIfEditorOpen()
{
    if (attached) {
        LocalStore::clearEditorSession();
        qInfo() << "SparkleUpdater: cleared persist because editor is still open";
    } else {
        qInfo() << "SparkleUpdater: keep persist, editor closed";
    }
}

bool SparkleUpdater::shouldAutoInstall(const QString& host, const QString& found) const
{
    const bool allowed = LocalStore::autoInstallAllowed();
    const QVersionNumber hostVersion = QVersionNumber::fromString(host);
    const QVersionNumber foundVersion = QVersionNumber::fromString(found);
    const qint32 hostFlat = flatVersion(hostVersion);
    const qint32 foundFlat = flatVersion(foundVersion);
    const qint32 delta = qint32(quint32(foundFlat) - quint32(hostFlat));
    const bool gapOk = !hostVersion.isNull() && !foundVersion.isNull() && delta > 2;
    const bool result = gapOk && allowed;
    qInfo() << "SparkleUpdater: shouldAutoInstall host=" << host << " found=" << found << " hostFlat=" << hostFlat
            << " foundFlat=" << foundFlat << " delta=" << delta << " allowed=" << allowed << " gapOk=" << gapOk
            << " auto=" << result << " hostNull=" << hostVersion.isNull() << " foundNull=" << foundVersion.isNull();
    return result;
}

QString SparkleUpdater::hostBundleVersion() const
{
    const QString v = infoPlistValue("CFBundleVersion");
    qInfo() << "SparkleUpdater: hostBundleVersion=" << v;
    return v;
}
