// Writing the open editor to disk before an update and rebuilding it after
// the relaunch. Not built yet: both directions fail with the storage code, so
// no caller mistakes a missing session for a saved one.
#include "annotate/AnnotateWindow.h"

#include <QDebug>

QJsonObject AnnotateWindow::serializeSession(QHash<QString, QImage>* assets) const
{
    qWarning() << "AnnotateWindow: serializeSession not available yet assets=" << (assets != nullptr);
    return QJsonObject();
}

bool AnnotateWindow::persistSession(QString* error)
{
    commitTextEdit();
    qWarning() << "AnnotateWindow: persistSession not available yet fileId=" << fileId;
    if (error)
        *error = QStringLiteral("UPDATE_PERSIST_FAILED");
    return false;
}

bool AnnotateWindow::restoreSession(const QJsonObject& session, const QHash<QString, QImage>& assets, QString* error)
{
    qWarning() << "AnnotateWindow: restoreSession not available yet keys=" << session.keys().size()
               << "assets=" << assets.size();
    if (error)
        *error = QStringLiteral("UPDATE_PERSIST_FAILED");
    return false;
}
