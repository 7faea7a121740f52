/*
 * Keeps the user's preferences and small flags in the application's QSettings store, and hands out
 * private paths for temporary captures. Each read or write opens a fresh QSettings; reads go
 * through tolerant helpers that fall back to a default on a missing or unreadable value. Writes
 * first ask settingsHaveRoom() and are skipped on a nearly full disk, leaving the old value. Hot
 * keys are stored as lower-case specs, converted to and from QKeySequence by two functions that
 * swap cmd and ctrl with Qt's Control and Meta both ways.
 */
#include "core/LocalStore.h"

#include "platform/linux/WholeFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

#include <unistd.h>

namespace {

// Defaults in the spec format read by keySequenceFromSpec: "cmd" becomes Qt's Ctrl, so the path
// capture defaults to Ctrl+Shift+2.
const QString kDefaultPathSpec = QStringLiteral("cmd+shift+2");
const QString kDefaultFullScreenSpec = QStringLiteral("cmd+shift+6");
// textSize() and setTextSize() clamp to this range, e.g. 60 is stored and read as 48 and 4 as 10;
// the default applies only when the value is missing or unreadable.
constexpr int kTextSizeMin = 10;
constexpr int kTextSizeMax = 48;
constexpr int kTextSizeDefault = 18;
// Beyond a copy of the settings file as it is: what a write adds to it, the
// lock file beside it, and the blocks both round up to.
constexpr qint64 kSettingsWriteMargin = 64 * 1024;

// The INI backend hands back text ("true", "18") for values written by an
// earlier run, so conversions accept both typed and textual values; anything
// else counts as unreadable and yields the default.
bool readBool(const QSettings& s, const QString& key, bool fallback)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return fallback;
    // Typed values written in this run are judged by type, with any non-zero integer counting as
    // true; text is trimmed and compared case-insensitively, so " TRUE " is true while "yes"
    // yields the fallback.
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong() != 0;
    default: {
        const QString t = v.toString().trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("0"))
            return false;
        return fallback;
    }
    }
}

int readInt(const QSettings& s, const QString& key, int fallback)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    // toInt fails on text that is not a whole number in int range, e.g. "18px" or "9999999999",
    // which then yields the fallback.
    const int n = v.toInt(&ok);
    return ok ? n : fallback;
}

QString readText(const QSettings& s, const QString& key, const QString& fallback)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return fallback;
    // A value the QVariant cannot convert to text gives the fallback rather than an empty string.
    if (!v.canConvert<QString>())
        return fallback;
    return v.toString();
}

int clampTextSize(int size)
{
    return std::min(std::max(size, kTextSizeMin), kTextSizeMax);
}

const char* boolText(bool b)
{
    return b ? "true" : "false";
}

// Shared by the redaction and text-outline switches: a missing or unreadable value reads as off.
bool readSwitch(const char* key, const char* logPrefix)
{
    QSettings s;
    const bool on = readBool(s, QString::fromLatin1(key), false);
    qInfo().nospace() << logPrefix << boolText(on);
    return on;
}

void writeSwitch(const char* key, bool on, const char* logPrefix)
{
    QSettings s;
    // The write is skipped, not queued, on a nearly full disk; the caller is not told, so the
    // switch keeps its old value.
    if (!LocalStore::settingsHaveRoom(s))
        return;
    s.setValue(QString::fromLatin1(key), on);
    s.sync();
    qInfo().nospace() << logPrefix << boolText(on);
}

// Treats Key_unknown like a modifier, because both mean a combination with no usable main key;
// both callers then discard the sequence.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace

// --- Onboarding ---------------------------------------------------------

bool LocalStore::firstRunCompleted()
{
    QSettings s;
    return readBool(s, QStringLiteral("firstRunCompleted"), false);
}

void LocalStore::setFirstRunCompleted()
{
    QSettings s;
    if (!settingsHaveRoom(s))
        return;
    s.setValue(QStringLiteral("firstRunCompleted"), true);
    qInfo() << "LocalStore: first run marked complete";
}

int LocalStore::onboardingVersion()
{
    QSettings s;
    const int v = readInt(s, QStringLiteral("onboardingVersion"), 0);
    qInfo() << "LocalStore: onboardingVersion=" << v;
    return v;
}

bool LocalStore::onboardingCompleted()
{
    // Any stored version above 0 counts, so a later onboarding version still reads as completed;
    // resetOnboarding() stores 0 to undo it.
    const bool done = onboardingVersion() > 0;
    qInfo() << "LocalStore: onboardingCompleted=" << done;
    return done;
}

