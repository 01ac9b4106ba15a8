// What leaves the engine after the mix: peaks held off the rails, the gain's glide, the dither of
// sources finer than the 16-bit device.
#include "audio/bass.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;
using fixtures::WavFormat;

constexpr int kRate = 44100;

std::vector<float> sine(double hz, double amplitude, int frames) {
    // Interleaved stereo with the same sample on both sides.
    std::vector<float> s(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / kRate));
    return s;
}

// The amplitude of `hz` on the left side, in dBFS.
double toneDb(const int16_t* pcm, size_t frames, double hz) {
    double re = 0, im = 0;
    // Correlates the left side with a cosine and a sine at hz, which works as one DFT bin. Twice
    // the magnitude divided by the frame count is the amplitude, so a 0.5 sine reads about -6 dB.
    // The 1e-30 keeps silence away from log10(0).
    for (size_t i = 0; i < frames; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
        re += pcm[2 * i] / 32768.0 * std::cos(w);
        im += pcm[2 * i] / 32768.0 * std::sin(w);
    }
    return 20.0 * std::log10(2.0 * std::hypot(re, im) / static_cast<double>(frames) + 1e-30);
}

class AfterMix : public at::OnVirtualEngine<> {
protected:
    void SetUp() override { StartEngine(kRate); }

    HSTREAM playFile(const std::string& name, const std::vector<float>& samples, WavFormat format) {
        const std::string path = tmp_.path(name);
        EXPECT_TRUE(fixtures::writeWav(path, samples, kRate, 2, format));
        const HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
        EXPECT_NE(h, 0u);
        // The capture is cleared here, so captured() holds only what plays after this point.
        at::captured().clear();
        return h;
    }

    fixtures::TempDir tmp_;
};

TEST_F(AfterMix, ATwentyFourBitToneBelowTheLastBitIsHeardAtItsLevel) {
    // A 16-bit step is 1/32768, about -90.3 dBFS. So -90 dB is about one step and -100 dB a third
    // of one, and each must still read within 1 dB of its level.
    for (double db : {-100.0, -90.0}) {
        SCOPED_TRACE(db);
        const HSTREAM h =
            playFile("quiet.wav", sine(1000.0, std::pow(10.0, db / 20.0), 2 * kRate), WavFormat::Pcm24);
        ASSERT_TRUE(BASS_ChannelPlay(h, false));
        at::advanceFrames(2 * kRate);
        const std::vector<int16_t>& got = at::captured();
        // Two seconds of stereo is 4 * kRate samples.
        ASSERT_GE(got.size(), static_cast<size_t>(4 * kRate));
        EXPECT_NEAR(toneDb(got.data(), 2 * kRate, 1000.0), db, 1.0);
        BASS_StreamFree(h);
    }
}

TEST_F(AfterMix, BoostedBandsPutNoSampleOnTheRails) {
    const std::vector<float> tone = sine(1000.0, 1.0, kRate);
    const HSTREAM h = playFile("loud.wav", tone, WavFormat::Float32);
    for (float hz : {700.0f, 1000.0f, 1400.0f}) {
        const HFX fx = BASS_ChannelSetFX(h, 7, 1);
        ASSERT_NE(fx, 0u);
        // Each band raises 12 semitones around its centre by 10 dB, which pushes the full-scale
        // tone far past full scale.
        const BASS_PARAMEQ_PARAMETERS band{hz, 12.0f, 10.0f};
        ASSERT_TRUE(BASS_FXSetParameters(fx, &band));
    }
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::advanceFrames(kRate);
    const std::vector<int16_t>& got = at::captured();
    ASSERT_GE(got.size(), static_cast<size_t>(2 * kRate));
    const auto rails =
        std::count_if(got.begin(), got.end(), [](int16_t v) { return v == 32767 || v == -32768; });
    EXPECT_EQ(rails, 0);
    // Held under full scale, not squeezed to nothing.
    const auto peak = *std::max_element(got.begin(), got.end());
    EXPECT_GT(peak, 30000);
    BASS_StreamFree(h);
}

TEST_F(AfterMix, AVolumeChangeGlidesToItsExactGain) {
    const HSTREAM h =
        playFile("half.wav", std::vector<float>(static_cast<size_t>(4 * kRate), 0.5f), WavFormat::Pcm16);
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::advanceFrames(kRate / 10);
    // Frames captured before the volume change; frame number `change` is the first that may show
    // it.
    const size_t change = at::captured().size() / 2;
    // Volume 80, balance +25: left 40, right 80 (Trunc(level * 655.35) each).
    const uint32_t left = 26214, right = 52428;
    ASSERT_TRUE(BASS_OutputSetVolume(left | (right << 16)));
    at::advanceFrames(kRate / 10);
    const std::vector<int16_t>& got = at::captured();
    // A sample of 0.5 at full volume is 16384.
    ASSERT_EQ(got[2 * (change - 1)], 16384) << "full volume before";
    auto expect = [](uint32_t word) {
        // The settled sample on the left is 26214/65535 = 0.4, which gives 6553.6 and so 6554; the
        // right is 0.8, which gives 13107.
        return static_cast<int16_t>(std::lrint(0.5f * (word / 65535.0f) * 32768.0f));
    };
    int glide = 0;
    // Counts frames until both sides reach their targets, and the left side must never rise on the
    // way.
    for (size_t i = change; i < got.size() / 2; ++i) {
        if (got[2 * i] == expect(left) && got[2 * i + 1] == expect(right))
            break;
        ++glide;
        ASSERT_LE(got[2 * i], got[2 * (i - 1)]) << "frame " << i;
    }
    // The glide must take 1 to 10 ms, which is 44 to 441 frames.
    EXPECT_GE(glide, kRate / 1000) << "a step, not a glide";
    EXPECT_LE(glide, kRate / 100);
    // After the glide, every frame must hold the exact gain.
    for (size_t i = change + static_cast<size_t>(glide); i < got.size() / 2; ++i) {
        ASSERT_EQ(got[2 * i], expect(left)) << "frame " << i;
        ASSERT_EQ(got[2 * i + 1], expect(right)) << "frame " << i;
    }
    BASS_StreamFree(h);
}

} // namespace
