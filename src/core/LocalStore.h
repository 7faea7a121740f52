#pragma once

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QKeySequence>
#include <QString>

class QSettings;

// The user's settings that outlive a run, over the application's default
// QSettings. Static functions only: every accessor makes its own settings
// object, touches one or two keys and lets it go.
class LocalStore {
public:
    LocalStore() = delete;

    // Onboarding
    static bool firstRunCompleted();
    static void setFirstRunCompleted();
    static int onboardingVersion();
    static bool onboardingCompleted();
    static void setOnboardingCompleted();
    static void resetOnboarding();

    // Automatic update installation; absent key follows onboardingCompleted().
    static bool autoInstallAllowed();
    static void setAutoInstallAllowed(bool allowed);

    // Screen Recording request already made (moves only from false to true).
    static bool screenRecordingRegistered();
    static void setScreenRecordingRegistered();

    // Capture hot keys as hot-key specs ("cmd+shift+2").
    static QString hotkeySpec();
    static void setHotkeySpec(const QString& spec);
    static QString fullScreenHotkeySpec();
    static void setFullScreenHotkeySpec(const QString& spec);

    // Address of a pending e-mail sign-in; logged by length only.
    static QString pendingSignInEmail();
    static void setPendingSignInEmail(const QString& email);
    static void clearPendingSignInEmail();

    // A sign-out whose removal from the secure store is not finished yet;
    // false from the setter when the settings could not be written.
    static bool signOutPending();
    static bool setSignOutPending(bool pending);

    // Automatic redaction switches
    static bool blurAutomatic();
    static void setBlurAutomatic(bool on);
    static bool blurAutoFaces();
    static void setBlurAutoFaces(bool on);
    static bool blurAutoPhones();
    static void setBlurAutoPhones(bool on);
    static bool blurAutoEmails();
    static void setBlurAutoEmails(bool on);
    static bool blurAutoApiKeys();
    static void setBlurAutoApiKeys(bool on);

    // Defaults for new text items; the size is clamped to 10..48.
    static int textSize();
    static void setTextSize(int size);
    static bool textOutline();
    static void setTextOutline(bool on);

    // Whether the disk holding the settings has room to write them anew: Qt
    // writes a new settings file beside the old one without checking that it
    // reached the disk, and on a disk without room it leaves the file empty
    // while reporting no error. Every write asks first and is refused
    // (logged, and false where the setter reports) when there is none.
    static bool settingsHaveRoom(const QSettings& settings);

    // Folders and temporary capture files
    static QString settingsPath();
    static QString tempCapturePath();
    static void removeTempCapture(const QString& path);

    // Hot-key spec conversions. "cmd" is Qt::ControlModifier (the Ctrl key
    // here), "ctrl" is Qt::MetaModifier (Super); "alt"/"option" and "shift".
    static QKeySequence keySequenceFromSpec(const QString& spec);
    static QString specFromKeySequence(const QKeySequence& sequence);
    static QString nativeHotkeyLabel(const QString& spec);

    // --- Editor session storage -------------------------------------------
    // An open editor written to disk before an update replaces the program,
    // read back after the relaunch. Settings flag "editorSession"; folders
    // "editor-session" and "editor-session-writing" in the config location.
    // Failures give "UPDATE_PERSIST_FAILED". Main thread only.
    static bool hasEditorSession();
    static bool writeEditorSession(const QJsonObject& session, const QImage& shot,
                                   const QHash<QString, QImage>& assets, QString* error = nullptr);
    static bool readEditorSession(QJsonObject* session, QImage* shot,
                                  QHash<QString, QImage>* assets, QString* error = nullptr);
    static void clearEditorSession();
    static QString editorSessionDir();
    static void removeDirRecursively(const QString& path);
};
