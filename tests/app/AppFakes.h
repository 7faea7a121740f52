#pragma once

#include "app/MessageBoxes.h"
#include "app/ScreenRecordingPermission.h"
#include "capture/ICaptureBackend.h"
#include "cloud/MemoryStore.h"
#include "platform/linux/ActivationPolicy.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QStringList>

#include <functional>

// A capture backend that hands out images painted in code, or errors.
class FakeCapture : public ICaptureBackend
{
public:
    QImage captureRegion(const QRect& rect, QString* error) override
    {
        calls.append(rect);
        if (during)
            during(rect);
        QString code = defaultError;
        for (const auto& e : errors) {
            if (e.first == rect)
                code = e.second;
        }
        if (!code.isNull()) {
            if (error)
                *error = code;
            return QImage();
        }
        QImage image(rect.size(), QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    }

    QList<QRect> calls;
    QList<QPair<QRect, QString>> errors; // a rect that fails with this code
    QString defaultError;                // null: succeed
    QColor colour = Qt::darkCyan;
    std::function<void(const QRect&)> during; // runs inside the blocking call
};

// Scripted answers of the Screen Recording checks, with a count of each.
class FakePermission : public IScreenRecordingPermission
{
public:
    bool hasScreenRecording() override { ++preflights; return afterRequest && requests ? true : preflight; }
    bool probeScreenRecording() override { ++probes; return probe; }
    bool requestScreenRecording() override { ++requests; return afterRequest; }
    void openScreenRecordingSettings() override { ++settingsOpened; }
    void relaunchApp() override { ++relaunches; }

    bool preflight = true;
    bool probe = false;
    bool afterRequest = false; // the request switches the permission on
    int preflights = 0, probes = 0, requests = 0, settingsOpened = 0, relaunches = 0;
};

// Records each box and answers it; a hook runs while a box "is open".
class FakeBoxes : public IMessageBoxes
{
public:
    void warning(const QString& text) override
    {
        warnings.append(text);
        if (whileOpen)
            whileOpen();
    }
    void information(const QString& text) override { informations.append(text); }
    bool confirmQuit(bool* deleteCloudData) override
    {
        ++quitConfirmations;
        if (deleteCloudData)
            *deleteCloudData = tickDelete;
        return answerYes;
    }
    HelpChoice screenRecordingHelp(const QString& appPath) override
    {
        helpPaths.append(appPath);
        if (whileOpen)
            whileOpen();
        return help;
    }

    QStringList warnings, informations, helpPaths;
    int quitConfirmations = 0;
    bool answerYes = false;
    bool tickDelete = false;
    HelpChoice help = HelpChoice::Cancel;
    std::function<void()> whileOpen;
};

// Keeps the activation policy in memory and records every switch.
class FakePolicy : public IActivationPolicy
{
public:
    int policy() const override { return current; }
    bool setPolicy(int p) override
    {
        current = p;
        history.append(p);
        return true;
    }
    void hideApplication() override {}

    int current = 1;
    QList<int> history;
};

