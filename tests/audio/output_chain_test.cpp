// The effects run on the output, after the mix: a reverb's tail rings on when its track ends, into
// the next track whether that one follows gaplessly or is started after the end, and a Stop cuts it.
// On the virtual output, so the envelope is read from exactly what the device played.
#include "audio/bass.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;

constexpr int kRate = 44100;
constexpr int64_t kBurst = kRate / 10;     // noise at the start of the first track
constexpr int64_t kFirst = kRate * 3 / 10; // the first track: the burst, then silence
constexpr int64_t kWindow = 441;           // 10 ms
const BASS_REVERB_PARAMETERS kReverb{0.0f, 0.0f, 600.0f, 0.1f};

// RMS (dB re full scale) of the left side over [from, from + kWindow) of what the device played.
double windowDb(const std::vector<int16_t>& got, int64_t from) {
    double sum = 0.0;
    for (int64_t i = from; i < from + kWindow; ++i) {
        const double v = got[2 * static_cast<size_t>(i)];
        sum += v * v;
    }
    return 10.0 * std::log10(sum / kWindow / (32768.0 * 32768.0) + 1e-30);
}

class OutputChain : public at::OnVirtualEngine<> {
protected:
    void SetUp() override {
        StartEngine(kRate);
        std::vector<float> first(2 * static_cast<size_t>(kFirst), 0.0f);
        const std::vector<float> noise = fixtures::pinkNoise(kBurst);
        std::copy(noise.begin(), noise.end(), first.begin());
        ASSERT_TRUE(fixtures::writeWav(dir_.path("first.wav"), first, kRate, 2, fixtures::WavFormat::Pcm16));
        const std::vector<float> silence(2 * static_cast<size_t>(kRate), 0.0f);
        ASSERT_TRUE(
            fixtures::writeWav(dir_.path("second.wav"), silence, kRate, 2, fixtures::WavFormat::Pcm16));
    }

    HSTREAM open(const char* name) { return BASS_StreamCreateFile(false, dir_.path(name).c_str(), 0, 0, 0); }
    static HFX reverbOn(HSTREAM h) {
        const HFX fx = BASS_ChannelSetFX(h, BASS_FX_REVERB, 1);
        EXPECT_NE(fx, 0u);
        EXPECT_TRUE(BASS_FXSetParameters(fx, &kReverb));
        return fx;
    }
    // Plays until the stream stops reporting itself playing (its end heard), 10 ms at a time.
    static void playToTheEnd(HSTREAM h) {
        for (int i = 0; i < 1000 && BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; ++i)
            at::advanceMs(10);
    }

    fixtures::TempDir dir_;
};

// Once the tail has built up (it rises for about 100 ms after the burst), the envelope falls as a
// reverb's does, about 1 dB per 10 ms give or take 2: no step anywhere, the first track's end
// included, and still well above silence 250 ms after that end.
void expectSmoothTail(const std::vector<int16_t>& got) {
    const int64_t firstEnd = kFirst;
    ASSERT_GE(static_cast<int64_t>(got.size() / 2), firstEnd + kRate / 4 + kWindow);
    for (int64_t at = kBurst + kRate / 8; at + 2 * kWindow <= firstEnd + kRate / 4; at += kWindow) {
        const double step = windowDb(got, at + kWindow) - windowDb(got, at);
        EXPECT_GT(step, -6.0) << "the tail drops at " << at << " (the first track ends at " << firstEnd
                              << ")";
        EXPECT_LT(step, 3.0) << "the tail rises at " << at;
    }
    EXPECT_GT(windowDb(got, firstEnd + kRate / 4), -90.0) << "the tail rings on after the end";
}

TEST_F(OutputChain, TheReverbTailRingsOnAcrossAGaplessJoin) {
    const HSTREAM first = open("first.wav");
    const HSTREAM second = open("second.wav");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    reverbOn(first);
    ASSERT_TRUE(BASS_ChannelSetNext(first, second));
    at::captured().clear();
    ASSERT_TRUE(BASS_ChannelPlay(first, false));
    playToTheEnd(first);
    EXPECT_EQ(BASS_ChannelIsActive(second), BASS_ACTIVE_PLAYING) << "the second started at the join";
    // What the player does on the end: the first goes with its effects, the second gets its own.
    reverbOn(second);
    ASSERT_TRUE(BASS_StreamFree(first));
    ASSERT_TRUE(BASS_ChannelPlay(second, false));
    at::advanceMs(400);
    expectSmoothTail(at::captured());
}

TEST_F(OutputChain, TheReverbTailRingsOnIntoATrackStartedAfterTheEnd) {
    const HSTREAM first = open("first.wav");
    ASSERT_NE(first, 0u);
    const HFX fx = reverbOn(first);
    at::captured().clear();
    ASSERT_TRUE(BASS_ChannelPlay(first, false));
    playToTheEnd(first);
    // The player's order at an end: stop, effects off, free; the next stream, its effects, play.
    BASS_ChannelStop(first);
    BASS_ChannelRemoveFX(first, fx);
    ASSERT_TRUE(BASS_StreamFree(first));
    const HSTREAM second = open("second.wav");
    ASSERT_NE(second, 0u);
    reverbOn(second);
    ASSERT_TRUE(BASS_ChannelPlay(second, false));
    at::advanceMs(400);
    expectSmoothTail(at::captured());
}

TEST_F(OutputChain, WhatCutsTheTail) {
    struct Case {
        const char* name;
        bool stop;          // Stop while the tail rings, before the next track starts
        bool effectsOnNext; // the next track is given the reverb
    };
    for (const Case c : {Case{"stop, then a track with effects", true, true},
                         Case{"stop, then a track without", true, false},
                         Case{"the end, then a track without effects", false, false}}) {
        SCOPED_TRACE(c.name);
        const HSTREAM first = open("first.wav");
        ASSERT_NE(first, 0u);
        reverbOn(first);
        ASSERT_TRUE(BASS_ChannelPlay(first, false));
        at::advanceFrames(kBurst + kRate / 20); // into the tail, the track still playing
        if (!c.stop)
            playToTheEnd(first);
        BASS_ChannelStop(first);
        ASSERT_TRUE(BASS_StreamFree(first));
        const HSTREAM second = open("second.wav");
        ASSERT_NE(second, 0u);
        if (c.effectsOnNext)
            reverbOn(second);
        at::captured().clear();
        ASSERT_TRUE(BASS_ChannelPlay(second, false));
        at::advanceMs(100);
        const std::vector<int16_t>& got = at::captured();
        int peak = 0;
        for (const int16_t v : got)
            peak = std::max(peak, std::abs(int{v}));
        EXPECT_LE(peak, 2) << "the next track starts in silence: nothing of the tail before";
        ASSERT_TRUE(BASS_StreamFree(second));
    }
}

} // namespace
