#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT, delivered on the main thread as a Qt signal: the
// handler only writes one byte into a socket pair that the event loop reads.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the handlers could not be installed (logged).
    bool isInstalled() const { return notifier != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* notifier = nullptr;
};
