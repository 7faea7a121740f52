/*
 * Finds sensitive regions in the shot on a shared worker pool and turns the hits into blur boxes
 * on the document's scene, always through the undo stack. maybeStart or a settings toggle leads to
 * ensureSensitiveDetect, which either applies the cached hits or starts one scan; the scan's
 * result comes back on the main thread to onFinished, which caches the hits and applies those of
 * the enabled kinds. A generation counter ties each result to the scan that asked for it: every
 * new scan and every invalidate bump it, and onFinished drops a result from an older one. Which
 * kinds are enabled is read from LocalStore each time, and removing boxes re-adds, in the same
 * undo macro, any cached hit that no longer overlaps a box.
 */
#include "annotate/AutoRedaction.h"

#include "annotate/BlurSidebar.h"
#include "annotate/EditorDocument.h"
#include "annotate/EditorTypes.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/ItemCommands.h"
#include "core/LocalStore.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPointer>
#include <QThreadPool>
#include <QUndoStack>

namespace {

// Scans run on a pool owned by the application object: it is joined when the
// application ends, before the recognisers' libraries are torn down, and a
// scan never outlives the object its result is posted to.
QThreadPool* scanPool()
{
    // The QPointer turns null if the application object deletes the pool, and the next call then
    // builds a new one; at most two scans run at the same time.
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("AutoRedaction"));
        pool->setMaxThreadCount(2);
    }
    return pool;
}

// The area a blur box covers, in item coordinates. A pixmap's bounding
// rectangle carries half a pixel of selection margin on each side, which
// would shift every overlap measured against it.
QRectF blurBoxRect(const QGraphicsItem* item)
{
    // A rect item gives its own rectangle, a pixmap item its offset with the pixmap's
    // device-independent size, and any other item its bounding rectangle.
    if (const auto* rect = qgraphicsitem_cast<const QGraphicsRectItem*>(item))
        return rect->rect();
    if (const auto* pixmap = qgraphicsitem_cast<const QGraphicsPixmapItem*>(item))
        return QRectF(pixmap->offset(), pixmap->pixmap().deviceIndependentSize());
    return item->boundingRect();
}

} // namespace

AutoRedaction::AutoRedaction(EditorDocument* doc, BlurSidebar* sidebar, const ToolSettings* settings, QObject* parent)
    : QObject(parent)
    , m_doc(doc)
    , m_sidebar(sidebar)
    , m_settings(settings)
{
    registerSensitiveHitMetaTypes();
}

bool AutoRedaction::waitForScans(int msecs)
{
    return scanPool()->waitForDone(msecs);
}

// Automatic off yields 0 whatever the per-kind settings; otherwise the mask is the OR of the
// enabled kinds' bits.
int AutoRedaction::enabledSensitiveMask()
{
    if (!LocalStore::blurAutomatic())
        return 0;
    int mask = 0;
    if (LocalStore::blurAutoFaces())
        mask |= SensitiveMask::Faces;
    if (LocalStore::blurAutoPhones())
        mask |= SensitiveMask::Phones;
    if (LocalStore::blurAutoEmails())
        mask |= SensitiveMask::Emails;
    if (LocalStore::blurAutoApiKeys())
        mask |= SensitiveMask::ApiKeys;
    return mask;
}

// Kind value k tests bit k-1, so kind numbers and mask bits must stay in step; a value outside
// Face..ApiKey is never enabled.
bool AutoRedaction::autoBlurKindEnabled(SensitiveKind kind)
{
    const int k = int(kind);
    if (k < int(SensitiveKind::Face) || k > int(SensitiveKind::ApiKey))
        return false;
    return (enabledSensitiveMask() & (1 << (k - 1))) != 0;
}

// The setting is stored first because the sidebar update and maybeStart read it back from
// LocalStore. Switching off removes every automatic box in one undoable step.
void AutoRedaction::onAutomaticToggled(bool on)
{
    LocalStore::setBlurAutomatic(on);
    m_sidebar->updateKindVisibility();
    if (on)
        maybeStart();
    else
        removeAllAutoBlur();
}

