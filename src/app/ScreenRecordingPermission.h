#pragma once

// The platform checks the Screen Recording flow asks before a capture,
// behind an interface so tests can play every answer.
class IScreenRecordingPermission
{
public:
    virtual ~IScreenRecordingPermission() = default;

    // The cheap check; never prompts.
    virtual bool hasScreenRecording() = 0;
    // A real capture check, waiting a bounded time.
    virtual bool probeScreenRecording() = 0;
    // The system request; may prompt.
    virtual bool requestScreenRecording() = 0;
    virtual void openScreenRecordingSettings() = 0;
    // Starts a new instance and quits this one.
    virtual void relaunchApp() = 0;
};

// The platform's own answers (MacPermissions).
class ScreenRecordingPermission : public IScreenRecordingPermission
{
public:
    bool hasScreenRecording() override;
    bool probeScreenRecording() override;
    bool requestScreenRecording() override;
    void openScreenRecordingSettings() override;
    void relaunchApp() override;
};
