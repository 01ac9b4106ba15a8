// Pause and stop are heard at once however much the device holds: what it holds is dropped, and the
// stream goes on later from the frame that was leaving the device, so nothing dropped goes unheard.
// On the virtual output with a device latency as large as the real device's.
#include "audio/bass.h"
#include "audio/decoder.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;

constexpr int kRate = 44100;
constexpr int64_t kLatency = 5120; // frames the device holds, as PortAudio is asked for

struct Case {
    const char* name;
    bool (*silence)(HSTREAM);
};

class Controls : public at::OnVirtualEngine<::testing::TestWithParam<Case>> {
protected:
    void SetUp() override { StartEngine(kRate, kLatency * 1000.0 / kRate); }

    HSTREAM openNoise() {
        const std::string path = dir_.path("noise.wav");
        source_ = at::ToPcm16(at::WriteNoise(path, 2 * kRate, kRate));
        return BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    }

    fixtures::TempDir dir_;
    std::vector<int16_t> source_;
};

TEST_P(Controls, SilenceAtOnceAndPlayGoesOnFromWhatWasHeard) {
    const HSTREAM h = openNoise();
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::captured().clear();
    const int64_t played = 22050;
    at::advanceFrames(played);
    ASSERT_TRUE(GetParam().silence(h));

    // Heard as the device plays it: a frame rendered now leaves kLatency frames later. The file up to
    // the frame leaving the device when the user acted, then silence.
    const int64_t heard = played - kLatency;
    const std::vector<int16_t>& got = at::captured();
    ASSERT_EQ(got.size(), static_cast<size_t>(2 * played));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2 * heard, source_.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 2 * heard, got.end(), [](int16_t x) { return x == 0; }))
        << "nothing the device held is heard after the user acted";
    EXPECT_TRUE(at::outputResting());
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), static_cast<QWORD>(heard) * 4);

    at::advanceMs(1000);
    at::captured().clear();
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::advanceFrames(played);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), source_.begin() + 2 * heard))
        << "Play goes on from the frame that was leaving the device";
}

INSTANTIATE_TEST_SUITE_P(Cases, Controls,
                         ::testing::Values(Case{"Pause", [](HSTREAM h) { return BASS_ChannelPause(h); }},
                                           Case{"Stop", [](HSTREAM h) { return BASS_ChannelStop(h); }}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

} // namespace