// The kind's setting is saved even while Automatic is off and takes effect once it is switched on.
// Turning a kind on applies cached hits at once if a scan has finished, or starts one; turning it
// off removes that kind's boxes.
void AutoRedaction::onTypeToggled(SensitiveKind kind, bool on)
{
    switch (kind) {
    case SensitiveKind::Face: LocalStore::setBlurAutoFaces(on); break;
    case SensitiveKind::Phone: LocalStore::setBlurAutoPhones(on); break;
    case SensitiveKind::Email: LocalStore::setBlurAutoEmails(on); break;
    case SensitiveKind::ApiKey: LocalStore::setBlurAutoApiKeys(on); break;
    default:
        qWarning() << "AnnotateWindow: onBlurTypeToggled unknown kind=" << int(kind);
        return;
    }
    if (!LocalStore::blurAutomatic()) {
        qInfo() << "AnnotateWindow: type toggle ignored, Automatic off";
        return;
    }
    if (on)
        ensureSensitiveDetect();
    else
        removeAutoBlurOfKind(kind);
}

// Skips a restored session, Automatic off and no enabled kinds; each case only logs.
void AutoRedaction::maybeStart()
{
    if (restored) {
        qInfo() << "AnnotateWindow: maybeStartAutoRedact skip restored session";
        return;
    }
    if (!LocalStore::blurAutomatic()) {
        qInfo() << "AnnotateWindow: maybeStartAutoRedact Automatic off";
        return;
    }
    if (enabledSensitiveMask() == 0) {
        qInfo() << "AnnotateWindow: maybeStartAutoRedact no types enabled";
        return;
    }
    ensureSensitiveDetect();
}

// A finished scan's hits are reused for every later toggle, so a scan happens at most once per
// cache. A scan that is still running is left alone: its onFinished applies whichever kinds are
// enabled when it lands.
void AutoRedaction::ensureSensitiveDetect()
{
    if (m_cacheReady) {
        qInfo() << "AnnotateWindow: sensitive cache ready hits=" << m_cache.size();
        applyEnabledAutoBlur();
        return;
    }
    if (m_running) {
        qInfo() << "AnnotateWindow: sensitive detect already running generation=" << m_generation;
        return;
    }
    startSensitiveDetect();
}

void AutoRedaction::startSensitiveDetect()
{
    // The scan always looks for all kinds, so the cache can serve any kind switched on later
    // without a new scan; a null shot starts nothing and leaves m_running false.
    const QImage image = m_doc->shot();
    if (image.isNull()) {
        qWarning() << "AnnotateWindow: startSensitiveDetect empty source";
        return;
    }
    // Each scan gets a new generation; its result is applied only if no newer scan or invalidate
    // has bumped the counter meanwhile.
    const int generation = ++m_generation;
    m_running = true;
    QPointer<AutoRedaction> self(this);
    QThreadPool* pool = scanPool();
    qInfo() << "AnnotateWindow: startSensitiveDetect generation=" << generation << "size=" << image.size()
            << "mask=" << SensitiveMask::All;
    // The task holds copies only; the window is reached back on the main
    // thread, through the pool object, which outlives every task it runs.
    const Scanner scanner = m_scanner;
    pool->start([image, generation, self, pool, scanner] {
        QString error;
        const QList<SensitiveHit> hits = scanner ? scanner(image, SensitiveMask::All, &error)
                                                 : detectSensitive(image, SensitiveMask::All, &error);
        qInfo() << "AnnotateWindow: scan ended generation=" << generation << "hits=" << hits.size();
        // The result is posted to the pool object, which lives on the main thread, and self is
        // only used there after the null check, so a result for a deleted AutoRedaction is dropped
        // instead of delivered.
        QMetaObject::invokeMethod(
            pool,
            [self, generation, hits, error] {
                if (!self) {
                    qInfo() << "AnnotateWindow: auto redact drop, window gone generation=" << generation;
                    return;
                }
                self->onFinished(generation, hits, error);
            },
            Qt::QueuedConnection);
    });
}

