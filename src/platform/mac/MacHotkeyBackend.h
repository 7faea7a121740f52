#pragma once

#include "platform/mac/IHotkeyBackend.h"

#include <QObject>
#include <QString>

// The two capture hot keys as system-wide grabs on the X root window. A
// press reaches pathCaptureTriggered() or fullScreenCaptureTriggered() of
// the active backend (the one made last) through a queued call on the main
// thread, whichever application has the focus.
class MacHotkeyBackend : public QObject, public IHotkeyBackend {
    Q_OBJECT
public:
    explicit MacHotkeyBackend(QObject* parent = nullptr);
    ~MacHotkeyBackend() override;

    bool registerHotkeys(const QString& pathSpec, const QString& fullScreenSpec, QString* error) override;
    void unregisterAll();

signals:
    void pathCaptureTriggered();
    void fullScreenCaptureTriggered();

private:
    // Grab id of the key grabber; 0 when none.
    using HotkeyRef = int;

    static bool registerOne(const QString& spec, quint32 id, HotkeyRef* ref, QString* error);

    HotkeyRef pathRef = 0;
    HotkeyRef fullScreenRef = 0;
};
