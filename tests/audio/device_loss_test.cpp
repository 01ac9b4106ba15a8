// A device that goes away while a stream plays, on the virtual output's fault seam: the layer says
// so through the stream's device sync, holds the stream paused at the frame last heard, opens a device
// again with growing pauses, says when it is back, and Play goes on from that frame: nothing skipped,
// nothing heard twice beyond what the device held and never played. And a pause at any moment around
// a track's end stops whatever is heard.
#include "audio/bass.h"
#include "audio/test_hooks.h"
#include "virtual_engine.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;

constexpr int kRate = 44100;
constexpr int64_t kPeriod = 441;
constexpr int64_t kLatency = 2205; // frames the device holds: 50 ms
constexpr int64_t kFrames = 6 * kRate;

struct Events {
    std::mutex mutex;
    std::vector<uint32_t> data; // BASS_DEVICE_LOST / BACK, in order

    static void record(HSYNC, HCHANNEL, uint32_t d, void* user) {
        auto* self = static_cast<Events*>(user);
        std::lock_guard lock(self->mutex);
        self->data.push_back(d);
    }
    std::vector<uint32_t> seen() {
        at::waitForSyncs();
        std::lock_guard lock(mutex);
        return data;
    }
};

class DeviceLoss : public at::OnVirtualEngine<> {
protected:
    void SetUp() override {
        StartEngine(kRate, kLatency * 1000.0 / kRate);
        events_.data.clear();
        noise_ = at::ToPcm16(at::WriteNoise(dir_.path("noise.wav"), kFrames, kRate));
        stream_ = BASS_StreamCreateFile(false, dir_.path("noise.wav").c_str(), 0, 0, 0);
        ASSERT_NE(stream_, 0u);
        ASSERT_NE(BASS_ChannelSetSync(stream_, BASS_SYNC_DEVICE, 0, &Events::record, &events_), 0u);
    }

    int64_t positionFrames() {
        return static_cast<int64_t>(BASS_ChannelGetPosition(stream_, BASS_POS_BYTE)) / 4;
    }
    int64_t capturedFrames() { return static_cast<int64_t>(at::captured().size()) / 2; }

    // The captured frames from `at` on are the file's from `fileFrame` on, for `count` frames.
    ::testing::AssertionResult soundsFrom(int64_t at, int64_t fileFrame, int64_t count) {
        const auto& got = at::captured();
        if (static_cast<int64_t>(got.size()) < 2 * (at + count))
            return ::testing::AssertionFailure() << "only " << got.size() / 2 << " frames captured";
        for (int64_t i = 0; i < 2 * count; ++i) {
            if (got[static_cast<size_t>(2 * at + i)] != noise_[static_cast<size_t>(2 * fileFrame + i)])
                return ::testing::AssertionFailure()
                       << "frame " << at + i / 2 << " is not the file's frame " << fileFrame + i / 2;
        }
        return ::testing::AssertionSuccess();
    }
    bool silentFrom(int64_t at) {
        const auto& got = at::captured();
        return std::all_of(got.begin() + 2 * at, got.end(), [](int16_t s) { return s == 0; });
    }

    fixtures::TempDir dir_;
    std::vector<int16_t> noise_;
    HSTREAM stream_ = 0;
    Events events_;
};

