#pragma once

// Automatic redaction: the scan of the shot for sensitive regions on a worker
// thread, its generation token and cached hits, and the blur boxes it makes.
#include "imaging/DetectSensitive.h"

#include <QList>
#include <QObject>
#include <QString>

class BlurSidebar;
class EditorDocument;

class AutoRedaction : public QObject {
    Q_OBJECT

public:
    AutoRedaction(EditorDocument* doc, BlurSidebar* sidebar, QObject* parent);

    int generation() const { return m_generation; }
    // A restored editor does not scan.
    bool restored = false;

    void maybeStart();
    // Drops any scan under way: its result will arrive for an old generation.
    void invalidate();

    void onAutomaticToggled(bool on);
    void onFacesToggled(bool on);
    void onPhonesToggled(bool on);
    void onEmailsToggled(bool on);
    void onApiKeysToggled(bool on);
    void onFinished(int generation, const QList<SensitiveHit>& hits, const QString& error);

private:
    EditorDocument* m_doc;
    BlurSidebar* m_sidebar;
    int m_generation = 0;
    bool m_running = false;
    QList<SensitiveHit> m_cache;
    bool m_cacheReady = false;
};
