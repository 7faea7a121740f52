/*
 * Drives the settings window against a local HTTP fixture, a memory store and a fake URL opener,
 * and checks what each control stores, logs and shows in modal boxes. init builds a fresh fixture
 * that serves the disposable-address list and the token refresh, points the API and website bases
 * at it through environment variables, and creates the HTTP client. Each test then calls
 * makeSession to build the store, session and cloud client on top of those, and cleanup destroys
 * them all again in reverse order. ModalAnswerer records every modal box and answers it, so tests
 * compare counts, titles, texts and icons instead of clicking through dialogs. Hotkey specs and
 * the login entry are read back through LocalStore and MacLoginItem, and the refusal checks expect
 * the stored pair cmd+shift+2 and cmd+shift+6.
 */
#include "support/LogCapture.h"
#include "support/MemoryStore.h"
#include "support/FakeOpener.h"
#include "UiTestBundle.h"
#include "support/TimeLimits.h"

#include "cloud/AuthSession.h"
#include "cloud/CloudClient.h"
#include "cloud/ISecureStore.h"
#include "core/ErrorCatalog.h"
#include "core/HttpClient.h"
#include "core/LocalStore.h"
#include "platform/mac/MacLoginItem.h"
#include "support/HttpFixture.h"
#include "support/ModalAnswerer.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

// Refresh lives under /st and password sign-in under /idt, matching the service bases that
// makeSession sets. Export and delete live under /api, where init points TAVRINEL_API_BASE.
const char kRefreshPath[] = "/st/v1/token";
const char kPasswordPath[] = "/idt/v1/accounts:signInWithPassword";
const char kExportPath[] = "/api/v1/account/export";
const char kDeletePath[] = "/api/v1/account";

QByteArray refreshAnswer()
{
    // The refresh reply hands out id-live. The export test expects exactly that token as its
    // bearer, so a signed-in session refreshes through this route before calling the API.
    return R"({"id_token":"id-live","refresh_token":"rt-2","user_id":"uid-7","expires_in":"3600"})";
}

