// An under-run inserts silence and never loses a frame of the file: a device that runs dry drops the
// buffer that came too late, and the same frames go out again before any new ones. On the virtual
// output, whose runDry() seam makes a call late.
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

int64_t framesOf(double ms) {
    return std::llround(ms * kRate / 1000.0);
}

struct Case {
    const char* name;
    double latencyMs;
    double playMs;                // played before the first under-run
    std::vector<double> silentMs; // under-runs one after another, no call in time between them
};

class Underrun : public at::OnVirtualEngine<::testing::TestWithParam<Case>> {
protected:
    void SetUp() override { StartEngine(kRate, GetParam().latencyMs); }

    // Two seconds of pink noise.
    HSTREAM openNoise() {
        const std::string path = dir_.path("noise.wav");
        source_ = at::ToPcm16(at::WriteNoise(path, 2 * kRate, kRate));
        return BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    }

    fixtures::TempDir dir_;
    std::vector<int16_t> source_;
};

TEST_P(Underrun, InsertsSilenceAndLosesNoFrame) {
    const Case& c = GetParam();
    const HSTREAM h = openNoise();
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::captured().clear();
    at::advanceMs(c.playMs);
    const int64_t before = framesOf(c.playMs);
    int64_t silent = 0;
    for (double ms : c.silentMs) {
        at::runDry(ms);
        silent += framesOf(ms);
    }
    const int64_t after = framesOf(300);
    at::advanceFrames(after);

    // What the device played: the file up to the under-run, silence, then the file on from the very
    // next frame.
    std::vector<int16_t> expected(source_.begin(), source_.begin() + 2 * before);
    expected.resize(expected.size() + static_cast<size_t>(2 * silent), 0);
    expected.insert(expected.end(), source_.begin() + 2 * before, source_.begin() + 2 * (before + after));
    const std::vector<int16_t>& got = at::captured();
    ASSERT_EQ(got.size(), expected.size());
    const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == got.end())
        << "the device's output leaves the file at frame " << (mismatch.first - got.begin()) / 2 << " of "
        << got.size() / 2;

    // The position shown is the frame leaving the device: nothing the device dropped counts as heard.
    const int64_t heard = before + after - framesOf(c.latencyMs);
    EXPECT_EQ(static_cast<int64_t>(BASS_ChannelGetPosition(h, BASS_POS_BYTE) / 4), heard);
}

INSTANTIATE_TEST_SUITE_P(Cases, Underrun,
                         ::testing::Values(Case{"OneShortUnderrun", 0, 200, {30}},
                                           Case{"OneLongUnderrun", 0, 200, {400}},
                                           Case{"UnderrunWithQueuedFrames", 60, 500, {100}},
                                           Case{"TwoUnderrunsInARow", 60, 250, {80, 70}},
                                           Case{"ThreeUnderrunsInARow", 0, 100, {15, 15, 15}}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

} // namespace
