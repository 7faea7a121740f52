#pragma once

#include <QElapsedTimer>
#include <QObject>

// When the program's own windows and menus last left the screen, so a capture
// can wait until what lay beneath them has been painted again. On X11 without
// a compositor an unmapped window's pixels stay until the windows below
// repaint; read before that, the screen still shows the closed window.
class OwnWindowsOffScreen : public QObject
{
    Q_OBJECT

public:
    // How long the windows beneath get to repaint after one of ours left.
    static constexpr int kRepaintMs = 200;
    // How long the server gets to confirm the unmap (a stalled one does not).
    static constexpr int kUnmapWaitMs = 100;

    // Watches every top-level window of the application.
    explicit OwnWindowsOffScreen(QObject* parent = nullptr);
    ~OwnWindowsOffScreen() override;

    // Returns at once when none of our windows left the screen in the last
    // kRepaintMs; otherwise waits, handling events, until the server has
    // unmapped it and the rest of the repaint moment has passed. At most
    // kUnmapWaitMs + kRepaintMs.
    void waitUntilGone();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QElapsedTimer clock;
    qint64 lastHiddenMs = -1;
};