void LocalStore::setOnboardingCompleted()
{
    QSettings s;
    if (!settingsHaveRoom(s))
        return;
    s.setValue(QStringLiteral("onboardingVersion"), 1);
    // Completing onboarding also marks the first run, so firstRunCompleted() is true afterwards
    // even if setFirstRunCompleted() was never called.
    s.setValue(QStringLiteral("firstRunCompleted"), true);
    s.sync();
    qInfo() << "LocalStore: onboardingVersion=1 firstRunCompleted=true";
}

void LocalStore::resetOnboarding()
{
    QSettings s;
    if (!settingsHaveRoom(s))
        return;
    s.setValue(QStringLiteral("onboardingVersion"), 0);
    // Removing the key, rather than storing false, hands autoInstallAllowed() back to its
    // onboarding-based default, which is false once the version is 0.
    s.remove(QStringLiteral("autoInstallAllowed"));
    s.sync();
    qInfo() << "LocalStore: onboardingVersion reset to 0 autoInstallAllowed removed";
}

// --- Automatic installation ---------------------------------------------

bool LocalStore::autoInstallAllowed()
{
    {
        // The inner scope closes this QSettings before onboardingCompleted() opens its own.
        QSettings s;
        // An explicit choice wins; without one the answer follows onboarding, so a user who
        // finished onboarding but never chose gets true.
        if (s.contains(QStringLiteral("autoInstallAllowed"))) {
            const bool allowed = readBool(s, QStringLiteral("autoInstallAllowed"), false);
            qInfo() << "LocalStore: autoInstallAllowed=" << allowed << " source=key";
            return allowed;
        }
    }
    const bool allowed = onboardingCompleted();
    qInfo() << "LocalStore: autoInstallAllowed=" << allowed
            << " source=onboardingCompleted hasKey=false";
    return allowed;
}

void LocalStore::setAutoInstallAllowed(bool allowed)
{
    QSettings s;
    if (!settingsHaveRoom(s))
        return;
    s.setValue(QStringLiteral("autoInstallAllowed"), allowed);
    s.sync();
    qInfo() << "LocalStore: autoInstallAllowed set=" << allowed;
}

// --- Screen Recording request -------------------------------------------

bool LocalStore::screenRecordingRegistered()
{
    QSettings s;
    const bool v = readBool(s, QStringLiteral("screenRecordingRegistered"), false);
    qInfo() << "LocalStore: screenRecordingRegistered=" << v;
    return v;
}

void LocalStore::setScreenRecordingRegistered()
{
    QSettings s;
    // When the flag is already true this returns before the room check, so repeated calls write
    // nothing.
    if (readBool(s, QStringLiteral("screenRecordingRegistered"), false)) {
        qInfo() << "LocalStore: screenRecordingRegistered already true";
        return;
    }
    if (!settingsHaveRoom(s))
        return;
    s.setValue(QStringLiteral("screenRecordingRegistered"), true);
    qInfo() << "LocalStore: screenRecordingRegistered set";
}

// --- Hot keys -----------------------------------------------------------

QString LocalStore::hotkeySpec()
{
    QSettings s;
    return readText(s, QStringLiteral("hotkeySpec"), kDefaultPathSpec);
}

void LocalStore::setHotkeySpec(const QString& spec)
{
    QSettings s;
    if (!settingsHaveRoom(s))
        return;
    s.setValue(QStringLiteral("hotkeySpec"), spec);
    qInfo() << "LocalStore: path hotkey" << spec;
}

QString LocalStore::fullScreenHotkeySpec()
{
    QSettings s;
    return readText(s, QStringLiteral("fullScreenHotkeySpec"), kDefaultFullScreenSpec);
}

void LocalStore::setFullScreenHotkeySpec(const QString& spec)
{
    QSettings s;
    if (!settingsHaveRoom(s))
        return;
    s.setValue(QStringLiteral("fullScreenHotkeySpec"), spec);
    qInfo() << "LocalStore: full screen hotkey" << spec;
}

// --- Pending e-mail sign-in ---------------------------------------------

QString LocalStore::pendingSignInEmail()
{
    QSettings s;
    const QString email = readText(s, QStringLiteral("pendingSignInEmail"), QString());
    qInfo() << "LocalStore: pendingSignInEmail chars=" << email.size();
    return email;
}

void LocalStore::setPendingSignInEmail(const QString& email)
{
    QSettings s;
    if (!settingsHaveRoom(s))
        return;
    s.setValue(QStringLiteral("pendingSignInEmail"), email);
    qInfo() << "LocalStore: pendingSignInEmail set chars=" << email.size();
}

void LocalStore::clearPendingSignInEmail()
{
    QSettings s;
    if (!settingsHaveRoom(s))
        return;
    s.remove(QStringLiteral("pendingSignInEmail"));
    qInfo() << "LocalStore: pendingSignInEmail cleared";
}

bool LocalStore::signOutPending()
{
    QSettings s;
    return readBool(s, QStringLiteral("signOutPending"), false);
}

