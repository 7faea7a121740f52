#pragma once

// An editor scan that holds its worker until the test lets it go and then
// answers with fixed hits or an error, and the blur switches that make such a
// scan one that blurs.
#include "AnnotateWindowTestAccess.h"
#include "support/TimeLimits.h"

#include "annotate/AutoRedaction.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/BlurBox.h"
#include "core/LocalStore.h"

#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

class GatedScan {
public:
    explicit GatedScan(QList<SensitiveHit> hits, QString error = QString())
        : m_state(std::make_shared<State>())
    {
        m_state->hits = std::move(hits);
        m_state->error = std::move(error);
    }
    // A worker still held is let go, so no scan outlives the test.
    ~GatedScan() { m_state->gate.release(1000); }
    GatedScan(const GatedScan&) = delete;
    GatedScan& operator=(const GatedScan&) = delete;

    AutoRedaction::Scanner scanner() const
    {
        return [state = m_state](const QImage&, int, QString* err) {
            state->entered.release();
            state->gate.acquire();
            if (!state->error.isEmpty())
                *err = state->error;
            return state->hits;
        };
    }

    // The scan has started on its worker and is held there.
    bool waitEntered() { return QTest::qWaitFor([this] { return m_state->entered.available() > 0; }, kHangLimitMs); }
    // Lets the scan answer once the editor is busy with an export that waits
    // for it, after `whileBusy` has run; an export that does not wait never
    // sees the scan's answer.
    void releaseWhenBusy(AnnotateWindow* window, std::function<void()> whileBusy = {})
    {
        m_poll = std::make_unique<QTimer>();
        QObject::connect(m_poll.get(), &QTimer::timeout,
                         [this, window = QPointer<AnnotateWindow>(window), whileBusy = std::move(whileBusy)] {
                             if (!window || !window->isShareBusy())
                                 return;
                             m_poll->stop();
                             if (whileBusy)
                                 whileBusy();
                             m_state->gate.release();
                         });
        m_poll->start(10);
    }

private:
    struct State {
        QList<SensitiveHit> hits;
        QString error;
        QSemaphore entered;
        QSemaphore gate;
    };
    std::shared_ptr<State> m_state;
    std::unique_ptr<QTimer> m_poll;
};

// The automatic blur boxes on the editor's scene.
inline int autoBlurBoxCount(AnnotateWindow* window)
{
    int count = 0;
    for (QGraphicsItem* item : AnnotateWindowTestAccess::scene(window)->items())
        count += annotateKind(item) == AnnotateKind::Blur && blurRedactKind(item) != 0;
    return count;
}

// Automatic blur on with one kind, every switch off again at the end.
class AutoBlurOn {
public:
    explicit AutoBlurOn(SensitiveKind kind)
    {
        set(false);
        LocalStore::setBlurAutomatic(true);
        switch (kind) {
        case SensitiveKind::Face: LocalStore::setBlurAutoFaces(true); break;
        case SensitiveKind::Phone: LocalStore::setBlurAutoPhones(true); break;
        case SensitiveKind::Email: LocalStore::setBlurAutoEmails(true); break;
        case SensitiveKind::ApiKey: LocalStore::setBlurAutoApiKeys(true); break;
        default: break;
        }
    }
    ~AutoBlurOn() { set(false); }
    AutoBlurOn(const AutoBlurOn&) = delete;
    AutoBlurOn& operator=(const AutoBlurOn&) = delete;

private:
    static void set(bool on)
    {
        LocalStore::setBlurAutomatic(on);
        LocalStore::setBlurAutoFaces(on);
        LocalStore::setBlurAutoPhones(on);
        LocalStore::setBlurAutoEmails(on);
        LocalStore::setBlurAutoApiKeys(on);
    }
};
