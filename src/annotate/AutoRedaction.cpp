// Not built yet: the sidebar's switches show the stored settings but are
// disabled, and no scan starts.
#include "annotate/AutoRedaction.h"

#include "annotate/BlurSidebar.h"
#include "annotate/EditorDocument.h"

#include <QDebug>

AutoRedaction::AutoRedaction(EditorDocument* doc, BlurSidebar* sidebar, QObject* parent)
    : QObject(parent)
    , m_doc(doc)
    , m_sidebar(sidebar)
{
}

void AutoRedaction::maybeStart()
{
    if (restored) {
        qInfo() << "AnnotateWindow: maybeStartAutoRedact skip restored session";
        return;
    }
    qInfo() << "AnnotateWindow: maybeStartAutoRedact automatic redaction not available yet";
}

void AutoRedaction::invalidate()
{
    ++m_generation;
    m_running = false;
    qInfo() << "AnnotateWindow: close bump redactGeneration=" << m_generation;
}

void AutoRedaction::onAutomaticToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet on=" << on;
}

void AutoRedaction::onFacesToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet faces=" << on;
}

void AutoRedaction::onPhonesToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet phones=" << on;
}

void AutoRedaction::onEmailsToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet emails=" << on;
}

void AutoRedaction::onApiKeysToggled(bool on)
{
    qWarning() << "AnnotateWindow: automatic redaction not available yet apiKeys=" << on;
}

void AutoRedaction::onFinished(int generation, const QList<SensitiveHit>& hits, const QString& error)
{
    if (generation != m_generation) {
        qInfo() << "AnnotateWindow: drop stale auto redact generation=" << generation << "current=" << m_generation;
        return;
    }
    m_running = false;
    m_cache = hits;
    m_cacheReady = true;
    qWarning() << "AnnotateWindow: auto redact result kept, applying not available yet hits=" << hits.size()
               << "error=" << error;
}
