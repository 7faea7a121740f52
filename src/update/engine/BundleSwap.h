#pragma once

#include <QList>
#include <QString>

#include <functional>

// Replaces the contents of the application folder with a staged copy, one
// top-level entry at a time, under a journal, so that an interrupted install
// can always be put back to a whole old version. The application folder and
// its top-level folders, each moved as a whole, need to be writable
// (Bundle::unwritableFolder); the work folder (staging, journal, lock) lives
// inside it. Entries present in both versions are exchanged atomically
// (renameat2 RENAME_EXCHANGE), so bin/tavrinel never goes missing; bin is
// swapped last. Each step is followed by an fsync of both folders; the
// journal records each entry's inode on both sides, so the state of every
// entry can be read back from the disk alone.
class BundleSwap
{
public:
    enum class State { Swapping, Swapped, Confirmed };
    enum class Recovery { Nothing, RolledBack, Committed, Busy, Failed };

    static QString workDir(const QString& bundle);
    // The archive is extracted here; the staged folder is
    // stagingDir/<name of the application folder>.
    static QString stagingDir(const QString& bundle);
    static QString stagedRoot(const QString& bundle);
    static QString workDirName();

    explicit BundleSwap(const QString& bundle);
    ~BundleSwap();
    BundleSwap(const BundleSwap&) = delete;
    BundleSwap& operator=(const BundleSwap&) = delete;

    // Takes the work folder's lock, waiting up to waitMs; held until this
    // object goes. A start-up finds a locked work folder busy and leaves it.
    // *busy: the lock failed only because another process holds it (any
    // other failure, such as a work folder of another user, is no install
    // at work).
    bool lock(int waitMs, QString* error, bool* busy = nullptr);

    // Called after each finished step (1 = journal written, then one per
    // entry, then the state change); tests end the process there.
    void setStepHook(std::function<void(int step)> hook) { m_hook = std::move(hook); }

    bool swapIn(QString* error);
    bool markConfirmed(QString* error);
    // Puts every entry back as the journal recorded it; the work folder goes.
    bool rollback(QString* error);
    // Keeps the new version; the work folder (holding the old one) goes.
    bool commit(QString* error);

    // At start-up: a work folder whose lock nobody holds is left from an
    // interrupted install. With a journal in a state before Confirmed it is
    // rolled back; a confirmed one is committed; without a journal it is only
    // removed. *binaryChanged: the program file now at bin/ differs from the
    // one that was there before (the caller starts it again).
    static Recovery recover(const QString& bundle, bool* binaryChanged, QString* error);

private:
    struct Entry
    {
        QString name;
        quint64 oldDev = 0, oldIno = 0; // 0: absent
        quint64 newDev = 0, newIno = 0;
    };

    bool writeJournal(State state, QString* error);
    bool readJournal(State* state, QString* error);
    bool plan(QString* error);
    bool syncFolders();
    bool removeWorkDir(QString* error);
    void step();

    QString m_bundle;
    QString m_staged;
    int m_lockFd = -1;
    int m_step = 0;
    QList<Entry> m_entries;
    std::function<void(int)> m_hook;
};
