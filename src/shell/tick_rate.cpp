// How often the window wakes up. Every wake-up and every repaint costs the program and the X server
// far more than the drawing itself, so the window has one clock: it wakes no more often than the
// screen can show, runs the 10 ms, 50 ms and 1 s ticks that fell due, and repaints once with
// everything that changed. With nothing to show or publish it wakes once a second, for the clock;
// so it does unseen, unless the 50 ms tick has something to do (a stop, a new track, a command).
#include "displays/uMeter.h"
#include "platform/image_control.h"
#include "shell/frmMain.h"

#include <QScreen>
#include <QWindow>
#include <algorithm>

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

namespace {
// A timer interval that ends at or just after nextUs, and is never 0 (a zero timer spins).
int MsUntil(int64_t nextUs, int64_t nowUs) {
    return static_cast<int>(std::max<int64_t>(1, (nextUs - nowUs + 999) / 1000));
}
} // namespace

bool TMain::FiftyMsPending(int64_t nowUs) const {
    return nowUs < StirredUntilUs || StopRequested || (TrackStarted && !EnvelopeReady);
}

bool TMain::FiftyMsIdle(int64_t nowUs) {
    const uint32_t active = BASS_ChannelIsActive(CurrentStream);
    const bool still = active == BASS_ACTIVE_STOPPED || active == BASS_ACTIVE_PAUSED;
    return still && !SinglePlay && !FiftyMsPending(nowUs);
}

void TMain::Stir() {
    StirredUntilUs = FrameTimeUs() + kStirredUs;
    if (DisplaysResting || Unseen())
        UpdateTickRate(); // the next 50 ms tick, not the next second
}

void TMain::WakeDisplays() {
    if (!DisplaysResting)
        return;
    DisplaysResting = false;
    Frames.reset(FrameTimeUs()); // the rest owes no ticks
    UpdateTickRate();
    tmr10Millisec.start();
}

void TMain::Run50msTick() {
    tmr50millisecTimer();
    emit Ticked50ms();
}

bool TMain::Unseen() const {
    const QWindow* handle = windowHandle();
    return isMinimized() || (handle && !handle->isExposed());
}

void TMain::RunFrame() {
    const int64_t now = FrameTimeUs();
    // While sound plays and nobody sees the window, the display ticks are left owing: the first frame
    // seen again runs the last kMaxTicksPerWake of them, which fill the needles' and the bars'
    // averages with the sound then. Without sound they run, so the needles come to rest.
    if (!(Unseen() && BASS_ChannelIsActive(CurrentStream) == BASS_ACTIVE_PLAYING)) {
        // With nothing to follow more ticks change nothing: one stands for them all.
        const int ticks = Frames.due(now, NothingToFollow() ? 1 : kMaxTicksPerWake);
        for (int i = 0; i < ticks; ++i)
            tmr10MillisecTimer();
        TicksRun += ticks;
    }
    // Like timers of their own, the slower ticks skip what a stall missed rather than replay it.
    if (FiftyMsTicks.due(now, 1) > 0)
        Run50msTick();
    if (SecondTicks.due(now, 1) > 0)
        tmr1SecTimer();
    if (!StartupDone)
        return;
    imgWindow->present();
    MeterLeft->imgMeter->present();
    MeterRight->imgMeter->present();
    // Only the running clock rests: a test that drives the frames itself keeps its timer stopped.
    if (tmr10Millisec.isActive() && DisplaysIdle())
        DisplaysResting = true;
    UpdateTickRate();
}

void TMain::UpdateTickRate() {
    int interval;
    if (DisplaysResting) {
        // Also the safety net for whatever moves a display without waking it (a stalled stream going on).
        if (!DisplaysIdle()) {
            WakeDisplays();
            return;
        }
        const int64_t now = FrameTimeUs();
        interval = MsUntil(FiftyMsIdle(now) ? SecondTicks.nextUs() : FiftyMsTicks.nextUs(), now);
    } else {
        const QScreen* shownOn = screen();
        const double refresh = shownOn ? shownOn->refreshRate() : 0.0;
        // Without the analyser only the needles move, and they average 350 ms of sound: half the
        // screen's rate shows them as smoothly.
        interval = EnvelopeMode
                       ? std::max(FrameClock::intervalMs(refresh), FrameClock::intervalMs(kNeedlesOnlyHz))
                       : FrameClock::intervalMs(refresh);
        if (Unseen()) {
            // Nobody sees the countdown or the scrolling name: the clock's second will do for them.
            const int64_t now = FrameTimeUs();
            interval = MsUntil(FiftyMsPending(now) ? FiftyMsTicks.nextUs() : SecondTicks.nextUs(), now);
        } else if (NothingToFollow())
            interval = kSlowTickMs;
    }
    if (tmr10Millisec.interval() != interval || (DisplaysResting && tmr10Millisec.isActive()))
        tmr10Millisec.setInterval(interval); // restarts it if running; a stopped timer stays stopped
}
