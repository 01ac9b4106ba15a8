// Levels, spectrum and position describe the sound leaving the device now: on the virtual output with
// a reported latency, and for files the resampler converts to the device's rate.
#include "audio/bass.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace at = audio::testing;

constexpr int kDeviceRate = 44100;

class LatencyTest : public at::OnVirtualEngine<> {
protected:
    void init(double latencyMs) { StartEngine(kDeviceRate, latencyMs); }

    // Half a second of silence, then a second of a 1 kHz tone at half scale, at `rate`.
    HSTREAM openSilenceThenTone(int rate) {
        std::vector<float> data = fixtures::sine(1000.0, {0.5, 0.5}, rate, rate * 3 / 2);
        std::fill(data.begin(), data.begin() + rate, 0.0f); // rate / 2 stereo frames
        const std::string path = dir_.path("onset.wav");
        EXPECT_TRUE(fixtures::writeWav(path, data, rate, 2, fixtures::WavFormat::Float32));
        return BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    }

    // The device frame, counted from the start of playback, where the tone first shows.
    static int64_t onsetIn(const std::vector<int16_t>& captured) {
        for (size_t i = 0; i < captured.size() / 2; ++i)
            if (std::abs(captured[2 * i]) > 0.05 * 32768)
                return static_cast<int64_t>(i);
        return -1;
    }

    fixtures::TempDir dir_;
};

struct Case {
    int fileRate;
    double latencyMs;
};

class LatencyCases : public LatencyTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LatencyCases, LevelSpectrumAndPositionFollowTheSoundLeavingTheDevice) {
    const Case c = GetParam();
    init(c.latencyMs);
    const HSTREAM h = openSilenceThenTone(c.fileRate);
    ASSERT_NE(h, 0u);
    const int64_t latency = std::llround(c.latencyMs * kDeviceRate / 1000.0);
    const int64_t fiveMs = kDeviceRate / 200;

    // Where the tone is rendered into the device's buffer.
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::captured().clear();
    at::advanceMs(1000);
    const int64_t rendered = onsetIn(at::captured());
    ASSERT_GT(rendered, 0);

    // Played again from the start: the tone leaves the device `latency` frames after it was rendered.
    ASSERT_TRUE(BASS_ChannelPlay(h, true));
    at::advanceFrames(rendered + latency - 2 * fiveMs);
    const QWORD before = BASS_ChannelGetPosition(h, BASS_POS_BYTE);
    const uint32_t quietLevel = BASS_ChannelGetLevel(h);
    float quietSpectrum[512];
    ASSERT_NE(BASS_ChannelGetData(h, quietSpectrum, BASS_DATA_FFT1024), 0xFFFFFFFFu);
    at::advanceFrames(2 * fiveMs);
    const QWORD heard = BASS_ChannelGetPosition(h, BASS_POS_BYTE);
    at::advanceFrames(6 * fiveMs);
    const uint32_t loudLevel = BASS_ChannelGetLevel(h);
    float loudSpectrum[512];
    ASSERT_NE(BASS_ChannelGetData(h, loudSpectrum, BASS_DATA_FFT1024), 0xFFFFFFFFu);

    const double onsetFrame = c.fileRate / 2.0;
    const double tolerance = c.fileRate * 0.005;
    EXPECT_NEAR(static_cast<double>(heard / 4), onsetFrame, tolerance)
        << "the position when the tone is heard";
    EXPECT_NEAR(static_cast<double>(before / 4), onsetFrame - c.fileRate * 0.010, tolerance);
    EXPECT_LT(quietLevel & 0xFFFF, 0.05 * 32768) << "10 ms before the tone is heard, the level is quiet";
    EXPECT_NEAR(loudLevel & 0xFFFF, 0.5 * 32768, 0.02 * 32768) << "20 ms after, it reads the tone";
    const int bin = static_cast<int>(std::lround(1000.0 * 1024 / kDeviceRate));
    EXPECT_LT(quietSpectrum[bin], 0.02f);
    EXPECT_GT(loudSpectrum[bin], 0.1f);
}

INSTANTIATE_TEST_SUITE_P(RatesAndLatencies, LatencyCases,
                         ::testing::Values(Case{44100, 0}, Case{44100, 60}, Case{48000, 60}, Case{22050, 60},
                                           Case{48000, 0}, Case{22050, 0}, Case{11025, 120}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::to_string(param.param.fileRate) + "Hz_" +
                                    std::to_string(static_cast<int>(param.param.latencyMs)) + "ms";
                         });

} // namespace
