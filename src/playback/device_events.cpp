// What the window shows and does while the sound output is away. The layer's notification thread
// only posts its device events; here, on the UI thread, an event for a stream that is no longer
// current is dropped. A lost device shows the player paused; a device back within kDeviceGraceMs
// plays on from the frame last heard, unless the user paused or stopped meanwhile; after that, one
// message says what happened, and Play tries again.
#include "platform/image_control.h"
#include "shell/frmMain.h"

#include <QMetaObject>

QString DeviceLostText(const QString& reason) {
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(": ") + reason;
    return QStringLiteral("The sound output was lost") + why +
           QStringLiteral(".\nCheck that a sound device is connected and that the sound server "
                          "(PipeWire or PulseAudio) is running, then press Play.");
}

void TMain::BASS_DeviceCallback(HSYNC, HCHANNEL channel, uint32_t what, void* user) {
    auto* self = static_cast<TMain*>(user);
    QMetaObject::invokeMethod(
        self, [self, channel, what] { self->DeviceEvent(channel, what); }, Qt::QueuedConnection);
}

void TMain::DeviceEvent(HCHANNEL channel, uint32_t what) {
    if (channel == 0 || channel != CurrentStream)
        return; // a stream released since the event was posted
    if (what == BASS_DEVICE_LOST) {
        HoldForDevice();
        return;
    }
    if (!DeviceHeld)
        return;
    DeviceHeld = false;
    tmrDeviceLost.stop();
    if (Paused)
        ResumeAfterDevice();
}

void TMain::HoldForDevice() {
    Stir();
    if (!Paused) {
        Paused = true;
        DrawLamp(imgPlay, GreenOff.get());
        tmrPauseDisplay.start();
        DeviceHeld = true;
    }
    if (DeviceHeld && !tmrDeviceLost.isActive())
        tmrDeviceLost.start();
}

void TMain::PlayRefused() {
    if (*BASS_DeviceFailure() != '\0')
        HoldForDevice();
}

bool TMain::PlayCurrent() {
    if (!BASS_ChannelPlay(CurrentStream, false)) {
        PlayRefused();
        return false;
    }
    WakeDisplays();
    return true;
}

void TMain::ResumeAfterDevice() {
    Paused = false;
    tmrPauseDisplay.stop();
    DrawLamp(imgPlay, GreenOn.get());
    PlayCurrent();
}

void TMain::KeepPaused() {
    DeviceHeld = false;
    tmrDeviceLost.stop();
}

void TMain::tmrDeviceLostTimer() {
    if (!DeviceHeld)
        return;
    DeviceHeld = false;
    const QString reason = QString::fromLocal8Bit(BASS_DeviceFailure());
    if (reason.isEmpty()) {
        // Back, and its word went to a stream released since: play on all the same.
        if (Paused && CurrentStream != 0)
            ResumeAfterDevice();
        return;
    }
    // Nobody to answer a box while the window closes; one box at a time.
    if (unattended_ || closing_ || deviceMessageShown_)
        return;
    deviceMessageShown_ = true;
    dialogs().ShowMessage(DeviceLostText(reason));
    deviceMessageShown_ = false;
}
