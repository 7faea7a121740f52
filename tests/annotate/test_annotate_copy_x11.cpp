// Copy for an assistant on the test X server: another X client reads the
// export from the clipboard, the hint shows under the button for its 4 s, and
// the assistant's desktop entry is started, or its running window raised.
#include "AnnotateWindowTestAccess.h"
#include "GatedScan.h"
#include "support/TimeLimits.h"

#include "annotate/CopyHint.h"
#include "annotate/ShotSharing.h"
#include "annotate/ToolsBar.h"
#include "imaging/CloudPngEncoder.h"
#include "platform/linux/Bundle.h"
#include "platform/linux/DesktopApps.h"
#include "platform/linux/X11Atoms.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Window.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using A = AnnotateWindowTestAccess;

namespace {

QImage makeShot()
{
    QImage image(300, 180, QImage::Format_ARGB32);
    image.fill(QColor(30, 140, 90));
    QPainter p(&image);
    p.fillRect(QRect(30, 30, 100, 50), QColor(240, 240, 250));
    return image;
}

// What another X client reads from the clipboard as "image/png", and what it
// says of the image flavour.
QByteArray clipboardPng(QString* imageSeen = nullptr)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("clipboard.png"));
    QProcess reader;
    reader.start(QStringLiteral(CLIPBOARD_PROBE), {out});
    // The clipboard is served from this process's event loop while the reader waits.
    if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, kHangLimitMs) || reader.exitCode() != 0)
        return QByteArray();
    if (imageSeen)
        *imageSeen = QString::fromLatin1(reader.readAllStandardOutput()).trimmed();
    QFile png(out);
    return png.open(QIODevice::ReadOnly) ? png.readAll() : QByteArray();
}

QToolButton* agentButton(AnnotateWindow* window, const QString& name)
{
    for (QToolButton* button : A::bar(window)->agentButtons()) {
        if (button->accessibleName() == name)
            return button;
    }
    return nullptr;
}

// An installed application: a desktop entry in the test's data folder.
QString writeEntry(const QString& id, const QString& program)
{
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(apps);
    QFile entry(apps + QLatin1Char('/') + id);
    if (!entry.open(QIODevice::WriteOnly))
        return QString();
    entry.write("[Desktop Entry]\nType=Application\nName=Assistant\nExec=" + QFile::encodeName(program) + " %U\n");
    return entry.fileName();
}

} // namespace

