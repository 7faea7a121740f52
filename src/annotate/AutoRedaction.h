#pragma once

// Automatic redaction: the scan of the shot for sensitive regions on a worker
// thread, its generation token and cached hits, and the blur boxes it makes
// of the hits of the kinds switched on in the blur sidebar.
#include "core/SensitiveKind.h"
#include "imaging/DetectSensitive.h"

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>

class BlurSidebar;
class EditorDocument;
struct ToolSettings;

class AutoRedaction : public QObject {
    Q_OBJECT

public:
    AutoRedaction(EditorDocument* doc, BlurSidebar* sidebar, const ToolSettings* settings, QObject* parent);

    int generation() const { return m_generation; }
    bool scanRunning() const { return m_running; }
    // A restored editor does not scan.
    bool restored = false;

    void maybeStart();
    // Drops any scan under way: its result will arrive for an old generation.
    void invalidate();

    void onAutomaticToggled(bool on);
    void onFacesToggled(bool on) { onTypeToggled(SensitiveKind::Face, on); }
    void onPhonesToggled(bool on) { onTypeToggled(SensitiveKind::Phone, on); }
    void onEmailsToggled(bool on) { onTypeToggled(SensitiveKind::Email, on); }
    void onApiKeysToggled(bool on) { onTypeToggled(SensitiveKind::ApiKey, on); }
    void onTypeToggled(SensitiveKind kind, bool on);
    void onFinished(int generation, const QList<SensitiveHit>& hits, const QString& error);

    // The kinds switched on (mask bits of detectSensitive); 0 while Automatic is off.
    static int enabledSensitiveMask();
    static bool autoBlurKindEnabled(SensitiveKind kind);

    void applyEnabledAutoBlur();
    // Some blur box covers the rectangle with an intersection over union above 0.5.
    bool blurOverlapsExisting(const QRect& rect) const;
    void removeAutoBlurOfKind(SensitiveKind kind);
    void removeAllAutoBlur();

    // Waits for every scan of every editor to end (tests); false on time-out.
    static bool waitForScans(int msecs);

signals:
    void statusMessage(QString text, int timeoutMs);

private:
    void ensureSensitiveDetect();
    void startSensitiveDetect();
    void removeAutoBlur(const std::function<bool(int redactKind)>& chosen, const QString& missingLog);

    EditorDocument* m_doc;
    BlurSidebar* m_sidebar;
    const ToolSettings* m_settings;
    int m_generation = 0;
    bool m_running = false;
    QList<SensitiveHit> m_cache;
    bool m_cacheReady = false;
};
