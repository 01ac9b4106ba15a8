// The main window's two needle meters: the source switch and the meter half of the 10 ms tick.
#include "displays/uMeter.h"
#include "platform/image_control.h"
#include "shell/frmMain.h"

#include <cmath>

namespace {

int32_t RoundHalfEven(double v) {
    return static_cast<int32_t>(std::nearbyint(v));
}

} // namespace

void TMain::sbMeterClick() {
    MeterOnLine = !MeterOnLine;
    DrawLamp(imgOut, MeterOnLine ? GreenOff.get() : GreenOn.get());
    DrawLamp(imgLine, MeterOnLine ? GreenOn.get() : GreenOff.get());
}

void TMain::MeterTick() {
    if (!MeterLeft || !MeterRight)
        return;
    const uint32_t lv = BASS_ChannelGetLevel(CurrentStream);
    int32_t L = RoundHalfEven((lv & 0xFFFFu) / 655.35);
    int32_t R = RoundHalfEven((lv >> 16) / 655.35);
    if (!MeterOnLine) {
        // Integer product first, then the division, as Trunc of the exact quotient.
        L = L * LeftLevel * 5 / 100;
        R = R * RightLevel * 5 / 100;
    }
    if (!Paused && BASS_ChannelIsActive(CurrentStream) == 1) {
        constexpr float kGain = 1.34f;
        MeterLeft->SetLevel(RoundHalfEven(static_cast<float>(L) * kGain));
        MeterRight->SetLevel(RoundHalfEven(static_cast<float>(R) * kGain));
    } else {
        MeterLeft->SetLevel(0);
        MeterRight->SetLevel(0);
    }
}
