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
}

void TMain::UpdateTickRate() {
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