class TestAnnotateCopyX11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the test X server");
        Bundle::setPathOverride(QStringLiteral(TAV_BUNDLE_DIR));
    }

    // Another X client gets the same PNG bytes as every export, and an image.
    void clipboardHoldsTheExport()
    {
        AnnotateWindow window(makeShot(), nullptr, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage exported = window.exportedImage();
        const QByteArray expected = CloudPngEncoder::encode(exported, nullptr);
        agentButton(&window, QStringLiteral("OpenCode"))->click();

        QString image;
        QCOMPARE(clipboardPng(&image), expected);
        QCOMPARE(image, QStringLiteral("image=%1x%2").arg(exported.width()).arg(exported.height()));
    }

    // Copied while the automatic scan runs: the copy waits for the scan and
    // holds its boxes.
    void copyWaitsForTheRunningScan()
    {
        AutoBlurOn blur(SensitiveKind::Phone);
        GatedScan scan({{QRect(20, 20, 100, 50), int(SensitiveKind::Phone)}});
        AnnotateWindow window(makeShot(), nullptr, nullptr);
        A::redaction(&window)->setScanner(scan.scanner());
        window.show();
        QVERIFY(scan.waitEntered());
        const QByteArray clear = CloudPngEncoder::encode(window.exportedImage(), nullptr);
        scan.releaseWhenBusy(&window);
        agentButton(&window, QStringLiteral("OpenCode"))->click();
        const QByteArray copied = clipboardPng();
        QVERIFY(!copied.isEmpty());
        QCOMPARE(copied, CloudPngEncoder::encode(window.exportedImage(), nullptr));
        QVERIFY(copied != clear);
        QCOMPARE(autoBlurBoxCount(&window), 1);
        QCOMPARE(A::copyHint(&window)->text(), QStringLiteral("Screenshot copied. Paste it in OpenCode"));
        window.close();
        AutoRedaction::waitForScans(-1);
    }

    // The hint sits under the button that copied, says where to paste, and
    // lives 4 s from the last copy.
    void hintFollowsTheLastCopy()
    {
        AnnotateWindow window(makeShot(), nullptr, nullptr);
        window.resize(1400, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CopyHint* hint = A::copyHint(&window);
        QToolButton* claude = agentButton(&window, QStringLiteral("Claude"));
        QToolButton* cursor = agentButton(&window, QStringLiteral("Cursor"));
        auto centreBelow = [&](QWidget* anchor) {
            const QPoint c = anchor->mapTo(&window, QPoint(anchor->width() / 2, anchor->height()));
            return qAbs(hint->geometry().center().x() - c.x()) <= 1 && hint->geometry().top() > c.y();
        };

        claude->click();
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->findChild<QLabel*>()->text(), QStringLiteral("Screenshot copied. Paste it in Claude"));
        QVERIFY(centreBelow(claude));
        QTest::qWait(1500);
        cursor->click();
        QCOMPARE(hint->findChild<QLabel*>()->text(), QStringLiteral("Screenshot copied. Paste it in Cursor"));
        QVERIFY(centreBelow(cursor));
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        // Timed as it goes: a busy machine may run this thread late.
        struct HideClock : QObject {
            QElapsedTimer* clock = nullptr;
            qint64 at = -1;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Hide && at < 0)
                    at = clock->elapsed();
                return false;
            }
        } hidden;
        hidden.clock = &sinceSecond;
        hint->installEventFilter(&hidden);
        QTRY_VERIFY(!hint->isVisible());
        // Still there 4 s after the first copy, gone 4 s after the second: a
        // coarse timer may fire up to 5 % early, a busy machine's late.
        QVERIFY2(hidden.at >= 3700 && hidden.at < 4000 + 3000, qPrintable(QString::number(hidden.at)));
    }

    void installedAssistantIsStarted()
    {
        QTemporaryDir tmp;
        const QString marker = tmp.filePath(QStringLiteral("started"));
        const QString program = tmp.filePath(QStringLiteral("fake-claude"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(!writeEntry(QStringLiteral("claude-desktop.desktop"), program).isEmpty());

        AnnotateWindow window(makeShot(), nullptr, nullptr);
        window.show();
        agentButton(&window, QStringLiteral("Claude"))->click();
        QTRY_VERIFY(QFileInfo::exists(marker));
        QVERIFY(window.isVisible());
    }

    // A running assistant whose window the window manager lists is brought to
    // the front, and no second copy of it starts.
    void runningAssistantIsRaised()
    {
        QTemporaryDir tmp;
        const QString program = tmp.filePath(QStringLiteral("fake-codex"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        const QString entry = writeEntry(QStringLiteral("codex.desktop"), program);
        QVERIFY(!entry.isEmpty());
        QProcess running;
        running.start(program, {QStringLiteral("30")});
        QVERIFY(running.waitForStarted());

        xcb_connection_t* c = X11::connection();
        const xcb_window_t root = X11::rootWindow();
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 40, 40, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const uint32_t pid = uint32_t(running.processId());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, X11Atoms::atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, w);
        const xcb_atom_t clientList = X11Atoms::atom("_NET_CLIENT_LIST");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, clientList, XCB_ATOM_WINDOW, 32, 1, &w);
        X11::sync();

        LogCapture log;
        AnnotateWindow window(makeShot(), nullptr, nullptr);
        window.show();
        agentButton(&window, QStringLiteral("Codex"))->click();
        QTRY_COMPARE(X11Window::inputFocus(), w);
        QTRY_VERIFY(log.contains(QStringLiteral("openApplicationWithBundleIdentifier completion ok= true")));
        QTest::qWait(300);
        QCOMPARE(DesktopApps::runningInstances(entry).size(), 1);

        xcb_delete_property(c, root, clientList);
        xcb_destroy_window(c, w);
        X11::sync();
        running.kill();
        running.waitForFinished();
    }
};

QTEST_MAIN(TestAnnotateCopyX11)
#include "test_annotate_copy_x11.moc"
