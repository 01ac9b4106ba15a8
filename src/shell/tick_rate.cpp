// How often the 10 ms display work wakes up. Every wake-up costs the platform far more than the
// work itself, so the window only wakes 100 times a second while somebody can see it move.
#include "displays/uMeter.h"
#include "shell/frmMain.h"

#include <QWindow>

void TMain::UpdateTickRate() {
    const bool nothingToFollow = BASS_ChannelIsActive(CurrentStream) != BASS_ACTIVE_PLAYING && MeterLeft &&
                                 MeterRight && MeterLeft->AtRest() && MeterRight->AtRest();
    const QWindow* handle = windowHandle();
    const bool unseen = isMinimized() || (handle && !handle->isExposed());
    int interval = 10;
    TickSteps = 1;
    if (nothingToFollow) {
        interval = kSlowTickMs;
    } else if (unseen) {
        interval = kSlowTickMs;
        TickSteps = kSlowTickMs / 10;
    }
    if (tmr10Millisec.interval() != interval)
        tmr10Millisec.setInterval(interval); // restarts it if running; a stopped timer stays stopped
}
