/*
 * Replaces the entries of an installed application folder with a staged copy, using a journal so
 * that an interrupted swap can be repaired later. The work folder inside the bundle holds the lock
 * file, the journal and the staging folder. lock must succeed before swapIn, which plans the
 * entries, journals them as swapping, exchanges or moves each one against its staged counterpart,
 * and then journals swapped. markConfirmed records that the new version is kept. commit then
 * removes the work folder, while rollback reverses each rename after checking the entry's device
 * and inode against the journal. recover applies commit or rollback according to whatever journal
 * it finds.
 */
#include "update/engine/BundleSwap.h"

#include "core/Logger.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The work folder lives inside the bundle, so plan leaves it out of both listings.
const char* const kWorkName = ".tavrinel-update";
const char* const kJournalMagic = "tavrinel-update-journal 1";

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool failWith(QString* error, const QString& why)
{
    if (error)
        *error = why;
    // The reason may name an entry of the archive.
    qWarning().noquote() << "BundleSwap:" << Logger::loggableText(why);
    return false;
}

QString errnoText(const char* what, const QString& path)
{
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Opens the path read-only, as a directory when asked, only in order to fsync it, which makes
// renames inside it durable. Any failure yields false.
bool fsyncPath(const QString& path, bool directory)
{
    const int fd = ::open(native(path).constData(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// dev and inode of the entry itself (a link is not followed); 0 when absent.
bool identify(const QString& path, quint64* dev, quint64* ino)
{
    struct stat st{};
    if (::lstat(native(path).constData(), &st) != 0) {
        *dev = 0;
        *ino = 0;
        // A missing entry counts as success with zero ids; any other lstat error is a failure.
        return errno == ENOENT;
    }
    *dev = quint64(st.st_dev);
    *ino = quint64(st.st_ino);
    return true;
}

bool same(const QString& path, quint64 dev, quint64 ino)
{
    quint64 d = 0, i = 0;
    // A zero inode means absent, so an absent path never matches, even when the expected ids are
    // zero.
    return identify(path, &d, &i) && i != 0 && d == dev && i == ino;
}

bool exists(const QString& path)
{
    struct stat st{};
    return ::lstat(native(path).constData(), &st) == 0;
}

const char* stateName(BundleSwap::State s)
{
    switch (s) {
    case BundleSwap::State::Swapping: return "swapping";
    case BundleSwap::State::Swapped: return "swapped";
    case BundleSwap::State::Confirmed: return "confirmed";
    }
    return "swapping";
}

} // namespace

QString BundleSwap::workDirName()
{
    return QLatin1String(kWorkName);
}

QString BundleSwap::workDir(const QString& bundle)
{
    return bundle + QLatin1Char('/') + QLatin1String(kWorkName);
}

QString BundleSwap::stagingDir(const QString& bundle)
{
    return workDir(bundle) + QStringLiteral("/staging");
}

QString BundleSwap::stagedRoot(const QString& bundle)
{
    // The staged copy sits under the staging folder with the bundle's own folder name: a bundle
    // /opt/App is staged as /opt/App/.tavrinel-update/staging/App.
    return stagingDir(bundle) + QLatin1Char('/') + QFileInfo(bundle).fileName();
}

// The bundle path is made absolute and cleaned first, and the staged root is derived from that
// cleaned path.
BundleSwap::BundleSwap(const QString& bundle)
    : m_bundle(QDir::cleanPath(QDir(bundle).absolutePath())), m_staged(stagedRoot(m_bundle))
{
}

BundleSwap::~BundleSwap()
{
    // Closing the descriptor releases the flock, so the lock lasts as long as this object holds
    // it.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool BundleSwap::lock(int waitMs, QString* error, bool* busy)
{
    if (busy)
        *busy = false;
    if (m_lockFd >= 0)
        return true;
    const QString dir = workDir(m_bundle);
    if (!QDir().mkpath(dir))
        return failWith(error, QStringLiteral("cannot make the work folder ") + dir);
    const QString path = dir + QStringLiteral("/lock");
    // O_NOFOLLOW refuses a lock path that is a symlink. The file is only flocked, never written.
    const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return failWith(error, errnoText("cannot open the lock of the work folder", path));
    // With waitMs 0 the deadline has already expired, so one failed try returns busy at once.
    // Otherwise the lock is retried every 20 ms until the deadline.
    QDeadlineTimer deadline(waitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only contention is retried. Any other flock error fails at once and leaves busy false.
        if (errno != EWOULDBLOCK) {
            const QString why = errnoText("cannot lock the work folder", dir);
            ::close(fd);
            return failWith(error, why);
        }
        if (deadline.hasExpired()) {
            ::close(fd);
            if (busy)
                *busy = true;
            return failWith(error, QStringLiteral("the work folder is locked: ") + dir);
        }
        QThread::msleep(20);
    }
    m_lockFd = fd;
    return true;
}

void BundleSwap::step()
{
    // Counts progress points and reports each one to m_hook when it is set. swapIn gives 1 after
    // the swapping journal, one per entry, and one after the swapped journal; markConfirmed adds
    // one more.
    ++m_step;
    if (m_hook)
        m_hook(m_step);
}

bool BundleSwap::syncFolders()
{
    // Each rename changes both parent folders, so both are synced.
    return fsyncPath(m_bundle, true) && fsyncPath(m_staged, true);
}

bool BundleSwap::plan(QString* error)
{
    m_entries.clear();
    QStringList names;
    // Hidden and system entries are included, so dot-files are swapped too.
    const QDir::Filters filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString& n : QDir(m_bundle).entryList(filters))
        if (n != QLatin1String(kWorkName))
            names.append(n);
    const QStringList staged = QDir(m_staged).entryList(filters);
    // An empty staging folder stops the swap before any journal is written.
    if (staged.isEmpty())
        return failWith(error, QStringLiteral("nothing staged at ") + m_staged);
    // The names of both sides are merged: a name found only in the bundle is moved out, and a name
    // found only in staging is moved in.
    for (const QString& n : staged)
        if (n != QLatin1String(kWorkName) && !names.contains(n))
            names.append(n);
    // The program goes last, so that until the very end bin/ holds the
    // version whose start-up repairs an interrupted swap.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const bool abin = a == QLatin1String("bin");
        const bool bbin = b == QLatin1String("bin");
        // bin sorts after every other name, and the rest sort by name: {"share","bin","lib"}
        // becomes lib, share, bin.
        return abin != bbin ? bbin : a < b;
    });
    for (const QString& n : std::as_const(names)) {
        Entry e;
        e.name = n;
        // Records the old and new ids of each entry; zero ids mark the side where the entry does
        // not exist.
        if (!identify(m_bundle + QLatin1Char('/') + n, &e.oldDev, &e.oldIno)
            || !identify(m_staged + QLatin1Char('/') + n, &e.newDev, &e.newIno))
            return failWith(error, QStringLiteral("cannot read entry ") + n);
        m_entries.append(e);
    }
    return true;
}

bool BundleSwap::writeJournal(State state, QString* error)
{
    QByteArray text = QByteArray(kJournalMagic) + '\n';
    text += QByteArray("state ") + stateName(state) + '\n';
    for (const Entry& e : std::as_const(m_entries)) {
        // Names are hex-encoded, so a space or newline in a name cannot break the space-separated
        // line format.
        text += "entry " + e.name.toUtf8().toHex() + ' ' + QByteArray::number(e.oldDev) + ' '
            + QByteArray::number(e.oldIno) + ' ' + QByteArray::number(e.newDev) + ' ' + QByteArray::number(e.newIno)
            + '\n';
    }
    const QString dir = workDir(m_bundle);
    const QString tmp = dir + QStringLiteral("/journal.tmp");
    const QString path = dir + QStringLiteral("/journal");
    const int fd = ::open(native(tmp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return failWith(error, errnoText("open", tmp));
    // Written to a temporary file and fsynced, then renamed over the journal, then the folder is
    // fsynced. A reader therefore finds either the previous journal or the complete new one.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(native(tmp).constData(), native(path).constData()) != 0 || !fsyncPath(dir, true))
        return failWith(error, errnoText("write", path));
    qInfo() << "BundleSwap: journal state=" << stateName(state) << " entries=" << m_entries.size();
    return true;
}

bool BundleSwap::readJournal(State* state, QString* error)
{
    QFile file(workDir(m_bundle) + QStringLiteral("/journal"));
    if (!file.open(QIODevice::ReadOnly))
        return failWith(error, QStringLiteral("no journal"));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The first line must match the magic text exactly. Each later line must be a state or entry
    // line, and empty lines, such as the one after the final newline, are ignored.
    if (lines.isEmpty() || lines.first() != kJournalMagic)
        return failWith(error, QStringLiteral("journal damaged"));
    m_entries.clear();
    bool haveState = false;
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 2 && f.at(0) == "state") {
            haveState = true;
            if (f.at(1) == "swapping")
                *state = State::Swapping;
            else if (f.at(1) == "swapped")
                *state = State::Swapped;
            else if (f.at(1) == "confirmed")
                *state = State::Confirmed;
            else
                return failWith(error, QStringLiteral("journal damaged"));
        } else if (f.size() == 6 && f.at(0) == "entry") {
            Entry e;
            e.name = QString::fromUtf8(QByteArray::fromHex(f.at(1)));
            e.oldDev = f.at(2).toULongLong();
            e.oldIno = f.at(3).toULongLong();
            e.newDev = f.at(4).toULongLong();
            e.newIno = f.at(5).toULongLong();
            // A decoded name must be a single plain path part, so a rollback only renames directly
            // inside the bundle and the staging folder.
            if (e.name.isEmpty() || e.name.contains(QLatin1Char('/')) || e.name == QLatin1String("..")
                || e.name == QLatin1String("."))
                return failWith(error, QStringLiteral("journal damaged"));
            m_entries.append(e);
        } else if (!line.isEmpty()) {
            return failWith(error, QStringLiteral("journal damaged"));
        }
    }
    // Entry lines may be absent, but a journal without a state line is refused.
    if (!haveState)
        return failWith(error, QStringLiteral("journal damaged"));
    return true;
}

bool BundleSwap::swapIn(QString* error)
{
    // Swapping requires that this object holds the work-folder lock.
    if (m_lockFd < 0)
        return failWith(error, QStringLiteral("swap without the lock"));
    m_step = 0;
    if (!plan(error) || !writeJournal(State::Swapping, error))
        return false;
    step();
    for (const Entry& e : std::as_const(m_entries)) {
        const QByteArray live = native(m_bundle + QLatin1Char('/') + e.name);
        const QByteArray staged = native(m_staged + QLatin1Char('/') + e.name);
        int r = 0;
        // Present on both sides: an atomic exchange leaves the old entry in staging. Only in the
        // bundle: the entry is moved into staging. Only staged: it is moved in. RENAME_NOREPLACE
        // fails rather than overwrite an existing name.
        if (e.oldIno && e.newIno)
            r = ::renameat2(AT_FDCWD, live.constData(), AT_FDCWD, staged.constData(), RENAME_EXCHANGE);
        else if (e.oldIno)
            r = ::renameat2(AT_FDCWD, live.constData(), AT_FDCWD, staged.constData(), RENAME_NOREPLACE);
        else
            r = ::renameat2(AT_FDCWD, staged.constData(), AT_FDCWD, live.constData(), RENAME_NOREPLACE);
        if (r != 0)
            return failWith(error, errnoText("swap", e.name));
        // Each rename is made durable before the next entry is touched.
        if (!syncFolders())
            return failWith(error, errnoText("fsync", m_bundle));
        qInfo().noquote() << "BundleSwap: swapped" << Logger::loggableText(e.name);
        step();
    }
    // The journal says swapped only after every entry has been moved.
    if (!writeJournal(State::Swapped, error))
        return false;
    step();
    return true;
}

bool BundleSwap::markConfirmed(QString* error)
{
    // Only the journal changes; the old entries stay in staging until the work folder is removed.
    if (!writeJournal(State::Confirmed, error))
        return false;
    step();
    return true;
}

bool BundleSwap::rollback(QString* error)
{
    // With no plan in memory, as in recover, the journal supplies the entries.
    if (m_entries.isEmpty()) {
        State state = State::Swapping;
        if (!readJournal(&state, error))
            return false;
    }
    bool ok = true;
    // In reverse: the program comes back first.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        const Entry& e = *it;
        const QString live = m_bundle + QLatin1Char('/') + e.name;
        const QString staged = m_staged + QLatin1Char('/') + e.name;
        int r = 0;
        if (e.oldIno && e.newIno) {
            // Exchanged entry: if the new entry is live it is exchanged back, and if the old one
            // is already live nothing is done. Any other live entry is unknown and fails with
            // ESTALE.
            if (same(live, e.newDev, e.newIno))
                r = ::renameat2(AT_FDCWD, native(live).constData(), AT_FDCWD, native(staged).constData(),
                                RENAME_EXCHANGE);
            else if (!same(live, e.oldDev, e.oldIno))
                r = -1, errno = ESTALE;
        } else if (e.oldIno) {
            // Moved-out entry: it is restored only when the bundle has no such name and staging
            // still holds the old entry; otherwise it is left as is.
            if (!exists(live) && same(staged, e.oldDev, e.oldIno))
                r = ::renameat2(AT_FDCWD, native(staged).constData(), AT_FDCWD, native(live).constData(),
                                RENAME_NOREPLACE);
        } else if (same(live, e.newDev, e.newIno)) {
            // Moved-in entry: it is taken back out to staging only while the live entry is still
            // the new one.
            r = ::renameat2(AT_FDCWD, native(live).constData(), AT_FDCWD, native(staged).constData(),
                            RENAME_NOREPLACE);
        }
        // A failed entry is recorded but the walk continues, so the other entries are still
        // restored. error keeps the last failure.
        if (r != 0) {
            ok = false;
            failWith(error, errnoText("roll back", e.name));
            continue;
        }
        syncFolders();
    }
    // When any entry could not be restored, the work folder and its staged copies are kept.
    if (!ok)
        return false;
    qInfo() << "BundleSwap: rolled back entries=" << m_entries.size();
    return removeWorkDir(error);
}

