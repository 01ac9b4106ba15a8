// After a seek, wherever it comes (while paused, while stopped, twice in a row, twice within 30 ms
// while playing), the device plays the target's frames without a gap: what was read ahead for the
// old place goes at once, and the new place has the whole read-ahead. On the virtual output.
#include "audio/bass.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;

constexpr int kRate = 44100;
constexpr int64_t kFileFrames = kRate * 4;
constexpr int64_t kChecked = kRate / 2; // frames compared after the seek
constexpr int64_t kKey = 64;            // frames that find where the target starts in what was played

struct SeekCase {
    const char* name;
    double latencyMs;
    bool paused; // the target plays from the first frame after Play
    // What the user does after 200 ms of playing; gives the source frame that must follow.
    std::function<int64_t(HSTREAM)> act;
};

bool seekTo(HSTREAM h, int64_t frame) {
    return BASS_ChannelSetPosition(h, static_cast<QWORD>(frame) * 4, BASS_POS_BYTE);
}

const SeekCase kCases[] = {
    {"SeekWhilePaused", 93, true,
     [](HSTREAM h) {
         EXPECT_TRUE(BASS_ChannelPause(h));
         EXPECT_TRUE(seekTo(h, kRate * 2));
         return int64_t{kRate * 2};
     }},
    {"TwoSeeksWhilePaused", 93, true,
     [](HSTREAM h) {
         EXPECT_TRUE(BASS_ChannelPause(h));
         EXPECT_TRUE(seekTo(h, kRate * 2));
         at::advanceMs(50); // the device rests meanwhile
         EXPECT_TRUE(seekTo(h, kRate));
         return int64_t{kRate};
     }},
    {"ManySeeksWhilePaused", 93, true,
     [](HSTREAM h) {
         EXPECT_TRUE(BASS_ChannelPause(h));
         for (int i = 1; i <= 6; ++i)
             EXPECT_TRUE(seekTo(h, kRate * i / 2));
         return int64_t{kRate * 3};
     }},
    {"StopThenPlay", 93, true,
     [](HSTREAM h) {
         EXPECT_TRUE(BASS_ChannelStop(h));
         return static_cast<int64_t>(BASS_ChannelGetPosition(h, BASS_POS_BYTE) / 4);
     }},
    {"SeekWhileStopped", 93, true,
     [](HSTREAM h) {
         EXPECT_TRUE(BASS_ChannelStop(h));
         EXPECT_TRUE(seekTo(h, kRate * 3));
         EXPECT_TRUE(seekTo(h, kRate / 2));
         return int64_t{kRate / 2};
     }},
    {"TwoSeeks10msApartWhilePlaying", 93, false,
     [](HSTREAM h) {
         EXPECT_TRUE(seekTo(h, kRate * 2));
         at::advanceMs(10);
         EXPECT_TRUE(seekTo(h, kRate));
         return int64_t{kRate};
     }},
    {"TwoSeeks20msApartWhilePlayingNoLatency", 0, false,
     [](HSTREAM h) {
         EXPECT_TRUE(seekTo(h, kRate * 3));
         at::advanceMs(20);
         EXPECT_TRUE(seekTo(h, kRate / 3));
         return int64_t{kRate / 3};
     }},
};

class SeekGap : public at::OnVirtualEngine<::testing::TestWithParam<SeekCase>> {
protected:
    void SetUp() override {
        StartEngine(kRate, GetParam().latencyMs);
        BASS_SetConfig(BASS_CONFIG_BUFFER, 1000); // as the player sets it
        source_ = at::ToPcm16(at::WriteNoise(dir_.path("noise.wav"), kFileFrames, kRate));
        ASSERT_EQ(source_.size(), static_cast<size_t>(kFileFrames) * 2);
    }

    fixtures::TempDir dir_;
    std::vector<int16_t> source_;
};

TEST_P(SeekGap, TheTargetPlaysWithoutAGap) {
    const SeekCase& c = GetParam();
    const HSTREAM h = BASS_StreamCreateFile(false, dir_.path("noise.wav").c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::advanceMs(200);
    const int64_t target = c.act(h);
    at::advanceMs(30);
    const size_t from = at::captured().size();
    if (c.paused) {
        ASSERT_TRUE(BASS_ChannelPlay(h, false));
    }
    at::advanceFrames(kChecked + kRate / 5);

    const std::vector<int16_t>& got = at::captured();
    const auto key = source_.begin() + 2 * target;
    size_t start = from;
    if (!c.paused) {
        // Where the target begins: a change is heard within the device's buffer, not at once.
        const auto found =
            std::search(got.begin() + 2 * static_cast<ptrdiff_t>(kRate / 10), got.end(), key, key + 2 * kKey);
        ASSERT_NE(found, got.end()) << "the target's first frames were never played";
        start = static_cast<size_t>(found - got.begin());
    }
    ASSERT_GE(got.size(), start + 2 * kChecked);
    int64_t same = 0;
    while (same < kChecked && got[start + 2 * same] == key[2 * same] &&
           got[start + 2 * same + 1] == key[2 * same + 1])
        ++same;
    EXPECT_EQ(same, kChecked) << "after " << same << " frames of the target, "
                              << (got[start + 2 * same] == 0 ? "silence" : "other frames");
}

INSTANTIATE_TEST_SUITE_P(Cases, SeekGap, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SeekCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
