/*
 * Table-driven Qt tests of decisions that need no real platform: whether a quit is accepted given
 * a flag and an input snapshot, the alert window level kept below the cursor level, dock
 * visibility through a fake activation policy with one retry, the repair command's arguments (by
 * running them), and monitor lookup and coordinate conversion on a fixed two-monitor layout. Each
 * `_data` slot fills rows that the slot of the same name fetches column by column. The fake policy
 * is installed as a process-wide backend for one case and removed before that case returns.
 */
#include "platform/linux/ActivationPolicy.h"
#include "platform/linux/X11Monitors.h"
#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacPermissionsDecisions.h"
#include "support/TimeLimits.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Plays the platform's activation policy: refuses the first switches it is told to.
class FakePolicy : public IActivationPolicy
{
public:
    int policy() const override { return value; }
    // Every call counts in `sets`, refused or not; while `refusals` is above zero, each call uses
    // one up and fails with `value` unchanged, so `refusals = 1` makes the first switch fail and
    // the second succeed.
    bool setPolicy(int p) override
    {
        ++sets;
        if (refusals > 0) {
            --refusals;
            return false;
        }
        value = p;
        return true;
    }
    // Only counted, so a case can check that a hide came between a refused switch and its retry.
    void hideApplication() override { ++hides; }

    int value = 0;
    int refusals = 0;
    int sets = 0;
    int hides = 0;
};

// The defaults, window class "(nil)" and no Qt window, stand for an event with no window under it,
// as the "right down, no window" row uses.
InputEventSnapshot snap(int type, bool command = false, const QString& chars = {},
                         const QString& windowClass = QStringLiteral("(nil)"), bool qtWindow = false)
{
    return InputEventSnapshot{type, command, chars, windowClass, qtWindow};
}

// The test server's layout: a 1920x1200 monitor at factor 1, and right of it
// a 1920x1080 one at the factor given, its logical size as Qt makes it.
QList<X11Monitors::Monitor> twoMonitors(qreal secondDpr, int primary)
{
    QList<X11Monitors::Monitor> out;
    const QRect natives[] = {QRect(0, 0, 1920, 1200), QRect(1920, 0, 1920, 1080)};
    const qreal dprs[] = {1, secondDpr};
    for (int i = 0; i < 2; ++i) {
        X11Monitors::Monitor m;
        m.name = QStringLiteral("DUMMY%1").arg(i);
        m.native = natives[i];
        m.dpr = dprs[i];
        m.geometry = X11Monitors::logicalRect(m.native, m.dpr);
        // A `primary` of -1 matches neither index, so no monitor is primary, which the fallback
        // rows need.
        m.primary = i == primary;
        out.append(m);
    }
    return out;
}

} // namespace

// Lets a QTest data column hold an optional snapshot and QFETCH read it back.
Q_DECLARE_METATYPE(std::optional<InputEventSnapshot>)

