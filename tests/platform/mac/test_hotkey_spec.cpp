/*
 * Checks the pure parts of the hot key spec code: the packed signature and the two hot key ids,
 * the two-way table between the 36 letters and digits and their key codes, the parsing of
 * "modifier+...+key" strings into a key code and modifier mask, and the mapping of that mask to
 * X11 modifier bits for given Alt and Super masks. A last case builds a real backend under the
 * GUI-less main, where registration fails for both ids and the caller gets HOTKEY_IN_USE. Each
 * failing parse row names the warning it expects, so QtTest swallows that warning instead of
 * failing.
 */
#include "platform/mac/MacHotkeyBackend.h"
#include "platform/mac/MacHotkeySpec.h"

#include <QtTest>

using namespace MacHotkeySpec;

class TestHotkeySpec : public QObject {
    Q_OBJECT
private slots:
    void identities()
    {
        // The signature packs the four characters big-endian, with the first character in the top
        // byte, so 'T' lands in bits 24 to 31.
        QCOMPARE(kSignature, quint32('T') << 24 | quint32('v') << 16 | quint32('r') << 8 | quint32('n'));
        QCOMPARE(kPathId, 1u);
        QCOMPARE(kFullScreenId, 2u);
    }

    void keyTable_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("code");
        const char* keys = "0123456789abcdefghijklmnopqrstuvwxyz";
        // Codes pair with keys by position: '0' maps to 29, 'a' to 0 and 'z' to 6. The same pairs
        // drive all three lookups checked below.
        const int codes[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25, 0,  11, 8,  2,  14, 3,  5,  4,
                             34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
        // 36 is the length of the keys string: ten digits plus 26 letters.
        for (int i = 0; i < 36; ++i)
            QTest::newRow(QByteArray(1, keys[i]).constData()) << QString(QLatin1Char(keys[i])) << codes[i];
    }
    void keyTable()
    {
        QFETCH(QString, key);
        QFETCH(int, code);
        QCOMPARE(keyCodeForKey(key), code);
        QCOMPARE(keyForKeyCode(code), key);
        // The keysym of a table key is its own Latin-1 character code, as X11 keysyms are for
        // these characters.
        QCOMPARE(keysymForKeyCode(code), quint32(key.at(0).unicode()));
    }