bool LocalStore::setSignOutPending(bool pending)
{
    QSettings s;
    if (!settingsHaveRoom(s))
        return false;
    // Passing false removes the key rather than storing false; signOutPending() reads a missing
    // key as false, so both give the same answer.
    if (pending)
        s.setValue(QStringLiteral("signOutPending"), true);
    else
        s.remove(QStringLiteral("signOutPending"));
    s.sync();
    // Unlike the other setters, this one reports whether the store was written, checked after
    // sync() so a failed file write counts; it also returns false when the disk had no room.
    const bool written = s.status() == QSettings::NoError;
    qInfo() << "LocalStore: signOutPending set=" << pending << " written=" << written;
    return written;
}

// --- Redaction switches and text defaults --------------------------------

bool LocalStore::blurAutomatic() { return readSwitch("blurAutomatic", "LocalStore: blurAutomatic= "); }
void LocalStore::setBlurAutomatic(bool on) { writeSwitch("blurAutomatic", on, "LocalStore: blurAutomatic set= "); }
bool LocalStore::blurAutoFaces() { return readSwitch("blurAutoFaces", "LocalStore: blurAutoFaces= "); }
void LocalStore::setBlurAutoFaces(bool on) { writeSwitch("blurAutoFaces", on, "LocalStore: blurAutoFaces set= "); }
bool LocalStore::blurAutoPhones() { return readSwitch("blurAutoPhones", "LocalStore: blurAutoPhones= "); }
void LocalStore::setBlurAutoPhones(bool on) { writeSwitch("blurAutoPhones", on, "LocalStore: blurAutoPhones set= "); }
bool LocalStore::blurAutoEmails() { return readSwitch("blurAutoEmails", "LocalStore: blurAutoEmails= "); }
void LocalStore::setBlurAutoEmails(bool on) { writeSwitch("blurAutoEmails", on, "LocalStore: blurAutoEmails set= "); }
bool LocalStore::blurAutoApiKeys() { return readSwitch("blurAutoApiKeys", "LocalStore: blurAutoApiKeys= "); }
void LocalStore::setBlurAutoApiKeys(bool on) { writeSwitch("blurAutoApiKeys", on, "LocalStore: blurAutoApiKeys set= "); }
bool LocalStore::textOutline() { return readSwitch("textOutline", "LocalStore: textOutline= "); }
void LocalStore::setTextOutline(bool on) { writeSwitch("textOutline", on, "LocalStore: textOutline set= "); }

int LocalStore::textSize()
{
    QSettings s;
    // Clamped on read too, so a hand-edited value outside 10..48 comes back in range; e.g. a
    // stored 6 reads as 10.
    const int size = clampTextSize(readInt(s, QStringLiteral("textSize"), kTextSizeDefault));
    qInfo() << "LocalStore: textSize=" << size;
    return size;
}

void LocalStore::setTextSize(int size)
{
    const int clamped = clampTextSize(size);
    QSettings s;
    if (!settingsHaveRoom(s))
        return;
    s.setValue(QStringLiteral("textSize"), clamped);
    s.sync();
    qInfo() << "LocalStore: textSize set=" << clamped;
}

bool LocalStore::settingsHaveRoom(const QSettings& settings)
{
    const QString path = settings.fileName();
    // An empty file name means no file backs the store, so there is no disk to fill.
    if (path.isEmpty())  // kept in memory only
        return true;
    // Needs room for a full copy of the current file plus the margin: a 10,240-byte file needs
    // 75,776 free bytes (10,240 + 65,536), and a missing file has size 0 and needs 65,536.
    const qint64 free = WholeFile::freeBytes(path);
    // Unknown room is left to the write itself.
    if (free < 0 || free >= QFileInfo(path).size() + kSettingsWriteMargin)
        return true;
    qWarning() << "LocalStore: settings not written, no room on disk freeBytes=" << free;
    return false;
}

// --- Folders ------------------------------------------------------------

QString LocalStore::settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString LocalStore::tempCapturePath()
{
    // The temporary folder may be shared between users: the "tavrinel" folder
    // must be our own private directory, never a link or someone else's.
    const QString dir = QDir::tempPath() + QStringLiteral("/tavrinel");
    // Made owner-only when created; if the folder already exists the call fails quietly and the
    // checks below decide whether it can be used.
    QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfo info(dir);
    // Refused when it is a symbolic link, when it is not a directory (also when mkdir failed and
    // nothing is there), or when another user owns it; callers then get an empty path and must not
    // write a capture.
    if (info.isSymLink() || !info.isDir() || info.ownerId() != uint(::geteuid())) {
        qWarning() << "LocalStore: temp capture folder unusable" << dir;
        return QString();
    }
    // One of ours left open to others (made under another umask, or by hand)
    // is closed before a capture goes in.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // Any group or other bit, e.g. mode 0755, is reset to 0700; if that fails, the folder is
    // refused rather than used while open.
    if ((info.permissions() & others)
        && !QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        qWarning() << "LocalStore: temp capture folder open to others" << dir;
        return QString();
    }
    // A random UUID name keeps captures from colliding with each other; the file is only named
    // here, not created.
    const QString path =
        dir + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png");
    qInfo() << "LocalStore: temp capture path" << path;
    return path;
}

