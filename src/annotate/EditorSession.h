#pragma once

// The editor session: the open editor's annotations, background values, step
// numbering and shot id as a JSON object with asset images, written to disk
// before an update and rebuilt into a fresh editor after the relaunch.
#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class EditorDocument;

// A shot id as the editor makes them: exactly 12 of the ASCII characters 0-9 and a-f.
bool looksLikeShotFileId(const QString& id);

class EditorSession : public QObject {
    Q_OBJECT

public:
    EditorSession(EditorDocument* doc, QObject* parent);

    // Without an asset map, blur boxes and photos are left out.
    QJsonObject serialize(QHash<QString, QImage>* assets) const;
    // Writes the session through LocalStore; an open text edit must be committed first.
    bool persist(QString* error);

    // Restoring, in the order the window runs it: the step sequence, the shot
    // id, corner radius and shadow go to the document (out-of-range values
    // clamped); the answer is the background preset to apply before the items.
    int applyValues(const QJsonObject& session);
    // Rebuilds the annotations without undo commands; stops at a missing asset.
    bool restoreItems(const QJsonArray& items, const QHash<QString, QImage>& assets, const QColor& fallbackColor,
                      QString* error);

private:
    EditorDocument* m_doc;
};
