// Not built yet: both directions fail with the storage code, so no caller
// mistakes a missing session for a saved one.
#include "annotate/EditorSession.h"

#include "annotate/EditorDocument.h"

#include <QDebug>

EditorSession::EditorSession(EditorDocument* doc, QObject* parent)
    : QObject(parent)
    , m_doc(doc)
{
}

QJsonObject EditorSession::serialize(QHash<QString, QImage>* assets) const
{
    qWarning() << "AnnotateWindow: serializeSession not available yet assets=" << (assets != nullptr);
    return QJsonObject();
}

bool EditorSession::persist(QString* error)
{
    qWarning() << "AnnotateWindow: persistSession not available yet fileId=" << m_doc->fileId();
    if (error)
        *error = QStringLiteral("UPDATE_PERSIST_FAILED");
    return false;
}

bool EditorSession::restore(const QJsonObject& session, const QHash<QString, QImage>& assets, QString* error)
{
    qWarning() << "AnnotateWindow: restoreSession not available yet keys=" << session.keys().size()
               << "assets=" << assets.size();
    if (error)
        *error = QStringLiteral("UPDATE_PERSIST_FAILED");
    return false;
}