TEST_F(DeviceLoss, PausedAtTheFrameHeardAndPlaysOnFromItOnceBack) {
    struct Case {
        const char* name;
        double lostAfterMs;
        double backAfterMs;
        double waitMs;   // after the loss, before Play
        bool backByThen; // the device is open again when the wait is over
    };
    for (const Case c :
         {Case{"back at once", 500, 0, 100, true}, Case{"back after 300 ms", 700, 300, 1000, true},
          Case{"back after 2 s", 400, 2000, 3500, true}, Case{"never back", 600, -1, 6000, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        at::loseDeviceAfter(c.lostAfterMs, c.backAfterMs, "No such device");
        ASSERT_TRUE(BASS_ChannelPlay(stream_, false));
        at::advanceMs(c.lostAfterMs + 20);
        const int64_t lostAt = static_cast<int64_t>(std::llround(c.lostAfterMs * kRate / 1000.0));
        const int64_t heard = lostAt - kLatency; // what the device held went with it
        EXPECT_EQ(events_.seen(), std::vector<uint32_t>{BASS_DEVICE_LOST});
        EXPECT_EQ(BASS_ChannelIsActive(stream_), BASS_ACTIVE_PAUSED);
        EXPECT_STREQ(BASS_DeviceFailure(), "No such device");
        EXPECT_EQ(positionFrames(), heard);
        ASSERT_TRUE(soundsFrom(0, 0, heard));
        EXPECT_TRUE(silentFrom(heard)) << "nothing it held was heard";

        at::advanceMs(c.waitMs);
        EXPECT_EQ(positionFrames(), heard) << "the position holds while the device is away";
        if (!c.backByThen) {
            EXPECT_EQ(events_.seen(), std::vector<uint32_t>{BASS_DEVICE_LOST});
            EXPECT_FALSE(BASS_ChannelPlay(stream_, false));
            EXPECT_EQ(BASS_ChannelIsActive(stream_), BASS_ACTIVE_PAUSED) << "it waits for a device, paused";
            at::advanceMs(100);
            EXPECT_STRNE(BASS_DeviceFailure(), "");
            continue;
        }
        EXPECT_EQ(events_.seen(), (std::vector<uint32_t>{BASS_DEVICE_LOST, BASS_DEVICE_BACK}));
        EXPECT_STREQ(BASS_DeviceFailure(), "");
        EXPECT_TRUE(silentFrom(heard)) << "a device back plays nothing by itself";
        const int64_t resumeAt = capturedFrames();
        ASSERT_TRUE(BASS_ChannelPlay(stream_, false));
        at::advanceMs(300);
        EXPECT_TRUE(soundsFrom(resumeAt, heard, 300 * kRate / 1000 - kPeriod));
    }
}

TEST_F(DeviceLoss, TheRetriesGrowFromFiftyMillisecondsToOneSecond) {
    // Back 1.7 s after the loss: the tries at 50, 150, 350, 750, 1550 ms fail, the one at 2550 ms opens.
    at::loseDeviceAfter(300, 1700, "No such device");
    ASSERT_TRUE(BASS_ChannelPlay(stream_, false));
    at::advanceMs(300);
    at::advanceMs(2450);
    EXPECT_EQ(events_.seen(), std::vector<uint32_t>{BASS_DEVICE_LOST}) << "no try between 1550 and 2550 ms";
    at::advanceMs(200);
    EXPECT_EQ(events_.seen(), (std::vector<uint32_t>{BASS_DEVICE_LOST, BASS_DEVICE_BACK}));
}

TEST_F(DeviceLoss, PlayTriesAgainAtOnce) {
    at::loseDeviceAfter(300, 1700, "No such device");
    ASSERT_TRUE(BASS_ChannelPlay(stream_, false));
    at::advanceMs(300);
    at::advanceMs(1800); // the device could be opened again now; the next try is at 2550 ms
    EXPECT_EQ(events_.seen(), std::vector<uint32_t>{BASS_DEVICE_LOST});
    EXPECT_FALSE(BASS_ChannelPlay(stream_, false));
    at::advanceMs(10);
    EXPECT_EQ(events_.seen(), (std::vector<uint32_t>{BASS_DEVICE_LOST, BASS_DEVICE_BACK}));
    ASSERT_TRUE(BASS_ChannelPlay(stream_, false));
    EXPECT_EQ(BASS_ChannelIsActive(stream_), BASS_ACTIVE_PLAYING);
}

TEST_F(DeviceLoss, OnlyThePlayingStreamsAreToldAndPaused) {
    const HSTREAM other = BASS_StreamCreateFile(false, dir_.path("noise.wav").c_str(), 0, 0, 0);
    Events otherEvents;
    ASSERT_NE(BASS_ChannelSetSync(other, BASS_SYNC_DEVICE, 0, &Events::record, &otherEvents), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream_, false));
    ASSERT_TRUE(BASS_ChannelPlay(other, false));
    at::advanceMs(300);
    ASSERT_TRUE(BASS_ChannelPause(stream_));
    at::loseDeviceAfter(200, 100, "No such device");
    at::advanceMs(300);
    EXPECT_EQ(events_.seen(), std::vector<uint32_t>{}) << "the paused stream lost nothing";
    EXPECT_EQ(otherEvents.seen(), std::vector<uint32_t>{BASS_DEVICE_LOST});
    EXPECT_EQ(BASS_ChannelIsActive(other), BASS_ACTIVE_PAUSED);
    at::advanceMs(300);
    EXPECT_EQ(events_.seen(), std::vector<uint32_t>{BASS_DEVICE_BACK}) << "back: every stream is told";
    EXPECT_EQ(BASS_ChannelIsActive(stream_), BASS_ACTIVE_PAUSED);
    EXPECT_EQ(BASS_ChannelIsActive(other), BASS_ACTIVE_PAUSED) << "nothing plays on by itself";
}

TEST_F(DeviceLoss, AResumeThatKeepsFailingLosesTheDevice) {
    struct Case {
        int failedResumes;
        bool lost;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{50, true}}) {
        SCOPED_TRACE(c.failedResumes);
        TearDown();
        SetUp();
        at::suspendDeviceAfter(300, c.failedResumes);
        ASSERT_TRUE(BASS_ChannelPlay(stream_, false));
        at::advanceMs(500);
        if (c.lost) {
            EXPECT_EQ(events_.seen(), std::vector<uint32_t>{BASS_DEVICE_LOST});
            EXPECT_STREQ(BASS_DeviceFailure(), "Input/output error");
            EXPECT_EQ(BASS_ChannelIsActive(stream_), BASS_ACTIVE_PAUSED);
            continue;
        }
        EXPECT_EQ(events_.seen(), std::vector<uint32_t>{});
        EXPECT_EQ(BASS_ChannelIsActive(stream_), BASS_ACTIVE_PLAYING);
        // Resumed, the device plays on from what it held: every frame of the file in order.
        const auto& got = at::captured();
        std::vector<int16_t> sound;
        for (size_t i = 0; i + 1 < got.size(); i += 2)
            if (got[i] != 0 || got[i + 1] != 0)
                sound.insert(sound.end(), {got[i], got[i + 1]});
        ASSERT_GT(sound.size(), 2u * 300 * kRate / 1000);
        EXPECT_TRUE(std::equal(sound.begin(), sound.end(), noise_.begin()));
    }
}

