// How often the display work wakes up. Every wake-up and every repaint costs the program and the X
// server far more than the drawing itself, so the window wakes no more often than the screen can
// show, runs the 10 ms ticks that fell due, and repaints once with everything that changed.
#include "displays/uMeter.h"
#include "platform/image_control.h"
#include "shell/frmMain.h"

#include <QScreen>
#include <QWindow>

bool TMain::NothingToFollow() {
    return BASS_ChannelIsActive(CurrentStream) != BASS_ACTIVE_PLAYING && MeterLeft && MeterRight &&
           MeterLeft->AtRest() && MeterRight->AtRest();
}

bool TMain::DisplaysIdle() {
    if (!NothingToFollow())
        return false;
    for (const ImageControl* display : {imgWindow, MeterLeft->imgMeter, MeterRight->imgMeter}) {
        if (display->unshownWhileSeen())
            return false;
    }
    return true;
}

void TMain::WakeDisplays() {
    if (!DisplaysResting)
        return;
    DisplaysResting = false;
    UpdateTickRate();
    Frames.reset(FrameTimeUs()); // the rest owes no ticks
    tmr10Millisec.start();
}

void TMain::RunFrame() {
    // With nothing to follow more ticks change nothing: one stands for them all.
    const int ticks = Frames.due(FrameTimeUs(), NothingToFollow() ? 1 : kMaxTicksPerWake);
    for (int i = 0; i < ticks; ++i)
        tmr10MillisecTimer();
    TicksRun += ticks;
    if (!StartupDone)
        return;
    imgWindow->present();
    MeterLeft->imgMeter->present();
    MeterRight->imgMeter->present();
    // Only the running timer rests: a test that drives the frames itself keeps its timer stopped.
    if (tmr10Millisec.isActive() && DisplaysIdle()) {
        tmr10Millisec.stop();
        DisplaysResting = true;
    }
}

void TMain::UpdateTickRate() {
    // Also the safety net for whatever moves a display without waking it (a stalled stream going on).
    if (DisplaysResting) {
        if (!DisplaysIdle())
            WakeDisplays();
        return;
    }
    const bool nothingToFollow = NothingToFollow();
    const QWindow* handle = windowHandle();
    const bool unseen = isMinimized() || (handle && !handle->isExposed());
    const QScreen* shownOn = screen();
    int interval = FrameClock::intervalMs(shownOn ? shownOn->refreshRate() : 0.0);
    if (nothingToFollow || unseen)
        interval = kSlowTickMs;
    if (tmr10Millisec.interval() != interval)
        tmr10Millisec.setInterval(interval); // restarts it if running; a stopped timer stays stopped
}
