// The end of a stream as the listener meets it: its sync comes, and it stops reporting itself
// playing, only once the device has played its last frame; and a stream queued behind it starts with
// the next frame and belongs to it until then. On the virtual output with a device latency.
#include "audio/bass.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace at = audio::testing;

constexpr int kRate = 44100;
constexpr int64_t kLatency = 4096; // frames the device holds
constexpr int64_t kFrames = 20000; // frames in each file: its end falls inside a device call

class EndHeard : public at::OnVirtualEngine<> {
protected:
    void SetUp() override { StartEngine(kRate, kLatency * 1000.0 / kRate); }

    HSTREAM open(const std::string& name) {
        const std::string path = dir_.path(name);
        EXPECT_TRUE(fixtures::writeWav(path, fixtures::sine(330.0, 0.5, kRate, 2, kFrames), kRate, 2,
                                       fixtures::WavFormat::Pcm16));
        return BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    }

    static void count(HSYNC, HCHANNEL, uint32_t, void* user) {
        static_cast<std::atomic<int>*>(user)->fetch_add(1);
    }

    fixtures::TempDir dir_;
};

TEST_F(EndHeard, TheEndSyncComesWhenTheDevicePlaysTheLastFrame) {
    const HSTREAM h = open("a.wav");
    std::atomic<int> ends{0};
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndHeard::count, &ends), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    // Rendered to the end and beyond, but the last frame is still inside the device.
    at::advanceFrames(kFrames + kLatency - 2 * 441);
    at::waitForSyncs();
    EXPECT_EQ(ends.load(), 0) << "no end while the end is still on its way out";
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    EXPECT_GT(BASS_ChannelGetLevel(h) & 0xFFFF, 0u) << "the meters still read the end of the track";
    at::advanceFrames(3 * 441);
    at::waitForSyncs();
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
}

TEST_F(EndHeard, AQueuedStreamBelongsToTheTrackUntilItStarts) {
    struct Case {
        const char* name;
        int64_t playFrames; // before the track is freed
        bool survives;
    };
    for (const Case c : {Case{"freed before its end", kFrames / 2, false},
                         Case{"freed after its end", kFrames + kLatency + 2000, true}}) {
        const HSTREAM first = open("first.wav");
        const HSTREAM next = open("next.wav");
        ASSERT_TRUE(BASS_ChannelSetNext(first, next)) << c.name;
        EXPECT_FALSE(BASS_ChannelSetNext(next, next)) << c.name;
        ASSERT_TRUE(BASS_ChannelPlay(first, false));
        at::advanceFrames(c.playFrames);
        ASSERT_TRUE(BASS_StreamFree(first));
        BASS_CHANNELINFO info{};
        EXPECT_EQ(BASS_ChannelGetInfo(next, &info), c.survives) << c.name;
        EXPECT_EQ(BASS_ChannelIsActive(next), c.survives ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED)
            << c.name;
        BASS_StreamFree(next);
    }
}

} // namespace