void LocalStore::removeTempCapture(const QString& path)
{
    // An empty path, as tempCapturePath() returns on failure, is ignored without a log line.
    if (path.isEmpty())
        return;
    if (QFile::remove(path))
        qInfo() << "LocalStore: removed temp" << path;
    else
        qWarning() << "LocalStore: could not remove temp" << path;
}

// --- Hot-key spec -------------------------------------------------------

QKeySequence LocalStore::keySequenceFromSpec(const QString& spec)
{
    // Case and empty parts are dropped, so "CMD++Shift+2" reads the same as "cmd+shift+2".
    const QStringList parts = spec.toLower().split(QLatin1Char('+'), Qt::SkipEmptyParts);
    QStringList mapped;
    mapped.reserve(parts.size());
    for (const QString& part : parts) {
        // cmd, command and meta become Qt's Ctrl, while ctrl and control become Meta;
        // specFromKeySequence reverses the same swap, so a spec survives a round trip. Any other
        // word is upper-cased and left to Qt's parser, e.g. "cmd+shift+2" becomes "Ctrl+Shift+2".
        if (part == QLatin1String("cmd") || part == QLatin1String("command") || part == QLatin1String("meta"))
            mapped << QStringLiteral("Ctrl");
        else if (part == QLatin1String("ctrl") || part == QLatin1String("control"))
            mapped << QStringLiteral("Meta");
        else if (part == QLatin1String("alt") || part == QLatin1String("option"))
            mapped << QStringLiteral("Alt");
        else if (part == QLatin1String("shift"))
            mapped << QStringLiteral("Shift");
        else
            mapped << part.toUpper();
    }
    QKeySequence seq = QKeySequence::fromString(mapped.join(QLatin1Char('+')), QKeySequence::PortableText);
    // Qt parses an unknown word into Key_unknown; callers expect an empty
    // sequence for a spec that names no real key.
    for (int i = 0; i < seq.count(); ++i) {
        // Every combination is checked, and one without a real key empties the whole sequence, not
        // just that part.
        if (seq[i].key() == Qt::Key_unknown || isModifierKey(seq[i].key())) {
            seq = QKeySequence();
            break;
        }
    }
    qInfo() << "LocalStore: spec" << spec << "-> sequence" << seq.toString(QKeySequence::PortableText);
    return seq;
}

QString LocalStore::specFromKeySequence(const QKeySequence& sequence)
{
    if (sequence.isEmpty()) {
        qWarning() << "LocalStore: empty key sequence";
        return QString();
    }
    // Only the first combination is used; any further ones in a multi-key sequence are dropped.
    const QKeyCombination combo = sequence[0];
    const Qt::KeyboardModifiers mods = combo.keyboardModifiers();
    QStringList words;
    // Modifier words are written in a fixed order (cmd, ctrl, alt, shift), whatever order they
    // were pressed in, e.g. Ctrl+Shift+A gives "cmd+shift+a".
    if (mods & Qt::ControlModifier)
        words << QStringLiteral("cmd");
    if (mods & Qt::MetaModifier)
        words << QStringLiteral("ctrl");
    if (mods & Qt::AltModifier)
        words << QStringLiteral("alt");
    if (mods & Qt::ShiftModifier)
        words << QStringLiteral("shift");

    const int key = combo.key();
    QString keyWord;
    // A key of 0, or a modifier on its own, leaves no main key, so the sequence gives no spec; the
    // key's portable name is lower-cased to match stored specs.
    if (key != 0 && !isModifierKey(key))
        keyWord = QKeySequence(combo.key()).toString(QKeySequence::PortableText).toLower();
    if (keyWord.isEmpty()) {
        qWarning() << "LocalStore: sequence has no key";
        return QString();
    }
    words << keyWord;
    const QString spec = words.join(QLatin1Char('+'));
    qInfo() << "LocalStore: sequence" << sequence.toString(QKeySequence::PortableText) << "-> spec" << spec;
    return spec;
}

QString LocalStore::nativeHotkeyLabel(const QString& spec)
{
    // Goes through keySequenceFromSpec, so a spec that names no real key gives an empty label;
    // NativeText shows the platform's own key names.
    const QString label = keySequenceFromSpec(spec).toString(QKeySequence::NativeText);
    qInfo() << "LocalStore: native label spec=" << spec << "label=" << label;
    return label;
}