    void keysOutsideTable()
    {
        // keyCodeForKey itself matches only single lower-case letters and digits. The parser still
        // maps "P" to the code of "p", as a parse row below shows.
        for (const char* key : {"f5", "space", "A", "", "-", "10", "aa"})
            QCOMPARE(keyCodeForKey(QString::fromLatin1(key)), -1);
        // Unknown codes give an empty key and keysym 0, so they never match a real key.
        QCOMPARE(keyForKeyCode(99), QString());
        QCOMPARE(keysymForKeyCode(-1), 0u);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::addColumn<uint>("mask");
        QTest::addColumn<QString>("warning");
        // Masks add up per modifier. Cmd is 0x0100 and shift is 0x0200, so cmd+shift is 0x0300.
        // Option is 0x0800 and control is 0x1000, so all four give 0x1B00.
        QTest::newRow("default path") << QStringLiteral("cmd+shift+2") << true << 19 << 0x0300u << QStringLiteral("");
        QTest::newRow("default full") << QStringLiteral("cmd+shift+6") << true << 22 << 0x0300u << QStringLiteral("");
        QTest::newRow("shift only") << QStringLiteral("shift+2") << true << 19 << 0x0200u << QStringLiteral("");
        // Words are matched without regard to case. Command and meta both mean cmd, and Option and
        // alt both mean option.
        QTest::newRow("synonyms, upper case") << QStringLiteral("Command+Option+P") << true << 35 << 0x0900u << QStringLiteral("");
        QTest::newRow("control alt") << QStringLiteral("control+alt+z") << true << 6 << 0x1800u << QStringLiteral("");
        QTest::newRow("meta is command") << QStringLiteral("meta+a") << true << 0 << 0x0100u << QStringLiteral("");
        QTest::newRow("all four") << QStringLiteral("cmd+ctrl+alt+shift+k") << true << 40 << 0x1B00u << QStringLiteral("");
        // Blanks around the key are trimmed before the lookup.
        QTest::newRow("blanks around key") << QStringLiteral("cmd+shift+ 2 ") << true << 19 << 0x0300u << QStringLiteral("");
        // A bare key is refused even though the key itself is valid. Failed rows expect keyCode -1
        // and mask 0 in the output.
        QTest::newRow("no modifier") << QStringLiteral("2") << false << -1 << 0u << QStringLiteral("MacHotkeyBackend: modifiers required");
        QTest::newRow("function key") << QStringLiteral("cmd+shift+f5") << false << -1 << 0u << QStringLiteral("MacHotkeyBackend: unsupported key");
        QTest::newRow("space") << QStringLiteral("cmd+space") << false << -1 << 0u << QStringLiteral("MacHotkeyBackend: unsupported key");
        QTest::newRow("empty") << QStringLiteral("") << false << -1 << 0u << QStringLiteral("MacHotkeyBackend: unsupported key");
        // A trailing plus leaves an empty key, which is reported like any unknown key.
        QTest::newRow("trailing plus") << QStringLiteral("cmd+") << false << -1 << 0u << QStringLiteral("MacHotkeyBackend: unsupported key");
    }
    void parse()
    {
        QFETCH(QString, spec);
        QFETCH(bool, ok);
        QFETCH(int, code);
        QFETCH(uint, mask);
        QFETCH(QString, warning);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        // Failure rows expect -1 and 0 here, whether those values come from Parsed's defaults or
        // from parse.
        Parsed parsed;
        QCOMPARE(MacHotkeySpec::parse(spec, &parsed), ok);
        QCOMPARE(parsed.keyCode, code);
        QCOMPARE(parsed.modifiers, quint32(mask));
    }

    void x11Modifiers_data()
    {
        QTest::addColumn<uint>("mask");
        QTest::addColumn<int>("x11");
        // Alt on Mod1 (0x08), Super on Mod4 (0x40).
        QTest::newRow("cmd is Control") << uint(kCommandMask) << 0x04;
        QTest::newRow("shift") << uint(kShiftMask) << 0x01;
        QTest::newRow("option is Alt") << uint(kOptionMask) << 0x08;
        QTest::newRow("ctrl is Super") << uint(kControlMask) << 0x40;
        QTest::newRow("cmd+shift") << uint(kCommandMask | kShiftMask) << 0x05;
        // 0x01 + 0x04 + 0x08 + 0x40 = 0x4D.
        QTest::newRow("all") << uint(kCommandMask | kShiftMask | kOptionMask | kControlMask) << 0x4D;
    }
    void x11Modifiers()
    {
        QFETCH(uint, mask);
        QFETCH(int, x11);
        // The Alt and Super masks are passed in rather than looked up, so these rows need no X
        // server.
        QCOMPARE(int(x11ModifiersForMask(mask, 0x08, 0x40)), x11);
    }

    void noDisplayRefusesRegistration()
    {
        MacHotkeyBackend backend;
        QString error;
        // The dots stand for the plus signs, which would otherwise act as regex quantifiers.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "MacHotkeyBackend: RegisterEventHotKey failed spec= \"cmd.shift.2\"  id= 1  status= \"X11_UNAVAILABLE\"")));
        // Both ids are attempted: the path failure does not stop the full-screen registration.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("RegisterEventHotKey failed .* id= 2")));
        QVERIFY(!backend.registerHotkeys(QStringLiteral("cmd+shift+2"), QStringLiteral("cmd+shift+6"), &error));
        // The X11_UNAVAILABLE status shows only in the log; the caller sees HOTKEY_IN_USE.
        QCOMPARE(error, QStringLiteral("HOTKEY_IN_USE"));
        // Unregistering after a failed registration is expected to pass without warnings.
        backend.unregisterAll();
    }
};

QTEST_GUILESS_MAIN(TestHotkeySpec)
#include "test_hotkey_spec.moc"
