// The reverb and the nine equaliser bands on the current stream, driven by the ten faders.
#include "platform/image_control.h"
#include "shell/frmMain.h"
#include "sound/uVSlider.h"

namespace {

// Rows 0 and 1 of EqBands below are zeros. Row 0 is unused and fader 1 drives the reverb, so the
// shown calls read bands only for faders 2 to 10, each 18 semitones wide.
struct Band {
    float centreHz;
    float bandwidthSemitones;
};

// Indexed by slider number; the labels under the faders round these.
const Band EqBands[11] = {
    {0, 0},     {0, 0},     {86, 18},   {162, 18},  {309, 18},   {586, 18},
    {1114, 18}, {2117, 18}, {4022, 18}, {7643, 18}, {14521, 18},
};

} // namespace

const char* const kInvalidFxChannelText = "UpdateFX called with invalid channel number";

void TMain::UpdateFX(int32_t Channel) {
    if (CurrentStream == 0)
        return;
    // Channel 0 builds the whole chain, but only while effects are on. It puts the reverb in
    // FxHandles[1], then one band for each fader from 2 to 10, and sets each from its fader at
    // once. Channels 1 to 10 only retune the effect already in that slot.
    if (Channel == 0) {
        if (!EffectsOn)
            return;
        FxHandles[1] = BASS_ChannelSetFX(CurrentStream, BASS_FX_REVERB, 1);
        UpdateReverb();
        for (int i = 2; i <= 10; ++i) {
            FxHandles[static_cast<size_t>(i)] = BASS_ChannelSetFX(CurrentStream, BASS_FX_PARAMEQ, 1);
            UpdateFreqEq(i);
        }
    } else if (Channel == 1) {
        UpdateReverb();
    } else if (Channel >= 2 && Channel <= 10) {
        UpdateFreqEq(Channel);
    } else {
        dialogs().ShowMessage(QString::fromLatin1(kInvalidFxChannelText));
    }
}

void TMain::UpdateReverb() {
    if (CurrentStream == 0 || !EffectsOn)
        return;
    const int32_t p = EqSliders[1]->GetPosition();
    const float u = static_cast<float>(100 - p) / 5.0f;
    // The cube makes the mix fall fastest near the bottom of the fader: 100 gives u 0 and mix 0,
    // 50 gives u 10 and mix -12, and 0 gives u 20 and mix -96.
    const float mix = -0.012f * u * u * u;
    ReverbParams = {0.0f, mix, 600.0f, 0.1f};
    BASS_FXSetParameters(FxHandles[1], &ReverbParams);
}

void TMain::UpdateFreqEq(int32_t Index) {
    if (CurrentStream == 0 || !EffectsOn)
        return;
    const int32_t p = EqSliders[static_cast<size_t>(Index)]->GetPosition();
    const Band& band = EqBands[Index];
    // Gain moves 0.2 per step around the centre: fader 50 gives 0, 100 gives +10 and 0 gives -10.
    EqParams = {band.centreHz, band.bandwidthSemitones, static_cast<float>((p - 50) * 0.2)};
    BASS_FXSetParameters(FxHandles[static_cast<size_t>(Index)], &EqParams);
}

void TMain::RemoveAllFX() {
    if (CurrentStream == 0)
        return;
    for (int i = 1; i <= 10; ++i) {
        BASS_ChannelRemoveFX(CurrentStream, FxHandles[static_cast<size_t>(i)]);
        FxHandles[static_cast<size_t>(i)] = 0;
    }
}

void TMain::UpdateEqPositon(int32_t Value, int32_t Index) {
    EqPositions[static_cast<size_t>(Index)] = Value;
    UpdateFX(Index);
}

void TMain::MoveEqSlider(int32_t Index, int32_t P) {
    TVertSlider& slider = *EqSliders[static_cast<size_t>(Index)];
    slider.SetPosition(P);
    // Reading the position back stores what the fader shows, so a P of 150 is stored as 100.
    UpdateEqPositon(slider.GetPosition(), Index);
}

void TMain::sbRampSetClick() {
    if (EffectsOn) {
        EffectsOn = false;
        DrawLamp(imgRampSet, GreenOff.get());
        RemoveAllFX();
    } else {
        // EffectsOn is set before UpdateFX(0) because that call builds nothing while EffectsOn is
        // false.
        EffectsOn = true;
        DrawLamp(imgRampSet, GreenOn.get());
        UpdateFX(0);
    }
}

void TMain::sbSetFlatClick() {
    // Only the nine bands go to 50, which is gain 0; the reverb fader keeps its place.
    for (int i = 2; i <= 10; ++i) {
        EqSliders[static_cast<size_t>(i)]->SetPosition(50);
        EqPositions[static_cast<size_t>(i)] = 50;
        UpdateFreqEq(i);
    }
}