// The worker task keeps running; only its result turns stale. Emitting scanEnded releases a
// waitForScan loop, which then sees the changed generation and returns false.
void AutoRedaction::invalidate()
{
    ++m_generation;
    m_running = false;
    qInfo() << "AnnotateWindow: close bump redactGeneration=" << m_generation;
    emit scanEnded();
}

bool AutoRedaction::blurPending() const
{
    return m_running && enabledSensitiveMask() != 0;
}

// With no scan running it returns true at once. The nested loop quits on scanEnded or on
// destruction; afterwards a null self gives false, and so does a generation that moved on or a
// scan still running.
bool AutoRedaction::waitForScan()
{
    if (!m_running)
        return true;
    const int generation = m_generation;
    qInfo() << "AnnotateWindow: export waits for auto redact generation=" << generation;
    const QPointer<AutoRedaction> self(this);
    QEventLoop loop;
    connect(this, &AutoRedaction::scanEnded, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    if (!self)
        return false;
    const bool applied = generation == m_generation && !m_running;
    qInfo() << "AnnotateWindow: export wait ended generation=" << generation << "applied=" << applied;
    return applied;
}

// A stale result leaves m_running untouched, since a newer scan may still be running. A scan that
// reports an error still caches its hits, possibly none, and marks the cache ready, so
// ensureSensitiveDetect will not scan again.
void AutoRedaction::onFinished(int generation, const QList<SensitiveHit>& hits, const QString& error)
{
    if (generation != m_generation) {
        qInfo() << "AnnotateWindow: drop stale auto redact generation=" << generation << "current=" << m_generation;
        return;
    }
    m_running = false;
    if (!error.isEmpty()) {
        qWarning() << "AnnotateWindow: auto redact error=" << error;
        emit statusMessage(QStringLiteral("Could not scan this screenshot."), 4000);
    }
    qInfo() << "AnnotateWindow: auto redact finished generation=" << generation << "hits=" << hits.size();
    m_cache = hits;
    m_cacheReady = true;
    applyEnabledAutoBlur();
    emit scanEnded();
}

void AutoRedaction::applyEnabledAutoBlur()
{
    if (!m_doc->undoStack() || !m_doc->scene()) {
        qWarning() << "AnnotateWindow: applyEnabledAutoBlur missing undo/scene";
        return;
    }
    if (!LocalStore::blurAutomatic()) {
        qInfo() << "AnnotateWindow: applyEnabledAutoBlur Automatic off";
        return;
    }
    // Pending hits are gathered before the macro opens, so an "Auto blur" step is only made when
    // there is a box to add.
    const QList<SensitiveHit> pending = pendingHits();
    if (pending.isEmpty()) {
        qInfo() << "AnnotateWindow: applyEnabledAutoBlur nothing to add hits=" << m_cache.size();
        return;
    }
    QUndoStack* undo = m_doc->undoStack();
    undo->beginMacro(QStringLiteral("Auto blur"));
    commitHits(pending);
    undo->endMacro();
}

QList<SensitiveHit> AutoRedaction::pendingHits() const
{
    const QRect shotPixels(QPoint(0, 0), m_doc->shot().size());
    QList<SensitiveHit> pending;
    for (const SensitiveHit& hit : m_cache) {
        if (!autoBlurKindEnabled(SensitiveKind(hit.kind)))
            continue;
        // Left out before the undo step opens, so no step is ever empty.
        if (!shotPixels.intersects(hit.rect)) {
            qInfo() << "AnnotateWindow: commitBlurRect skip empty" << hit.rect << "shot=" << shotPixels.size()
                    << "kind=" << hit.kind;
            continue;
        }
        // This test is against boxes already on the scene; hits in the same batch may still
        // overlap one another, which commitHits checks again.
        if (blurOverlapsExisting(hit.rect)) {
            qInfo() << "AnnotateWindow: skip overlapping auto blur" << hit.rect << "kind=" << hit.kind;
            continue;
        }
        pending.append(hit);
    }
    return pending;
}

void AutoRedaction::commitHits(const QList<SensitiveHit>& pending)
{
    // The radius comes from the settings at commit time, not at scan time.
    const int radius = m_settings->defaultBlurRadius;
    for (const SensitiveHit& hit : pending) {
        // Re-checked for each hit because a box committed earlier in this loop can now cover a
        // later hit of the same batch.
        if (blurOverlapsExisting(hit.rect)) {
            qInfo() << "AnnotateWindow: skip overlapping auto blur after pending" << hit.rect << "kind=" << hit.kind;
            continue;
        }
        m_doc->commitBlurRect(hit.rect, radius, SensitiveKind(hit.kind), true);
    }
}

// Uses intersection over union. Example: the candidate is 100×100 (area 10,000) and a box of the
// same size is shifted 20 px sideways: intersection 8,000, union 12,000, ratio 0.67, so it counts
// as covered; shifted 50 px gives 5,000 over 15,000, 0.33, which does not.
bool AutoRedaction::blurOverlapsExisting(const QRect& r) const
{
    QGraphicsScene* scene = m_doc->scene();
    if (!scene)
        return false;
    // A QRect whose right or bottom lies before its left or top is empty (width or height 0), and
    // an empty rectangle never counts as covered.
    if (r.right() < r.left() || r.bottom() < r.top())
        return false;
    const QRectF candidate(r.left(), r.top(), r.width(), r.height());
    const double area = candidate.width() * candidate.height();
    if (area <= 0)
        return false;
    for (QGraphicsItem* item : scene->items()) {
        // A box still being drawn is no box of the shot yet: it may be made
        // smaller or moved off before it is let go.
        if (annotateKind(item) != AnnotateKind::Blur || item == m_doc->draftItem())
            continue;
        const QRectF box = item->mapRectToScene(blurBoxRect(item));
        const QRectF inter = candidate.intersected(box);
        if (inter.width() <= 0 || inter.height() <= 0)
            continue;
        const double overlap = inter.width() * inter.height();
        const double unionArea = area + box.width() * box.height() - overlap;
        if (unionArea > 0 && overlap / unionArea > 0.5)
            return true;
    }
    return false;
}

void AutoRedaction::removeAutoBlurOfKind(SensitiveKind kind)
{
    removeAutoBlur([kind](int redactKind) { return redactKind == int(kind); },
                   QStringLiteral("AnnotateWindow: removeAutoBlurOfKind missing scene/undo kind=%1").arg(int(kind)));
}

// Every blur box whose redact kind is nonzero is removed; boxes with kind 0 stay.
void AutoRedaction::removeAllAutoBlur()
{
    removeAutoBlur([](int redactKind) { return redactKind != 0; },
                   QStringLiteral("AnnotateWindow: removeAllAutoBlur missing scene/undo"));
}

// Only top-level blur boxes are picked, collected in full before any is removed so the scene's
// item list is not changed while it is walked; if none are found no undo step is opened.
void AutoRedaction::removeAutoBlur(const std::function<bool(int redactKind)>& chosen, const QString& missingLog)
{
    QGraphicsScene* scene = m_doc->scene();
    QUndoStack* undo = m_doc->undoStack();
    if (!scene || !undo) {
        qWarning().noquote() << missingLog;
        return;
    }
    QList<QGraphicsItem*> boxes;
    for (QGraphicsItem* item : scene->items(Qt::AscendingOrder)) {
        if (!item->parentItem() && annotateKind(item) == AnnotateKind::Blur && chosen(blurRedactKind(item)))
            boxes.append(item);
    }
    qInfo() << "AnnotateWindow: remove auto blur count=" << boxes.size();
    if (boxes.isEmpty())
        return;
    undo->beginMacro(QStringLiteral("Remove auto blur"));
    for (QGraphicsItem* item : boxes)
        undo->push(new RemoveItemCommand(scene, item));
    // A hit of a kind still on that one of these boxes had kept from a box of
    // its own (the overlap rule) would now lie bare: it gets its box in the
    // same step, so undo brings back exactly what was there.
    commitHits(pendingHits());
    undo->endMacro();
}