bool BundleSwap::commit(QString* error)
{
    qInfo() << "BundleSwap: commit";
    // Committing only deletes the work folder, whose staging folder now holds the replaced old
    // entries.
    return removeWorkDir(error);
}

bool BundleSwap::removeWorkDir(QString* error)
{
    const QString dir = workDir(m_bundle);
    // The journal goes first: from here on, what is left is only litter.
    ::unlink(native(dir + QStringLiteral("/journal")).constData());
    // The unlink is made durable before the rest of the folder is removed.
    fsyncPath(dir, true);
    if (!QDir(dir).removeRecursively())
        return failWith(error, QStringLiteral("cannot remove the work folder"));
    fsyncPath(m_bundle, true);
    return true;
}

BundleSwap::Recovery BundleSwap::recover(const QString& bundle, bool* binaryChanged, QString* error)
{
    if (binaryChanged)
        *binaryChanged = false;
    // This temporary object holds the lock during recovery and releases it when the function
    // returns.
    BundleSwap swap(bundle);
    if (!QFileInfo(workDir(swap.m_bundle)).isDir())
        return Recovery::Nothing;
    bool busy = false;
    // With a wait of 0, a folder locked elsewhere yields Busy instead of blocking.
    if (!swap.lock(0, error, &busy))
        return busy ? Recovery::Busy : Recovery::Failed;
    const QString program = swap.m_bundle + QStringLiteral("/bin/tavrinel");
    quint64 dev0 = 0, ino0 = 0;
    // The program's ids before recovery, compared at the end to set binaryChanged.
    identify(program, &dev0, &ino0);
    State state = State::Swapping;
    Recovery result = Recovery::Nothing;
    if (QFile::exists(workDir(swap.m_bundle) + QStringLiteral("/journal"))) {
        QString why;
        if (!swap.readJournal(&state, &why)) {
            failWith(error, why);
            return Recovery::Failed;
        }
        // Confirmed keeps the new version; swapping and swapped both roll back to the old one.
        const bool ok = state == State::Confirmed ? swap.commit(error) : swap.rollback(error);
        if (!ok)
            return Recovery::Failed;
        result = state == State::Confirmed ? Recovery::Committed : Recovery::RolledBack;
    } else if (!swap.removeWorkDir(error)) {
        return Recovery::Failed;
    }
    if (binaryChanged)
        *binaryChanged = !same(program, dev0, ino0);
    return result;
}
