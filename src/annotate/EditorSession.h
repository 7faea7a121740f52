#pragma once

// The editor session: writes the open editor to disk before an update and
// rebuilds it after the relaunch.
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>

class EditorDocument;

class EditorSession : public QObject {
    Q_OBJECT

public:
    EditorSession(EditorDocument* doc, QObject* parent);

    QJsonObject serialize(QHash<QString, QImage>* assets) const;
    bool persist(QString* error);
    bool restore(const QJsonObject& session, const QHash<QString, QImage>& assets, QString* error);

private:
    EditorDocument* m_doc;
};