// Returns the first push button whose text matches exactly, including case, or nullptr. Callers
// use the result directly.
QPushButton* buttonNamed(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

class TestSettingsWindow : public QObject
{
    Q_OBJECT

private:
    // The opener is installed once in initTestCase and restored in cleanupTestCase. init resets
    // it, so openedUrls only holds what the current test opened.
    FakeOpener opener;

    // These are rebuilt per test: http and httpClient in init, the rest in makeSession. cleanup
    // destroys them.
    std::unique_ptr<HttpFixture> http;
    std::unique_ptr<HttpClient> httpClient;
    std::unique_ptr<MemoryStore> store;
    std::unique_ptr<AuthSession> session;
    std::unique_ptr<CloudClient> cloudClient;
    // Borrowed from cloudClient so it can be passed to the window. cleanup sets it back to null.
    CloudClient* cloud = nullptr;

    // Needs http and httpClient from init. The e-mail is stored even when empty; accountViews
    // relies on that to show the uid instead.
    void makeSession(bool signedIn, const QByteArray& email = "user@example.org")
    {
        store = std::make_unique<MemoryStore>();
        if (signedIn) {
            store->values.insert(QStringLiteral("refresh_token"), "rt-1");
            store->values.insert(QStringLiteral("uid"), "uid-7");
            store->values.insert(QStringLiteral("email"), email);
        }
        session = std::make_unique<AuthSession>(store.get(), httpClient.get());
        session->identityClient()->setServiceBases(http->baseUrl() + QStringLiteral("/idt"),
                                                   http->baseUrl() + QStringLiteral("/st"));
        session->identityClient()->setDisposableListUrl(http->url(QStringLiteral("/lists/disposable.conf")));
        // Timeouts of kHangLimitMs make a request without a matching route fail within the limit
        // instead of stalling the test.
        session->identityClient()->setTimeoutMs(kHangLimitMs);
        cloudClient = std::make_unique<CloudClient>(session.get(), httpClient.get());
        cloudClient->setTimeouts(kHangLimitMs, kHangLimitMs);
        cloud = cloudClient.get();
    }

    // The editors are found by object name, so renaming them in the window makes these return
    // null.
    QKeySequenceEdit* pathEdit(SettingsWindow& w) { return w.findChild<QKeySequenceEdit*>(QStringLiteral("pathHotkeyEdit")); }
    QKeySequenceEdit* fullEdit(SettingsWindow& w)
    {
        return w.findChild<QKeySequenceEdit*>(QStringLiteral("fullScreenHotkeyEdit"));
    }
    QGroupBox* box(SettingsWindow& w, const char* name) { return w.findChild<QGroupBox*>(QLatin1String(name)); }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.4"));
        qputenv("TAVRINEL_FIREBASE_API_KEY", "settings-test-key");
        // The redirect variable is removed so a value from the caller's environment cannot change
        // the sign-in.
        qunsetenv("TAVRINEL_OAUTH_REDIRECT");
        // The URL checks in the sign-in tests depend on this install succeeding.
        QVERIFY(opener.install());
    }

    void cleanupTestCase() { opener.restore(); }

    void init()
    {
        // The order matters: user state is reset first, then the fixture is built, then the
        // environment points at its base URL, and only then is the client created.
        resetUserState();
        http = std::make_unique<HttpFixture>();
        // These two routes are served to every test. Individual tests add their own routes on top.
        http->setRoute("GET", QStringLiteral("/lists/disposable.conf"), HttpResponse::text(200, "mailinator.com\n"));
        http->setRoute("POST", QString::fromLatin1(kRefreshPath), HttpResponse::json(200, refreshAnswer()));
        // Each fixture has its own base URL, so the environment has to be set again for every
        // test.
        qputenv("TAVRINEL_API_BASE", (http->baseUrl() + QStringLiteral("/api")).toUtf8());
        qputenv("TAVRINEL_WEBSITE_BASE", (http->baseUrl() + QStringLiteral("/web")).toUtf8());
        opener.reset();
        httpClient = std::make_unique<HttpClient>();
    }

    void cleanup()
    {
        // Users go before what they use: the cloud client holds the session and HTTP client, and
        // the session holds the store and HTTP client, so the fixture goes last.
        cloudClient.reset();
        cloud = nullptr;
        session.reset();
        store.reset();
        httpClient.reset();
        http.reset();
    }

    void construction()
    {
        UiTestBundle bundle;
        makeSession(false);
        LogCapture log;
        SettingsWindow window(session.get(), cloud);
        QCOMPARE(window.windowTitle(), QStringLiteral("Tavrinel Settings"));
        // With WA_QuitOnClose off, closing the settings window does not count toward quitting the
        // application when it is the last window.
        QVERIFY(!window.testAttribute(Qt::WA_QuitOnClose));
        QCOMPARE(window.minimumWidth(), 420);
        QCOMPARE(window.maximumWidth(), 480);
        QVERIFY(log.contains(QStringLiteral("SettingsWindow: constructed signedIn= false")));

        // The form: Path first, then Full Screen Shot, then the login check box.
        auto* form = window.findChild<QFormLayout*>();
        QVERIFY(form);
        QCOMPARE(form->rowCount(), 3);
        // Yields an empty string when the label cell of that row is not a QLabel.
        auto labelText = [form](int row) {
            auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            return label ? label->text() : QString();
        };
        QCOMPARE(labelText(0), QStringLiteral("Path"));
        QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget(), pathEdit(window));
        QCOMPARE(labelText(1), QStringLiteral("Full Screen Shot"));
        QCOMPARE(form->itemAt(1, QFormLayout::FieldRole)->widget(), fullEdit(window));
        QCOMPARE(qobject_cast<QCheckBox*>(form->itemAt(2, QFormLayout::FieldRole)->widget())->text(),
                 QStringLiteral("Open Tavrinel at login"));

        // These are the defaults after resetUserState: cmd+shift+2 for Path and cmd+shift+6 for
        // Full Screen Shot.
        QCOMPARE(pathEdit(window)->keySequence(), LocalStore::keySequenceFromSpec(QStringLiteral("cmd+shift+2")));
        QCOMPARE(fullEdit(window)->keySequence(), LocalStore::keySequenceFromSpec(QStringLiteral("cmd+shift+6")));
        QVERIFY(!fullEdit(window)->isClearButtonEnabled());
        // With ClickFocus, only a mouse click puts the editor in recording mode; Tab does not.
        QCOMPARE(fullEdit(window)->focusPolicy(), Qt::ClickFocus);
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("versionLabel"))->text(), QStringLiteral("Version 1.2.4"));
        // Both account boxes exist from the start with the same title. Only their visibility tells
        // the two states apart.
        QCOMPARE(box(window, "signedOutBox")->title(), QStringLiteral("Account"));
        QCOMPARE(box(window, "signedInBox")->title(), QStringLiteral("Account"));
    }

    void hotkeyEdits_data()
    {
        // Keys are given as portable text, so Ctrl here is stored as "cmd" in the spec. "-" gives
        // an empty sequence, saved says whether the pair should be stored, and logged is the line
        // expected on refusal.
        QTest::addColumn<QString>("path");  // typed into the Path editor (portable text); "-" for no key
        QTest::addColumn<QString>("full");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("logged");

        QTest::newRow("both new and different") << "Ctrl+Alt+P" << "Ctrl+Alt+F" << true << "";
        // Re-entering the stored pair still counts as a save and emits hotkeysChanged once.
        QTest::newRow("unchanged stores again") << "Ctrl+Shift+2" << "Ctrl+Shift+6" << true << "";
        QTest::newRow("full takes path's") << "Ctrl+Shift+2" << "Ctrl+Shift+2" << false
                                           << "SettingsWindow: hotkeys collide";
        QTest::newRow("path takes full's") << "Ctrl+Shift+6" << "Ctrl+Shift+6" << false
                                           << "SettingsWindow: hotkeys collide";
        QTest::newRow("path without key") << "-" << "Ctrl+Shift+6" << false
                                          << "SettingsWindow: empty hotkey, reload stored";
        QTest::newRow("full without key") << "Ctrl+Alt+P" << "-" << false
                                          << "SettingsWindow: empty hotkey, reload stored";
        // F5 with modifiers is refused as unregistrable, as is K below without any modifier.
        QTest::newRow("path key outside the registration's table")
            << "Ctrl+Shift+F5" << "Ctrl+Shift+6" << false
            << "SettingsWindow: hotkey cannot be registered, reload stored";
        QTest::newRow("full without modifier") << "Ctrl+Alt+P" << "K" << false
                                               << "SettingsWindow: hotkey cannot be registered, reload stored";
    }

    void hotkeyEdits()
    {
        QFETCH(QString, path);
        QFETCH(QString, full);
        QFETCH(bool, saved);
        QFETCH(QString, logged);
        makeSession(false);
        ModalAnswerer modals;
        LogCapture log;
        SettingsWindow window(session.get(), cloud);
        window.show();
        QSignalSpy changed(&window, &SettingsWindow::hotkeysChanged);
        auto sequence = [](const QString& text) {
            return text == QLatin1String("-") ? QKeySequence() : QKeySequence::fromString(text, QKeySequence::PortableText);
        };
        // Full is set before path, and only the path editor reports editingFinished. The window
        // therefore has to check both editors together on that one signal.
        fullEdit(window)->setKeySequence(sequence(full));
        pathEdit(window)->setKeySequence(sequence(path));
        emit pathEdit(window)->editingFinished();

        if (saved) {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(LocalStore::hotkeySpec(), LocalStore::specFromKeySequence(sequence(path)));
            QCOMPARE(LocalStore::fullScreenHotkeySpec(), LocalStore::specFromKeySequence(sequence(full)));
            QCOMPARE(modals.count(), 0);
            return;
        }
        // Every refusal, including the empty and unregistrable cases, gives the same HOTKEY_IN_USE
        // warning text. Only the log line tells the reasons apart.
        QCOMPARE(changed.count(), 0);
        QVERIFY(log.contains(logged));
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.last().title, QStringLiteral("Tavrinel"));
        QCOMPARE(modals.last().text, ErrorCatalog::message(QStringLiteral("HOTKEY_IN_USE")));
        QCOMPARE(modals.last().icon, QMessageBox::Warning);
        // Nothing stored and both editors back on the stored specs.
        QCOMPARE(LocalStore::hotkeySpec(), QStringLiteral("cmd+shift+2"));
        QCOMPARE(LocalStore::fullScreenHotkeySpec(), QStringLiteral("cmd+shift+6"));
        QCOMPARE(pathEdit(window)->keySequence(), LocalStore::keySequenceFromSpec(QStringLiteral("cmd+shift+2")));
        QCOMPARE(fullEdit(window)->keySequence(), LocalStore::keySequenceFromSpec(QStringLiteral("cmd+shift+6")));
    }

    void typingAHotkeyAppliesAtOnce()
    {
        makeSession(false);
        ModalAnswerer modals;
        SettingsWindow window(session.get(), cloud);
        window.show();
        QSignalSpy changed(&window, &SettingsWindow::hotkeysChanged);
        // A single typed combination is stored at once without editingFinished. The editor then
        // holds exactly one combination rather than a growing chord.
        QTest::keyClick(fullEdit(window), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(LocalStore::fullScreenHotkeySpec(), QStringLiteral("cmd+alt+g"));
        QCOMPARE(fullEdit(window)->keySequence().count(), 1);
        // Typing the other editor's combination is refused and reverted.
        QTest::keyClick(pathEdit(window), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(modals.count(), 1);
        QCOMPARE(LocalStore::hotkeySpec(), QStringLiteral("cmd+shift+2"));
        QCOMPARE(pathEdit(window)->keySequence(), LocalStore::keySequenceFromSpec(QStringLiteral("cmd+shift+2")));
    }

    void showReloadsStoresAndLeavesEditorsUnfocused()
    {
        makeSession(false);
        SettingsWindow window(session.get(), cloud);
        // The store is changed after construction, so only a reload on show can bring cmd+alt+1
        // into the editor.
        LocalStore::setHotkeySpec(QStringLiteral("cmd+alt+1"));
        QVERIFY(MacLoginItem::setEnabled(true, nullptr));
        // Focus is given before show so the test can see show take it away again.
        pathEdit(window)->setFocus();
        LogCapture log;
        window.show();
        QCoreApplication::processEvents();
        QCOMPARE(pathEdit(window)->keySequence(), LocalStore::keySequenceFromSpec(QStringLiteral("cmd+alt+1")));
        QVERIFY(window.findChild<QCheckBox*>()->isChecked());
        QVERIFY(!pathEdit(window)->hasFocus());
        QVERIFY(!fullEdit(window)->hasFocus());
        QVERIFY(log.contains(QStringLiteral("SettingsWindow: showEvent hotkeyFocus cleared focus=")));
    }

    void loginItemToggle()
    {
        makeSession(false);
        ModalAnswerer modals;
        SettingsWindow window(session.get(), cloud);
        window.show();
        QCheckBox* check = window.findChild<QCheckBox*>();
        QVERIFY(!check->isChecked());
        // Each toggle writes or removes the autostart entry file before setChecked returns.
        check->setChecked(true);
        QVERIFY(QFile::exists(MacLoginItem::autostartEntryPath()));
        QVERIFY(MacLoginItem::isEnabled());
        check->setChecked(false);
        QVERIFY(!QFile::exists(MacLoginItem::autostartEntryPath()));
        QCOMPARE(modals.count(), 0);
    }

    void loginItemFailureRestoresRealState()
    {
        makeSession(false);
        // A folder where the entry file belongs: neither written nor counted as enabled.
        QVERIFY(QDir().mkpath(MacLoginItem::autostartEntryPath() + QStringLiteral("/x")));
        ModalAnswerer modals;
        SettingsWindow window(session.get(), cloud);
        window.show();
        QCheckBox* check = window.findChild<QCheckBox*>();
        QVERIFY(!check->isChecked());
        LogCapture log;
        check->setChecked(true);
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.last().text, ErrorCatalog::message(QStringLiteral("LOGIN_ITEM_FAILED")));
        QVERIFY(!check->isChecked());
        // Reverting the check box after the failure must not start a second registration, so the
        // log holds exactly one attempt.
        QCOMPARE(log.count(QStringLiteral("MacLoginItem: register ok=")), 1); // not tried again
    }

    void accountViews_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QByteArray>("email");
        QTest::addColumn<QString>("label");
        QTest::newRow("signed out") << false << QByteArray() << QString();
        QTest::newRow("e-mail") << true << QByteArray("user@example.org") << "Signed in as user@example.org";
        // The stored e-mail is empty, so the label falls back to the stored uid.
        QTest::newRow("no e-mail shows uid") << true << QByteArray() << "Signed in as uid-7";
    }

    void accountViews()
    {
        QFETCH(bool, signedIn);
        QFETCH(QByteArray, email);
        QFETCH(QString, label);
        makeSession(signedIn, email);
        SettingsWindow window(session.get(), cloud);
        window.show();
        // isVisible is only meaningful because the window has been shown.
        QCOMPARE(box(window, "signedInBox")->isVisible(), signedIn);
        QCOMPARE(box(window, "signedOutBox")->isVisible(), !signedIn);
        if (signedIn)
            QCOMPARE(window.findChild<QLabel*>(QStringLiteral("accountLabel"))->text(), label);
        else
            QVERIFY(buttonNamed(&window, QStringLiteral("Sign In"))->isEnabled());
    }

    void signOutSwitchesView()
    {
        makeSession(true);
        ModalAnswerer modals;
        SettingsWindow window(session.get(), cloud);
        window.show();
        // Sign Out acts at once: the session ends and the stored refresh token is emptied, with no
        // modal box.
        buttonNamed(&window, QStringLiteral("Sign Out"))->click();
        QVERIFY(!session->hasSession());
        QVERIFY(store->values.value(QStringLiteral("refresh_token")).isEmpty());
        QVERIFY(box(window, "signedOutBox")->isVisible());
        QVERIFY(!box(window, "signedInBox")->isVisible());
        QCOMPARE(modals.count(), 0); // no confirmation
    }

    // The keyring refuses the removal: signed out all the same, and told.
    void signOutWithKeyringRefusingRemoval()
    {
        makeSession(true);
        // The store now refuses removals. The session still ends, a warning naming the keyring
        // arrives later (hence QTRY), and a pending sign-out flag is left set.
        store->refuseRemoves = true;
        ModalAnswerer modals;
        SettingsWindow window(session.get(), cloud);
        window.show();
        buttonNamed(&window, QStringLiteral("Sign Out"))->click();
        QVERIFY(!session->hasSession());
        QVERIFY(box(window, "signedOutBox")->isVisible());
        QTRY_COMPARE(modals.count(), 1);
        QCOMPARE(modals.last().icon, QMessageBox::Warning);
        QVERIFY(modals.last().text.contains(QStringLiteral("keyring")));
        QVERIFY(LocalStore::signOutPending());
        LocalStore::setSignOutPending(false);
    }

    void signInSettled_data()
    {
        // An empty code means success. A browser-cancelled sign-in shows no box either; failures
        // and codes from other areas do.
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("boxShown");
        QTest::newRow("ok") << QString() << false;
        QTest::newRow("cancelled in browser") << "AUTH_OAUTH_DENIED" << false;
        QTest::newRow("failed") << "AUTH_OAUTH_FAILED" << true;
        QTest::newRow("identity code") << "KEYCHAIN_UNAVAILABLE" << true;
    }

    void signInSettled()
    {
        QFETCH(QString, code);
        QFETCH(bool, boxShown);
        makeSession(false);
        ModalAnswerer modals;
        SettingsWindow window(session.get(), cloud);
        window.show();
        QPushButton* signIn = buttonNamed(&window, QStringLiteral("Sign In"));
        // The button is disabled by hand, so re-enabling can only come from the window's handling
        // of the settle.
        signIn->setEnabled(false);
        emit session->websiteSignInSettled(code);
        QVERIFY(signIn->isEnabled());
        QCOMPARE(modals.count(), boxShown ? 1 : 0);
        if (boxShown)
            QCOMPARE(modals.last().text, ErrorCatalog::message(code));
    }

    void signInThroughWebsite()
    {
        makeSession(false);
        // Three-step exchange: the website turns the code into a custom token, the identity
        // service turns that into tokens, and the lookup supplies the uid and e-mail shown in the
        // label.
        http->setRoute("POST", QStringLiteral("/web/oauth/token/"), HttpResponse::json(200, R"({"custom_token":"ct-1"})"));
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:signInWithCustomToken"),
                       HttpResponse::json(200, R"({"idToken":"id-1","refreshToken":"rt-9","expiresIn":"3600"})"));
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:lookup"),
                       HttpResponse::json(200, R"({"users":[{"localId":"uid-web","email":"web@example.org"}]})"));
        ModalAnswerer modals;
        LogCapture log;
        SettingsWindow window(session.get(), cloud);
        window.show();
        QPushButton* signIn = buttonNamed(&window, QStringLiteral("Sign In"));
        signIn->click();
        QVERIFY(log.contains(QStringLiteral("SettingsWindow: website sign-in started in default browser")));
        // The button stays enabled after starting, so another click begins a new sign-in.
        QVERIFY(signIn->isEnabled()); // a second click would start over
        // QTRY waits, since the URL may be opened after click() has returned.
        QTRY_COMPARE(opener.openedUrls().size(), 1);

        // The browser comes back through the URL scheme with the state it was given.
        const QUrl page(opener.openedUrls().first());
        QCOMPARE(page.path(), QStringLiteral("/web/signup"));
        // The opened page is /web/signup. Its "next" query holds the authorize URL, whose state
        // the callback must echo back.
        const QUrl authorize(QUrlQuery(page).queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded));
        const QString state = QUrlQuery(authorize).queryItemValue(QStringLiteral("state"));
        QVERIFY(!state.isEmpty());
        QSignalSpy settled(session.get(), &AuthSession::websiteSignInSettled);
        // The callback with the matching state completes the sign-in before it returns: the settle
        // has been emitted by the count check right after.
        QVERIFY(session->completeWebsiteCallback(
            QUrl(QStringLiteral("tavrinel://oauth?state=%1&code=code-1").arg(state)), nullptr));
        QCOMPARE(settled.count(), 1);

        QVERIFY(box(window, "signedInBox")->isVisible());
        QVERIFY(!box(window, "signedOutBox")->isVisible());
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("accountLabel"))->text(),
                 QStringLiteral("Signed in as web@example.org"));
        // Once signed in the button is disabled, as there is nothing left to sign in to.
        QVERIFY(!signIn->isEnabled());
        QCOMPARE(modals.count(), 0);
    }

    void signInBrowserFailsLater()
    {
        makeSession(false);
        // An exit code of 3 from the opener makes the open fail after click() returns. The window
        // then reports it as AUTH_OAUTH_FAILED.
        opener.setExit(3);
        ModalAnswerer modals;
        SettingsWindow window(session.get(), cloud);
        window.show();
        QPushButton* signIn = buttonNamed(&window, QStringLiteral("Sign In"));
        signIn->click();
        // The open was requested; its failure arrives afterwards as the settle.
        QVERIFY(modals.waitForCount(1));
        QCOMPARE(modals.last().text, ErrorCatalog::message(QStringLiteral("AUTH_OAUTH_FAILED")));
        QCOMPARE(modals.last().icon, QMessageBox::Warning);
        QVERIFY(signIn->isEnabled());
        QVERIFY(!session->hasSession());
    }

    void signInWhileAnotherSignInRuns()
    {
        // An e-mail sign-in holds the session's sign-in slot while it waits
        // for the identity service; "Sign In" then waits for the settle.
        makeSession(false);
        // The reply is delayed by 400 ms, so the 100 ms timer clicks Sign In while signInEmail is
        // still waiting for it, which the log check confirms.
        http->setRoute("POST", QString::fromLatin1(kPasswordPath),
                       HttpResponse::json(200, R"({"idToken":"id-1","refreshToken":"rt-1","localId":"uid-7",)"
                                               R"("email":"user@example.org","expiresIn":"3600"})")
                           .late(400));
        ModalAnswerer modals;
        LogCapture log;
        SettingsWindow window(session.get(), cloud);
        window.show();
        QPushButton* signIn = buttonNamed(&window, QStringLiteral("Sign In"));
        // The flag starts true, so a click that never ran makes the later !enabledAfterClick check
        // fail.
        bool enabledAfterClick = true;
        QTimer::singleShot(100, &window, [&] {
            signIn->click();
            enabledAfterClick = signIn->isEnabled();
        });
        QVERIFY(session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), nullptr));
        QVERIFY(log.contains(QStringLiteral("SettingsWindow: website sign-in already in progress")));
        QVERIFY(!enabledAfterClick);
        QCOMPARE(modals.count(), 0);
        // Signed in meanwhile: the boxes switched through sessionChanged.
        QVERIFY(box(window, "signedInBox")->isVisible());
        // A settle that arrives after signing in must leave the button disabled.
        emit session->websiteSignInSettled(QString());
        QVERIFY(!signIn->isEnabled()); // signed in: nothing to sign in to
    }

    void signInThatCannotStartShowsError()
    {
        makeSession(false);
        // No secure store for the pending sign-in: it cannot start.
        struct RefusingStore : MemoryStore
        {
            // Every write fails with KEYCHAIN_UNAVAILABLE, so the pending sign-in cannot be
            // recorded and no browser is opened.
            bool write(const QString&, const QByteArray&, QString* error) override
            {
                if (error)
                    *error = QStringLiteral("KEYCHAIN_UNAVAILABLE");
                return false;
            }
        } refusing;
        // A separate session on the refusing store. The window uses it, while the cloud client
        // still belongs to makeSession's session.
        AuthSession refusingSession(&refusing, httpClient.get());
        ModalAnswerer modals;
        SettingsWindow window(&refusingSession, cloud);
        window.show();
        QPushButton* signIn = buttonNamed(&window, QStringLiteral("Sign In"));
        signIn->click();
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.last().icon, QMessageBox::Warning);
        QCOMPARE(modals.last().text, ErrorCatalog::message(QStringLiteral("KEYCHAIN_UNAVAILABLE")));
        QVERIFY(opener.openedUrls().isEmpty());
        QVERIFY(signIn->isEnabled());
    }

    void exportData_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code"); // empty: success
        QTest::newRow("saved") << 200 << QByteArray(R"({"shots":[{"id":"a1"}],"email":"user@example.org"})") << QString();
        QTest::newRow("server code") << 503 << QByteArray(R"({"code":"OFFLINE_CLOUD_UNAVAILABLE"})")
                                     << "OFFLINE_CLOUD_UNAVAILABLE";
        // A body without a code, here HTML with status 500, maps to UPLOAD_FAILED.
        QTest::newRow("no code") << 500 << QByteArray("<html>oops</html>") << "UPLOAD_FAILED";
    }

    void exportData()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        makeSession(true);
        http->setRoute("GET", QString::fromLatin1(kExportPath), HttpResponse::json(status, body));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("mine.json"));
        {
            // An existing file at the target lets both branches show whether the export replaced
            // it or left it alone.
            QFile earlier(target); // an earlier export at the chosen place
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier export");
        }
        ModalAnswerer modals;
        modals.chooseFile(target);
        SettingsWindow window(session.get(), cloud);
        window.show();
        buttonNamed(&window, QStringLiteral("Export my data"))->click();

        // Two modals: the file dialog first, then the result box.
        QCOMPARE(modals.count(), 2);
        const ModalAnswerer::Seen files = modals.at(0);
        QCOMPARE(files.className, QStringLiteral("QFileDialog"));
        QCOMPARE(files.title, QStringLiteral("Export data"));
        QCOMPARE(files.suggested, QStringLiteral("tavrinel-export.json"));
        QCOMPARE(files.text, QStringLiteral("JSON (*.json)"));
        const HttpRequest request = http->requestsTo(QString::fromLatin1(kExportPath)).value(0);
        // The bearer id-live comes from the refresh route, so the export ran on a freshly
        // refreshed token rather than the stored one.
        QCOMPARE(request.header("authorization"), QByteArray("Bearer id-live"));

        const ModalAnswerer::Seen result = modals.at(1);
        QCOMPARE(result.title, QStringLiteral("Tavrinel"));
        if (code.isEmpty()) {
            QCOMPARE(result.text, QStringLiteral("Export saved."));
            QCOMPARE(result.icon, QMessageBox::Information);
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // On success the file holds exactly the response body, replacing the earlier export.
            QCOMPARE(file.readAll(), body);
        } else {
            QCOMPARE(result.text, ErrorCatalog::message(code));
            QCOMPARE(result.icon, QMessageBox::Warning);
            QFile file(target); // a failed export loses nothing
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("earlier export"));
        }
    }

    void exportToUnwritablePlaceFails()
    {
        makeSession(true);
        http->setRoute("GET", QString::fromLatin1(kExportPath), HttpResponse::json(200, "{}"));
        QTemporaryDir dir;
        ModalAnswerer modals;
        // The folder in the path does not exist, so the download succeeds but writing the file
        // fails with EXPORT_FAILED.
        modals.chooseFile(dir.filePath(QStringLiteral("missing-folder/out.json")));
        SettingsWindow window(session.get(), cloud);
        window.show();
        buttonNamed(&window, QStringLiteral("Export my data"))->click();
        QCOMPARE(modals.count(), 2);
        QCOMPARE(modals.at(1).text, ErrorCatalog::message(QStringLiteral("EXPORT_FAILED")));
        QCOMPARE(modals.at(1).icon, QMessageBox::Warning);
    }

    void exportCancelledSendsNothing()
    {
        makeSession(true);
        ModalAnswerer modals;
        // An empty path answers the file dialog as cancelled.
        modals.chooseFile(QString());
        SettingsWindow window(session.get(), cloud);
        window.show();
        buttonNamed(&window, QStringLiteral("Export my data"))->click();
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.last().answer, QStringLiteral("cancel"));
        // Zero requests means not even the token refresh was sent.
        QCOMPARE(http->requestCount(), 0);
    }

    void deleteDeclinedSendsNothing()
    {
        makeSession(true);
        ModalAnswerer modals;
        // Declining the confirmation must leave the server untouched and the session intact.
        modals.pressButton(QMessageBox::No);
        SettingsWindow window(session.get(), cloud);
        window.show();
        buttonNamed(&window, QStringLiteral("Delete account"))->click();
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.last().text,
                 QStringLiteral("Delete your account and all cloud screenshots? This cannot be undone."));
        QCOMPARE(modals.last().icon, QMessageBox::Question);
        QCOMPARE(modals.last().buttons.size(), 2);
        QCOMPARE(http->requestCount(), 0);
        QVERIFY(session->hasSession());
    }

    void deleteSignsOutBeforeConfirming()
    {
        makeSession(true);
        http->setRoute("DELETE", QString::fromLatin1(kDeletePath), HttpResponse::json(200, "{}"));
        ModalAnswerer modals;
        modals.pressButton(QMessageBox::Yes);
        SettingsWindow window(session.get(), cloud);
        window.show();
        bool signedOutViewWhenToldDeleted = false;
        // The inspector captures the window's state at the moment the information box appears. The
        // sign-out must already have happened by then.
        modals.setInspector([&](QDialog* dialog) {
            auto* mbox = qobject_cast<QMessageBox*>(dialog);
            if (mbox && mbox->icon() == QMessageBox::Information)
                signedOutViewWhenToldDeleted = box(window, "signedOutBox")->isVisible() && !session->hasSession();
        });
        buttonNamed(&window, QStringLiteral("Delete account"))->click();
        QCOMPARE(modals.count(), 2);
        // Exactly one request, sent with DELETE.
        QCOMPARE(http->requestsTo(QString::fromLatin1(kDeletePath)).size(), 1);
        QCOMPARE(http->requestsTo(QString::fromLatin1(kDeletePath)).value(0).method, QByteArray("DELETE"));
        QCOMPARE(modals.at(1).text, ErrorCatalog::message(QStringLiteral("ACCOUNT_DELETED")));
        QCOMPARE(modals.at(1).icon, QMessageBox::Information);
        QVERIFY(signedOutViewWhenToldDeleted);
        QVERIFY(store->values.value(QStringLiteral("refresh_token")).isEmpty());
    }

    void deleteFailureKeepsSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        // A server code is shown through the catalog as it is; with a non-JSON body, UPLOAD_FAILED
        // is shown instead.
        QTest::newRow("server code") << 403 << QByteArray(R"({"code":"STORAGE_NEED_SIGN_IN"})") << "STORAGE_NEED_SIGN_IN";
        QTest::newRow("no code") << 500 << QByteArray("not json") << "UPLOAD_FAILED";
    }

    void deleteFailureKeepsSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        makeSession(true);
        http->setRoute("DELETE", QString::fromLatin1(kDeletePath), HttpResponse::json(status, body));
        ModalAnswerer modals;
        modals.pressButton(QMessageBox::Yes);
        SettingsWindow window(session.get(), cloud);
        window.show();
        buttonNamed(&window, QStringLiteral("Delete account"))->click();
        QCOMPARE(modals.count(), 2);
        QCOMPARE(modals.at(1).text, ErrorCatalog::message(code));
        QCOMPARE(modals.at(1).icon, QMessageBox::Warning);
        // A failed delete keeps both the session and the signed-in view.
        QVERIFY(session->hasSession());
        QVERIFY(box(window, "signedInBox")->isVisible());
    }

    void licences()
    {
        UiTestBundle bundle;
        makeSession(false);
        ModalAnswerer modals;
        QString shownHtml;
        QSize shownSize;
        bool linksOpenOutside = false;
        QPointer<QDialog> licenceDialog;
        // The state is read while the dialog is still open. The QPointer then shows whether the
        // dialog deleted itself after closing.
        modals.setInspector([&](QDialog* dialog) {
            if (auto* browser = dialog->findChild<QTextBrowser*>()) {
                // The plain text is stored, so the name checks below ignore markup.
                shownHtml = browser->toPlainText();
                shownSize = dialog->size();
                linksOpenOutside = browser->openExternalLinks();
                licenceDialog = dialog;
            }
        });
        SettingsWindow window(session.get(), cloud);
        window.show();
        buttonNamed(&window, QStringLiteral("Licence"))->click();
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.last().title, QStringLiteral("Open-source licenses"));
        QCOMPARE(shownSize, QSize(560, 480));
        QVERIFY(linksOpenOutside);
        // QTRY is needed because the deletion is deferred until the event loop runs.
        QTRY_VERIFY(licenceDialog.isNull()); // deletes itself once closed
        for (const char* name : {"Qt", "OpenCV", "Tesseract", "libphonenumber", "libsecret", "libsodium", "libarchive",
                                 "nlohmann-json"})
            QVERIFY2(shownHtml.contains(QLatin1String(name)), name);
        QVERIFY(shownHtml.contains(QStringLiteral("LGPL")));
        QVERIFY(shownHtml.contains(QStringLiteral("Apache License 2.0")));
    }

    void licencesMissing()
    {
        // With this bundle the licence file is absent, as the "licenses missing" log check below
        // confirms.
        UiTestBundle bundle(false);
        makeSession(false);
        ModalAnswerer modals;
        LogCapture log;
        SettingsWindow window(session.get(), cloud);
        window.show();
        buttonNamed(&window, QStringLiteral("Licence"))->click();
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.last().className, QStringLiteral("QMessageBox"));
        QCOMPARE(modals.last().text, QStringLiteral("Could not open open-source licenses."));
        QVERIFY(log.contains(QStringLiteral("SettingsWindow: licenses missing path=")));
    }
};

// QTEST_MAIN runs init and cleanup around every test function and around each row of a data-driven
// one.
QTEST_MAIN(TestSettingsWindow)
#include "test_ui_settings.moc"
