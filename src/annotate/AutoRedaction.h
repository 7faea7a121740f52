#pragma once

// Automatic redaction: the scan of the shot for sensitive regions on a worker
// thread, its generation token and cached hits, and the blur boxes it makes
// of the hits of the kinds switched on in the blur sidebar.
#include "core/SensitiveKind.h"
#include "imaging/DetectSensitive.h"

#include <QImage>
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

    // What a scan runs on its worker: detectSensitive unless replaced (tests
    // gate or fake it). It must be safe to call on any thread.
    using Scanner = std::function<QList<SensitiveHit>(const QImage& image, int mask, QString* err)>;
    void setScanner(Scanner scanner) { m_scanner = std::move(scanner); }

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
    // Some committed blur box covers the rectangle with an intersection over union above 0.5.
    bool blurOverlapsExisting(const QRect& rect) const;
    void removeAutoBlurOfKind(SensitiveKind kind);
    void removeAllAutoBlur();

    // A scan runs whose boxes an export must hold: Automatic is on with a kind enabled.
    bool blurPending() const;
    // Waits in a nested event loop for the running scan's boxes, also for the
    // end of one that fails. False when the scan was dropped instead (the
    // editor closing) or this object went with its editor.
    bool waitForScan();

    // Waits for every scan of every editor to end (tests); false on time-out.
    static bool waitForScans(int msecs);

signals:
    void statusMessage(QString text, int timeoutMs);
    // The running scan is over: its result applied, or dropped.
    void scanEnded();

private:
    void ensureSensitiveDetect();
    void startSensitiveDetect();
    // The cached hits of the enabled kinds that have no box yet.
    QList<SensitiveHit> pendingHits() const;
    // Boxes for the hits, inside the undo step the caller has opened.
    void commitHits(const QList<SensitiveHit>& pending);
    void removeAutoBlur(const std::function<bool(int redactKind)>& chosen, const QString& missingLog);

    EditorDocument* m_doc;
    BlurSidebar* m_sidebar;
    const ToolSettings* m_settings;
    int m_generation = 0;
    bool m_running = false;
    QList<SensitiveHit> m_cache;
    bool m_cacheReady = false;
    Scanner m_scanner;
};
