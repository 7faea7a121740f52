/*
 * Forwards each check, request and action of the permission interface unchanged to the matching
 * MacPermissions function and returns its answer as is.
 */
#include "app/ScreenRecordingPermission.h"

#include "platform/mac/MacPermissions.h"

bool ScreenRecordingPermission::hasScreenRecording()
{
    return MacPermissions::hasScreenRecording();
}

bool ScreenRecordingPermission::probeScreenRecording()
{
    return MacPermissions::probeScreenRecording();
}

bool ScreenRecordingPermission::requestScreenRecording()
{
    // The request's own result is passed through, although ensureScreenRecording checks again
    // rather than relying on it.
    return MacPermissions::requestScreenRecording();
}

void ScreenRecordingPermission::openScreenRecordingSettings()
{
    MacPermissions::openScreenRecordingSettings();
}

void ScreenRecordingPermission::relaunchApp()
{
    MacPermissions::relaunchApp();
}