// A pause at every moment around the end of a track with the next one queued behind it: nothing plays
// on, neither stays playing, and Play goes on with the next track from what was heard of it.
class PauseAroundEnd : public at::OnVirtualEngine<> {
protected:
    void SetUp() override { StartEngine(kRate, kLatency * 1000.0 / kRate); }

    static void ended(HSYNC, HCHANNEL channel, uint32_t, void* user) {
        static_cast<std::atomic<HCHANNEL>*>(user)->store(channel);
    }

    fixtures::TempDir dir_;
};

TEST_F(PauseAroundEnd, APauseAtAnyMomentIsHonoured) {
    constexpr int64_t kA = 20 * kPeriod + 100; // its end falls inside a device call
    const std::vector<int16_t> b = at::ToPcm16(at::WriteNoise(dir_.path("b.wav"), kRate, kRate));
    const std::vector<int16_t> first = at::ToPcm16(at::WriteNoise(dir_.path("a.wav"), kA, kRate));
    // Outlives every case: a case's engine, and its syncs, go only when the next case starts.
    std::atomic<HCHANNEL> end{0};
    for (int64_t offset : std::initializer_list<int64_t>{
             -3 * kPeriod, -kPeriod, -1, 0, 1, kPeriod, kLatency - kPeriod, kLatency - 1, kLatency,
             kLatency + 1, kLatency + kPeriod, kLatency + 3 * kPeriod}) {
        SCOPED_TRACE(offset);
        TearDown();
        SetUp();
        const HSTREAM a = BASS_StreamCreateFile(false, dir_.path("a.wav").c_str(), 0, 0, 0);
        const HSTREAM next = BASS_StreamCreateFile(false, dir_.path("b.wav").c_str(), 0, 0, 0);
        end.store(0);
        ASSERT_NE(BASS_ChannelSetSync(a, BASS_SYNC_END, 0, &PauseAroundEnd::ended, &end), 0u);
        ASSERT_TRUE(BASS_ChannelSetNext(a, next));
        ASSERT_TRUE(BASS_ChannelPlay(a, false));
        // Rendered so far, in whole periods, then the rest.
        const int64_t pauseAt = kA + offset;
        at::advanceFrames(pauseAt);
        at::waitForSyncs();
        // The window pauses its current stream: the next one once it heard the end.
        const HSTREAM current = end.load() == a ? next : a;
        ASSERT_TRUE(BASS_ChannelPause(current));
        at::waitForSyncs();
        const int64_t heard = pauseAt - kLatency;
        // Rendered past its end, the track is over: what of it the device held is not heard.
        const bool ended = pauseAt > kA;
        at::advanceMs(300);
        at::waitForSyncs();
        EXPECT_NE(BASS_ChannelIsActive(a), BASS_ACTIVE_PLAYING);
        EXPECT_NE(BASS_ChannelIsActive(next), BASS_ACTIVE_PLAYING);
        const auto& got = at::captured();
        EXPECT_TRUE(std::all_of(got.begin() + 2 * heard, got.end(), [](int16_t s) { return s == 0; }))
            << "nothing sounds after the pause";
        EXPECT_EQ(end.load(), ended ? a : 0u) << "the end of the track is told once it is over";
        const HSTREAM resumed = ended ? next : a;
        const std::vector<int16_t>& file = ended ? b : first;
        const int64_t from = ended ? std::max<int64_t>(0, heard - kA) : heard;
        EXPECT_EQ(static_cast<int64_t>(BASS_ChannelGetPosition(resumed, BASS_POS_BYTE)) / 4, from);
        const int64_t resumeAt = static_cast<int64_t>(got.size()) / 2;
        ASSERT_TRUE(BASS_ChannelPlay(resumed, false));
        at::advanceMs(100);
        const int64_t check = std::min<int64_t>(2 * kPeriod, static_cast<int64_t>(file.size()) / 2 - from);
        bool same = check > 0;
        for (int64_t i = 0; i < 2 * check && same; ++i)
            same = at::captured()[static_cast<size_t>(2 * resumeAt + i)] ==
                   file[static_cast<size_t>(2 * from + i)];
        EXPECT_TRUE(same) << "Play goes on from what was heard";
    }
    BASS_Free(); // its syncs go before `end` does
}

} // namespace