class TestDecisions : public QObject
{
    Q_OBJECT

private slots:
    void quitDecision_data()
    {
        QTest::addColumn<bool>("flag");
        QTest::addColumn<std::optional<InputEventSnapshot>>("input");
        QTest::addColumn<bool>("accept");
        using E = std::optional<InputEventSnapshot>;
        // With the flag set, each row accepts whatever the input; without it, the event type,
        // command bit, characters and window decide. Type numbers follow the row names.
        QTest::newRow("allowed, no event") << true << E() << true;
        QTest::newRow("allowed, plain click in own window")
            << true << E(snap(1, false, {}, "AnnotateWindow", true)) << true;
        QTest::newRow("no event") << false << E() << false;
        QTest::newRow("ctrl+q") << false << E(snap(10, true, "q", "AnnotateWindow", true)) << true;
        QTest::newRow("ctrl+shift+q (modifiers beyond Ctrl ignored)")
            << false << E(snap(10, true, "q", "AnnotateWindow", true)) << true;
        QTest::newRow("plain q") << false << E(snap(10, false, "q", "AnnotateWindow", true)) << false;
        QTest::newRow("ctrl+w") << false << E(snap(10, true, "w", "AnnotateWindow", true)) << false;
        // Same keys as the ctrl+q row but another event type, and it is rejected.
        QTest::newRow("key up ctrl+q") << false << E(snap(11, true, "q", "AnnotateWindow", true)) << false;
        // Clicks in a menu or with no window under them accept; the same kind of click in one of
        // the program's own Qt windows does not.
        QTest::newRow("left up in a menu") << false << E(snap(2, false, {}, "QMenu", false)) << true;
        QTest::newRow("right down, no window") << false << E(snap(3)) << true;
        QTest::newRow("left down in own window")
            << false << E(snap(1, false, {}, "SettingsWindow", true)) << false;
        QTest::newRow("mouse moved") << false << E(snap(5)) << false;
        QTest::newRow("scroll wheel") << false << E(snap(22)) << false;
        QTest::newRow("other button") << false << E(snap(25)) << false;
    }

    void quitDecision()
    {
        QFETCH(bool, flag);
        QFETCH(std::optional<InputEventSnapshot>, input);
        QFETCH(bool, accept);
        QCOMPARE(MacPermissions::decideQuit(flag, input), accept);
    }

    void allowQuitIsKept()
    {
        // A null reason is logged as "(null)".
        QTest::ignoreMessage(QtInfoMsg, "MacPermissions: allowQuit reason= (null)");
        MacPermissions::allowQuit(nullptr);
        // Checked twice so that reading the permission does not consume it.
        QVERIFY(MacPermissions::shouldAcceptApplicationQuit());
        QVERIFY(MacPermissions::shouldAcceptApplicationQuit());
    }

    void alertLevel_data()
    {
        QTest::addColumn<int>("shield");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("clamped");
        // The level is shield + 1 unless that would reach the cursor level; then it is cursor - 1
        // and flagged clamped: 100/102 gives 101, 100/101 gives 100 clamped, 200/150 gives 149
        // clamped.
        QTest::newRow("designed levels") << MacPermissions::kShieldingLevel << MacPermissions::kCursorLevel
                                         << MacPermissions::kShieldingLevel + 1 << false;
        QTest::newRow("one below the cursor") << 100 << 102 << 101 << false;
        QTest::newRow("would reach the cursor") << 100 << 101 << 100 << true;
        QTest::newRow("shield above the cursor") << 200 << 150 << 149 << true;
    }

    void alertLevel()
    {
        QFETCH(int, shield);
        QFETCH(int, cursor);
        QFETCH(int, level);
        QFETCH(bool, clamped);
        // Starts as the opposite of the expected flag, so the case fails unless `alertLevel`
        // writes it.
        bool wasClamped = !clamped;
        QCOMPARE(MacPermissions::alertLevel(shield, cursor, &wasClamped), level);
        QCOMPARE(wasClamped, clamped);
    }

    void dockVisibility()
    {
        FakePolicy fake;
        // Reassigning `fake` below keeps the same object, so the installed backend sees each fresh
        // state.
        MacPermissions::setActivationPolicyBackend(&fake);

        // From 0, hiding switches to 1 on the first try: one set, no hide.
        fake.value = 0;
        QVERIFY(MacPermissions::setDockVisible(false));
        QCOMPARE(fake.hides, 0);
        QCOMPARE(fake.sets, 1);

        // The switch is refused once: hide, one retry, its result decides.
        fake = FakePolicy{};
        fake.refusals = 1;
        QTest::ignoreMessage(QtInfoMsg, "MacPermissions: Accessory incomplete, hide then retry");
        QVERIFY(MacPermissions::setDockVisible(false));
        QCOMPARE(fake.hides, 1);
        QCOMPARE(fake.sets, 2);
        QCOMPARE(fake.value, 1);

        // Two refusals: the retry fails as well and the result is false.
        fake = FakePolicy{};
        fake.refusals = 2;
        QVERIFY(!MacPermissions::setDockVisible(false));
        QCOMPARE(fake.sets, 2); // only one retry

        // Going back to 0 is refused once: false, with no hide and no retry; the next call
        // succeeds because the refusal is used up.
        fake = FakePolicy{};
        fake.value = 1;
        fake.refusals = 1;
        QTest::ignoreMessage(QtWarningMsg, "MacPermissions: setDockVisible Regular not applied");
        QVERIFY(!MacPermissions::setDockVisible(true));
        QCOMPARE(fake.sets, 1); // no retry for Regular
        QVERIFY(MacPermissions::setDockVisible(true));
        QCOMPARE(fake.value, 0);

        // Cleared before `fake` goes out of scope, so no later case reaches the destroyed object.
        MacPermissions::setActivationPolicyBackend(nullptr);
    }

