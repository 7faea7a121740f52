/*
 * Tests LocalStore's three hotkey conversions: from a text spec to a QKeySequence, from a sequence
 * back to the canonical spec, and from a spec to the label shown to the user. Rows cover spellings
 * that must normalise, such as case, modifier order, synonyms and doubled plus signs. They also
 * cover inputs that must give an empty result, which specFromKeySequence reports with a warning
 * the test expects. A hand-written main creates a QGuiApplication before running the tests.
 */
#include "core/LocalStore.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QtTest>

// "cmd" is Qt's Ctrl modifier and "ctrl" Qt's Meta modifier, in every
// direction: spec -> sequence, sequence -> spec, spec -> label.
class HotkeySpecTest : public QObject {
    Q_OBJECT
private slots:
    void specToSequence_data();
    void specToSequence();
    void sequenceToSpec_data();
    void sequenceToSpec();
    void nativeLabel_data();
    void nativeLabel();
};

void HotkeySpecTest::specToSequence_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QKeySequence>("sequence");
    QTest::addColumn<QString>("canonical");

    // A default QKeySequence is the expected result for every spec that cannot be read, and its
    // canonical spec is empty.
    const QKeySequence empty;
    QTest::newRow("default path") << "cmd+shift+2" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_2) << "cmd+shift+2";
    QTest::newRow("default full") << "cmd+shift+6" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_6) << "cmd+shift+6";
    // Input case and modifier order do not matter, and the output order is fixed as cmd, ctrl,
    // alt, shift; for example, SHIFT+Command+2 comes back as cmd+shift+2.
    QTest::newRow("upper case, modifiers reversed") << "SHIFT+Command+2" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_2) << "cmd+shift+2";
    // meta is accepted as a synonym for cmd, so it maps to Qt's Ctrl and comes back out as cmd.
    QTest::newRow("meta is cmd") << "meta+a" << QKeySequence(Qt::CTRL | Qt::Key_A) << "cmd+a";
    // option reads as alt and control reads as ctrl, which maps to Qt::META.
    QTest::newRow("option+control") << "option+control+k" << QKeySequence(Qt::META | Qt::ALT | Qt::Key_K) << "ctrl+alt+k";
    QTest::newRow("ctrl is meta") << "ctrl+alt+a" << QKeySequence(Qt::META | Qt::ALT | Qt::Key_A) << "ctrl+alt+a";
    QTest::newRow("all four") << "shift+alt+ctrl+cmd+z" << QKeySequence(Qt::CTRL | Qt::META | Qt::ALT | Qt::SHIFT | Qt::Key_Z) << "cmd+ctrl+alt+shift+z";
    // Empty parts between plus signs are skipped, so cmd++2 reads as cmd+2.
    QTest::newRow("double plus") << "cmd++2" << QKeySequence(Qt::CTRL | Qt::Key_2) << "cmd+2";
    QTest::newRow("function key") << "cmd+shift+f5" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5) << "cmd+shift+f5";
    QTest::newRow("named key") << "alt+space" << QKeySequence(Qt::ALT | Qt::Key_Space) << "alt+space";
    QTest::newRow("punctuation key") << "cmd+," << QKeySequence(Qt::CTRL | Qt::Key_Comma) << "cmd+,";
    // Two non-modifier keys are refused outright rather than keeping either one.
    QTest::newRow("two keys") << "cmd+a+b" << empty << "";
    QTest::newRow("key only") << "x" << QKeySequence(Qt::Key_X) << "x";
    QTest::newRow("empty") << "" << empty << "";
    QTest::newRow("only plus signs") << "+++" << empty << "";
    // A spec must contain a key; modifiers alone give an empty sequence.
    QTest::newRow("modifiers only") << "cmd+shift" << empty << "";
    QTest::newRow("unknown word") << "cmd+nosuchkey" << empty << "";
}

void HotkeySpecTest::specToSequence()
{
    QFETCH(QString, spec);
    QFETCH(QKeySequence, sequence);
    QFETCH(QString, canonical);

    const QKeySequence got = LocalStore::keySequenceFromSpec(spec);
    QCOMPARE(got, sequence);
    // Each empty canonical row passes an empty sequence to specFromKeySequence, which warns.
    // ignoreMessage is set before that call and fails the row if the warning never appears.
    if (canonical.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("LocalStore: empty key sequence"));
    QCOMPARE(LocalStore::specFromKeySequence(got), canonical);
}

void HotkeySpecTest::sequenceToSpec_data()
{
    QTest::addColumn<QKeySequence>("sequence");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("warning");

    QTest::newRow("cmd shift 2") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_2) << "cmd+shift+2" << "";
    QTest::newRow("cmd shift f5") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5) << "cmd+shift+f5" << "";
    // Only the first combination of a multi-key sequence is kept.
    QTest::newRow("first combination only") << QKeySequence(Qt::ALT | Qt::Key_B, Qt::CTRL | Qt::Key_C) << "alt+b" << "";
    // The keypad modifier is dropped rather than spelled out.
    QTest::newRow("keypad ignored") << QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_5)) << "cmd+5" << "";
    QTest::newRow("empty") << QKeySequence() << "" << "LocalStore: empty key sequence";
    // A combination whose key is itself a modifier key has no key to name; it gives an empty spec
    // with a different warning from the one for an empty sequence.
    QTest::newRow("modifier key alone") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Shift) << "" << "LocalStore: sequence has no key";
    QTest::newRow("control key alone") << QKeySequence(QKeyCombination(Qt::Key_Control)) << "" << "LocalStore: sequence has no key";
}

void HotkeySpecTest::sequenceToSpec()
{
    QFETCH(QKeySequence, sequence);
    QFETCH(QString, spec);
    QFETCH(QString, warning);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QCOMPARE(LocalStore::specFromKeySequence(sequence), spec);
}

void HotkeySpecTest::nativeLabel_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("label");
    // Here the Command key of the designed shortcuts is the Ctrl key: the
    // default must never be shown with Meta.
    QTest::newRow("default") << "cmd+shift+2" << "Ctrl+Shift+2";
    // The ctrl word is Qt's Meta modifier, so its label says Meta.
    QTest::newRow("ctrl word") << "ctrl+alt+a" << "Meta+Alt+A";
    QTest::newRow("empty") << "" << "";
    // An unreadable spec gives an empty label, just as an empty spec does.
    QTest::newRow("unreadable") << "cmd+nosuchkey" << "";
}

void HotkeySpecTest::nativeLabel()
{
    QFETCH(QString, spec);
    QFETCH(QString, label);
    QCOMPARE(LocalStore::nativeHotkeyLabel(spec), label);
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    HotkeySpecTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_hotkeyspec.moc"
