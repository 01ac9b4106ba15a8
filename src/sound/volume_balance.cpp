// Volume and balance: two knobs dragged along their scales, combined into a left and a right level
// applied as the output device's own volume.
#include "platform/image_control.h"
#include "shell/frmMain.h"

#include <algorithm>
#include <cmath>

namespace {
// nearbyint follows the current rounding mode, which by default rounds to nearest with halves
// going to even: 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double x) {
    return static_cast<int>(std::nearbyint(x));
}
} // namespace

void TMain::LoadSliderBitmaps() {
    imgVolBkgnd->setArt(QStringLiteral("CONTROL"));
    imgBalBkgnd->setArt(QStringLiteral("BALANCE"));
    imgVolSlider->setArt(QStringLiteral("SLIDER"));
    imgBalSlider->setArt(QStringLiteral("SLIDER"));
}

void TMain::ConnectSliderKnobs() {
    SliderKnobs[1] = imgVolSlider;
    SliderKnobs[2] = imgBalSlider;
    for (int i = 1; i <= 2; ++i) {
        ImageControl* knob = SliderKnobs[static_cast<size_t>(i)];
        knob->raise();
        // Both knobs share SliderDragging and SliderGrabX; the index captured in the move handler
        // picks which value changes.
        connect(knob, &ImageControl::mouseDown, this, [this](Qt::MouseButton, int x, int) {
            SliderDragging = true;
            SliderGrabX = x;
        });
        connect(knob, &ImageControl::mouseMove, this, [this, i](int x, int) { MoveSlider(x, i); });
        connect(knob, &ImageControl::mouseUp, this,
                [this](Qt::MouseButton, int, int) { SliderDragging = false; });
    }
}

void TMain::InitSliderPositions() {
    // Both knobs travel 0 to 250 pixels. Volume 0..100 moves 2.5 pixels per step, and balance
    // -50..50 is shifted by 50 first, so a centred balance sits at 125.
    imgVolSlider->move(RoundHalfEven(Volume * 2.5), imgVolSlider->y());
    imgBalSlider->move(RoundHalfEven((Balance + 50) * 2.5), imgBalSlider->y());
    if (SaRange4k)
        DrawLamp(img4KHz, GreenOn.get());
    else if (SaRange20k)
        DrawLamp(img20KHz, GreenOn.get());
    else
        DrawLamp(imgEnv, GreenOn.get());
}

void TMain::SetVolume(int32_t V, int32_t B) {
    // Values out of range can only come from a damaged settings file; the levels stay in 0..100.
    V = std::clamp(V, 0, 100);
    B = std::clamp(B, -50, 50);
    LeftLevel = V;
    RightLevel = V;
    // The side away from the balance is scaled down: volume 80 with balance +25 gives left
    // round(25 * 80 / 50) = 40 and right 80.
    if (B < 0)
        RightLevel = RoundHalfEven((B + 50) * V / 50.0);
    else if (B > 0)
        LeftLevel = RoundHalfEven((50 - B) * V / 50.0);
    // 655.35 scales 100 to 65535, and the cast truncates, so level 40 becomes 26214.
    MCI_SetVolume(static_cast<int32_t>(LeftLevel * 655.35), static_cast<int32_t>(RightLevel * 655.35));
}

bool TMain::MCI_SetVolume(int32_t Left, int32_t Right) {
    // Left takes the low 16 bits and right the high 16.
    const uint32_t levels =
        (static_cast<uint32_t>(Left) & 0xFFFF) | ((static_cast<uint32_t>(Right) & 0xFFFF) << 16);
    // Without device volume support, nothing is set and false is returned.
    if ((BASS_OutputGetSupport() & BASS_OUTPUT_VOLUME) == 0)
        return false;
    return BASS_OutputSetVolume(levels);
}

void TMain::MoveSlider(int32_t X, int32_t Index) {
    if (!SliderDragging)
        return;
    ImageControl* knob = SliderKnobs[static_cast<size_t>(Index)];
    // The knob's new left is its old left plus the mouse's move since the grab, clamped to the
    // scale. A left of 125 reads 50, which balance turns into 0.
    const int L = std::clamp(X - SliderGrabX + knob->x(), 0, 250);
    knob->move(L, knob->y());
    int v = RoundHalfEven(L / 2.5);
    if (Index == 2) {
        v -= 50;
        Balance = v;
    } else {
        Volume = v;
    }
    SetVolume(Volume, Balance);
}

void TMain::VolumeUp() {
    if (Volume == 100)
        return;
    SetVolumeKnob(Volume + 1);
}

void TMain::VolumeDown() {
    if (Volume == 0)
        return;
    SetVolumeKnob(Volume - 1);
}

void TMain::SetVolumeKnob(int32_t V) {
    Volume = std::clamp(V, 0, 100);
    imgVolSlider->move(RoundHalfEven(Volume * 2.5), imgVolSlider->y());
    SetVolume(Volume, Balance);
}

void TMain::SetBalanceKnob(int32_t B) {
    Balance = std::clamp(B, -50, 50);
    imgBalSlider->move(RoundHalfEven((Balance + 50) * 2.5), imgBalSlider->y());
    SetVolume(Volume, Balance);
}