    void repairArguments_data()
    {
        // Names that test quoting, shell expansion and a leading dash in the bundle path.
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Tavrinel";
        QTest::newRow("space") << "My Tavrinel";
        QTest::newRow("single quote") << "Tav'rinel";
        QTest::newRow("double quote") << "Tav\"rinel";
        QTest::newRow("backslash") << "Tav\\rinel\\";
        QTest::newRow("shell") << "$(touch pwned);`id` -rf";
        QTest::newRow("leading dash") << "-R";
    }

    void repairArguments()
    {
        QFETCH(QString, name);
        QTemporaryDir base;
        const QString bundle = base.filePath(name);
        QVERIFY(QDir().mkpath(bundle + "/bin"));
        // Owner read and execute only, so the command must give owner write back.
        QVERIFY(QFile::setPermissions(bundle + "/bin", QFile::ReadOwner | QFile::ExeOwner));
        const passwd* pw = ::getpwuid(::geteuid());
        const group* gr = ::getgrgid(::getegid());
        QVERIFY(pw && gr);
        // The current effective user and group, so the command can succeed without elevation.
        const QStringList args = MacPermissions::repairArguments(bundle, pw->pw_name, gr->gr_name);
        QCOMPARE(args.first(), QStringLiteral("/bin/sh"));
        // The bundle is passed as its own argument to the shell, not spliced into the script text.
        QCOMPARE(args.last(), bundle); // one argument, unchanged
        // What the elevated runner would run, run here as the user itself.
        QProcess p;
        // A `touch pwned` expanded from the name would create its file here, where the last check
        // looks.
        p.setWorkingDirectory(base.path());
        p.start(args.first(), args.mid(1));
        QVERIFY(p.waitForFinished(kHangLimitMs));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QFileInfo(bundle + "/bin").permissions().testFlag(QFile::WriteOwner));
        QVERIFY(!QFileInfo::exists(base.filePath("pwned")));
    }

    // Which monitor a logical point is on; a point on none falls back to the
    // primary, and to the first only where none is primary.
    void monitorAtPoint_data()
    {
        QTest::addColumn<int>("primary");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("expected");
        // The second at factor 2: logically 1920,0 960x540.
        QTest::newRow("on the first") << 1 << QPoint(100, 1100) << 0;
        // 1920 + 960 - 1 = 2879 and 540 - 1 = 539, the second monitor's last logical pixel.
        QTest::newRow("on the second's last pixel") << 0 << QPoint(2879, 539) << 1;
        // 2000,1100 lies right of the first monitor's 1920 columns and below the second's 540
        // logical rows.
        QTest::newRow("on none: the primary") << 1 << QPoint(2000, 1100) << 1;
        QTest::newRow("on none, no primary: the first") << -1 << QPoint(2000, 1100) << 0;
    }
    void monitorAtPoint()
    {
        QFETCH(int, primary);
        QFETCH(QPoint, point);
        QFETCH(int, expected);
        QCOMPARE(X11Monitors::at(twoMonitors(2, primary), point), expected);
        // An empty monitor list gives -1 for any point.
        QCOMPARE(X11Monitors::at({}, point), -1);
    }

    // The pointer in root pixels on the first and last native row and column
    // of a scaled monitor that is not the primary: logical on that monitor,
    // which is the one it picks.
    void pointerOnAScaledMonitor_data()
    {
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<QPoint>("native");
        QTest::addColumn<QPoint>("logical");
        // Each expected value is the origin plus the offset from it divided by the factor and
        // rounded down: at 1.5, column 3839 gives 1920 + floor(1919 / 1.5) = 3199 and row 1079
        // gives floor(1079 / 1.5) = 719; at factor 1 nothing changes.
        const struct
        {
            qreal dpr;
            QPoint firstColumn, lastColumn, firstRow, lastRow; // logical of 1920,500 3839,500 2500,0 2500,1079
        } rows[] = {
            {1, {1920, 500}, {3839, 500}, {2500, 0}, {2500, 1079}},
            {1.5, {1920, 333}, {3199, 333}, {2306, 0}, {2306, 719}},
            {1.75, {1920, 285}, {3016, 285}, {2251, 0}, {2251, 616}},
            {2, {1920, 250}, {2879, 250}, {2210, 0}, {2210, 539}},
        };
        for (const auto& r : rows) {
            const QByteArray f = QByteArray::number(r.dpr);
            QTest::newRow(f + " first column") << r.dpr << QPoint(1920, 500) << r.firstColumn;
            QTest::newRow(f + " last column") << r.dpr << QPoint(3839, 500) << r.lastColumn;
            QTest::newRow(f + " first row") << r.dpr << QPoint(2500, 0) << r.firstRow;
            QTest::newRow(f + " last row") << r.dpr << QPoint(2500, 1079) << r.lastRow;
        }
    }
    void pointerOnAScaledMonitor()
    {
        QFETCH(qreal, dpr);
        QFETCH(QPoint, native);
        QFETCH(QPoint, logical);
        // Primary is the first monitor, so picking the second shows the choice comes from
        // position.
        const QList<X11Monitors::Monitor> monitors = twoMonitors(dpr, 0);
        const QPoint got = X11Monitors::toLogical(monitors, native);
        QCOMPARE(got, logical);
        QVERIFY(monitors.at(1).geometry.contains(got));
        QCOMPARE(X11Monitors::at(monitors, got), 1);
        // In the strip below the second that no monitor shows: left as it is.
        QCOMPARE(X11Monitors::toLogical(monitors, QPoint(2500, 1100)), QPoint(2500, 1100));
    }

    // Whether any part of a window in root pixels lies on no monitor.
    void monitorsShowWhole_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<bool>("whole");
        // In root pixels the first monitor covers 0..1919 by 0..1199, the second 1920..3839 by
        // 0..1079.
        QTest::newRow("on one") << QRect(2400, 300, 600, 400) << true;
        // 1700..2299 crosses the seam, and both monitors cover rows 300..699.
        QTest::newRow("across the seam") << QRect(1700, 300, 600, 400) << true;
        // Reaches column 4099, past 3839.
        QTest::newRow("beyond the root") << QRect(3500, 300, 600, 400) << false;
        // The bottom row 1299 passes the second monitor's last row 1079.
        QTest::newRow("into the strip below the second") << QRect(2400, 900, 600, 400) << false;
        QTest::newRow("in the strip only") << QRect(2400, 1100, 200, 50) << false;
    }
    void monitorsShowWhole()
    {
        QFETCH(QRect, window);
        QFETCH(bool, whole);
        QCOMPARE(X11Monitors::showWhole(twoMonitors(2, 0), window), whole);
        // With no monitors, every window counts as shown whole.
        QVERIFY(X11Monitors::showWhole({}, window));
    }
};

QTEST_MAIN(TestDecisions)
#include "test_decisions.moc"
