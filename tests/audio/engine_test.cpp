// The audio layer through its flat interface, on the virtual output with a manual clock.
#include "audio/bass.h"
#include "audio/decoder.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>

namespace {

using fixtures::WavFormat;
namespace at = audio::testing;

// The device rate for every engine test; files at this rate play without resampling.
constexpr int kRate = 44100;

// The sync procedure may run on a thread other than the test's, so every field is atomic. Calling
// BASS_ChannelIsActive inside the callback records what a listener sees at the moment of the end.
struct SyncCounter {
    std::atomic<int> count{0};
    std::atomic<uint32_t> channel{0};
    std::atomic<uint32_t> activeInSync{0xFF}; // what the channel reported to the last sync
    static void proc(HSYNC, HCHANNEL ch, uint32_t, void* user) {
        auto* self = static_cast<SyncCounter*>(user);
        self->channel = ch;
        self->activeInSync = BASS_ChannelIsActive(ch);
        self->count.fetch_add(1);
    }
};

// The file's samples as a 16-bit stereo device receives them (mono on both sides).
std::vector<int16_t> devicePcm(const std::string& path) {
    // The written file is decoded again rather than the generated floats being used, so the
    // expected samples include the file format's own quantisation.
    auto decoder = audio::openDecoder(path);
    const int ch = decoder->format().channels;
    std::vector<float> buf(static_cast<size_t>(decoder->format().frames) * ch);
    const int64_t n = decoder->read(buf.data(), decoder->format().frames);
    std::vector<int16_t> out(static_cast<size_t>(n) * 2);
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            out[2 * i + c] = static_cast<int16_t>(std::lrint(buf[i * ch + (ch > 1 ? c : 0)] * 32768.0f));
    return out;
}

double rmsDb(const int16_t* stereo, size_t frames, int channel) {
    double sum = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = stereo[2 * i + channel] / 32768.0;
        sum += x * x;
    }
    // The 1e-30 keeps the logarithm finite on pure silence, about -300 dB.
    return 10.0 * std::log10(sum / static_cast<double>(frames) + 1e-30);
}

class EngineTest : public at::OnVirtualEngine<> {
protected:
    void SetUp() override {
        StartEngine(kRate);
        // The buffer setting is applied after the engine starts, for every test in this fixture.
        BASS_SetConfig(BASS_CONFIG_BUFFER, 1000);
    }

    // A stereo 16-bit WAV of `seconds` of a two-tone signal (different left and right).
    std::string toneWav(const std::string& name, double seconds, int rate = kRate, int channels = 2,
                        WavFormat fmt = WavFormat::Pcm16) {
        const auto frames = static_cast<int64_t>(seconds * rate);
        // The stereo case has 0.5 on the left and 0.25 on the right, so a swapped or mixed channel
        // shows.
        std::vector<float> data = channels == 2 ? fixtures::sine(440.0, {0.5, 0.25}, rate, frames)
                                                : fixtures::sine(440.0, 0.5, rate, 1, frames);
        const std::string path = dir_.path(name);
        EXPECT_TRUE(fixtures::writeWav(path, data, rate, channels, fmt));
        // Each call replaces source_, so a test compares against the last file it built.
        source_ = devicePcm(path);
        return path;
    }

    HSTREAM open(const std::string& path, uint32_t flags = 0) {
        return BASS_StreamCreateFile(false, path.c_str(), 0, 0, flags);
    }

    fixtures::TempDir dir_;
    std::vector<int16_t> source_; // what the device should receive
};

TEST(AudioLayerVersion, ReportsTheInterfaceLevelInTheHighWord) {
    // Only the high 16 bits are checked; the low word may hold anything.
    EXPECT_EQ(BASS_GetVersion() >> 16, 0x0204u);
}

// A plain TEST, not the fixture, so no engine is running and each call must return its failure
// value.
TEST(AudioLayerLifecycle, CallsWithoutInitFailQuietly) {
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_StreamCreateFile(false, "x.wav", 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ChannelIsActive(1), 0u);
    EXPECT_FALSE(BASS_ChannelPlay(1, false));
    EXPECT_EQ(BASS_OutputGetSupport(), 0u);
}

// No fixture here either: the test calls BASS_Init itself and must call BASS_Free before leaving.
TEST(AudioLayerLifecycle, NoSoundDeviceRunsOnARealClock) {
    fixtures::TempDir dir;
    const std::string path = dir.path("short.wav");
    ASSERT_TRUE(
        fixtures::writeWav(path, fixtures::sine(440, 0.5, kRate, 2, kRate / 10), kRate, 2, WavFormat::Pcm16));
    ASSERT_TRUE(BASS_Init(0, kRate, 0, nullptr, nullptr));
    EXPECT_FALSE(BASS_Init(0, kRate, 0, nullptr, nullptr)) << "a second init must fail";
    const HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    SyncCounter syncs;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, SyncCounter::proc, &syncs);
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    // Polls every 10 ms for up to 3 s of real time, waiting for a file only 0.1 s long.
    for (int i = 0; i < 300 && syncs.count == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(syncs.count, 1);
    EXPECT_EQ(syncs.activeInSync, BASS_ACTIVE_STOPPED) << "the sync finds the stream ended";
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_TRUE(BASS_Free());
}

struct WavCase {
    int rate;
    int channels;
    WavFormat fmt;
};

class WavLengthTest : public EngineTest, public ::testing::WithParamInterface<WavCase> {};

TEST_P(WavLengthTest, LengthIsSixteenBitBytesAtTheFilesOwnRate) {
    const WavCase c = GetParam();
    // The extra 123 frames keep the length from being a whole number of seconds or of engine
    // blocks.
    const int64_t frames = c.rate + 123; // not a round number of blocks
    const std::string path = dir_.path("len.wav");
    ASSERT_TRUE(fixtures::writeWav(path, fixtures::sine(300, 0.3, c.rate, c.channels, frames), c.rate,
                                   c.channels, c.fmt));
    const HSTREAM h = open(path);
    ASSERT_NE(h, 0u);
    const QWORD len = BASS_ChannelGetLength(h, BASS_POS_BYTE);
    // Bytes are counted as 16-bit samples at the file's own rate, whatever is stored. The 22050 Hz
    // mono case has 22173 frames, so 44346 bytes and about 1.00558 s.
    EXPECT_EQ(len, static_cast<QWORD>(frames * 2 * c.channels));
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, len), static_cast<double>(frames) / c.rate, 1e-9);
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.freq, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(info.chans, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(info.flags, 16u);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavLengthTest,
                         ::testing::Values(WavCase{44100, 2, WavFormat::Pcm16},
                                           WavCase{44100, 1, WavFormat::Pcm8},
                                           WavCase{22050, 1, WavFormat::Pcm16},
                                           WavCase{48000, 2, WavFormat::Pcm24},
                                           WavCase{8000, 2, WavFormat::Float32}),
                         [](const ::testing::TestParamInfo<WavCase>& p) {
                             // Test names are built from rate, channels and the format's enum
                             // value, e.g. "44100Hz2ch" followed by that number.
                             return std::to_string(p.param.rate) + "Hz" + std::to_string(p.param.channels) +
                                    "ch" + std::to_string(static_cast<int>(p.param.fmt));
                         });

TEST_F(EngineTest, PlaysA16BitFileSampleForSample) {
    const HSTREAM h = open(toneWav("a.wav", 0.5));
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    // 600 ms of device time for a 0.5 s file leaves 100 ms after its end that must be exact zeros.
    at::advanceMs(600);
    const auto& expected = source_;
    auto& got = at::captured();
    ASSERT_GE(got.size(), expected.size());
    // Exact equality: at the device rate a 16-bit file reaches the device with no gain, dither or
    // resampling.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(expected.size()), got.end(),
                            [](int16_t s) { return s == 0; }));
}

TEST_F(EngineTest, MonoPlaysOnBothSides) {
    const HSTREAM h = open(toneWav("m.wav", 0.2, kRate, 1));
    ASSERT_NE(h, 0u);
    BASS_ChannelPlay(h, false);
    at::advanceMs(200);
    const auto& expected = source_;
    auto& got = at::captured();
    ASSERT_GE(got.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
}

TEST_F(EngineTest, OtherRatesAreResampledToTheDeviceRate) {
    const int rate = 48000;
    const HSTREAM h = open(toneWav("r.wav", 1.0, rate, 2));
    ASSERT_NE(h, 0u);
    SyncCounter syncs;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, SyncCounter::proc, &syncs);
    BASS_ChannelPlay(h, false);
    // 1.2 s of device time covers the one-second file plus room for the end sync.
    at::advanceMs(1200);
    at::waitForSyncs();
    EXPECT_EQ(syncs.count, 1);
    // One second of sound at the device rate, give or take the converter's edges.
    auto& got = at::captured();
    size_t last = 0;
    // The last non-zero left sample marks where the sound stopped; about 44100 frames means one
    // second at the device rate.
    for (size_t i = 0; i < got.size() / 2; ++i)
        if (got[2 * i] != 0)
            last = i;
    EXPECT_NEAR(static_cast<double>(last), kRate, 100.0);
    // Amplitudes kept: left 0.5, right 0.25.
    int16_t peakL = 0, peakR = 0;
    // Peaks are read from frames 2000 to 40000, well inside the sound. 16384 and 8192 are 0.5 and
    // 0.25 of 32768.
    for (size_t i = 2000; i < 40000; ++i) {
        peakL = std::max<int16_t>(peakL, static_cast<int16_t>(std::abs(got[2 * i])));
        peakR = std::max<int16_t>(peakR, static_cast<int16_t>(std::abs(got[2 * i + 1])));
    }
    EXPECT_NEAR(peakL, 16384, 200);
    EXPECT_NEAR(peakR, 8192, 200);
}

TEST_F(EngineTest, EndSyncRunsOncePerEndAndTheStreamStops) {
    const HSTREAM h = open(toneWav("e.wav", 0.3));
    SyncCounter syncs;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, SyncCounter::proc, &syncs), 0u);
    BASS_ChannelPlay(h, false);
    at::advanceMs(1000);
    at::waitForSyncs();
    EXPECT_EQ(syncs.count, 1);
    EXPECT_EQ(syncs.channel, h);
    EXPECT_EQ(syncs.activeInSync, BASS_ACTIVE_STOPPED) << "the sync finds the stream ended";
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    // After the end, the position sits exactly at the length rather than short of it or past it.
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), BASS_ChannelGetLength(h, BASS_POS_BYTE));
}

TEST_F(EngineTest, LoopingStreamSyncsOncePerWrapAndPlaysOnWithoutAGap) {
    const HSTREAM h = open(toneWav("l.wav", 0.25));
    SyncCounter syncs;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, SyncCounter::proc, &syncs);
    // BASS_ChannelFlags returns the flags as they stand after the change, and BASS_ChannelGetInfo
    // must report the same value.
    EXPECT_EQ(BASS_ChannelFlags(h, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP), 20u);
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(h, &info);
    EXPECT_EQ(info.flags, 20u);
    BASS_ChannelPlay(h, false);
    const int64_t frames = static_cast<int64_t>(source_.size() / 2);
    // 100 frames into the fifth pass is enough for the fourth wrap's sync to be posted.
    at::advanceFrames(frames * 4 + 100); // four wraps, then a little of the fifth pass
    at::waitForSyncs();
    EXPECT_EQ(syncs.count, 4);
    EXPECT_EQ(syncs.activeInSync, BASS_ACTIVE_PLAYING) << "a looping stream plays on";
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    const auto& once = source_;
    auto& got = at::captured();
    // Each pass is compared at its exact offset in the capture, so a gap or an overlap at a wrap
    // would shift later passes.
    for (int pass = 0; pass < 4; ++pass)
        EXPECT_TRUE(std::equal(once.begin(), once.end(), got.begin() + pass * static_cast<long>(once.size())))
            << "pass " << pass;

    // Clearing the flag lets the stream end at the next end.
    EXPECT_EQ(BASS_ChannelFlags(h, 0, BASS_SAMPLE_LOOP), 16u);
    // One more pass plus 1000 frames reaches the fifth end, which now stops the stream.
    at::advanceFrames(frames + 1000);
    at::waitForSyncs();
    EXPECT_EQ(syncs.count, 5);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
}

TEST_F(EngineTest, NoSyncAfterRemoveOrFree) {
    const std::string path = toneWav("n.wav", 0.2);
    SyncCounter removed, freed;
    const HSTREAM a = open(path);
    const HSYNC s = BASS_ChannelSetSync(a, BASS_SYNC_END, 0, SyncCounter::proc, &removed);
    EXPECT_TRUE(BASS_ChannelRemoveSync(a, s));
    // Removing the same sync twice fails the second time.
    EXPECT_FALSE(BASS_ChannelRemoveSync(a, s));
    const HSTREAM b = open(path);
    BASS_ChannelSetSync(b, BASS_SYNC_END, 0, SyncCounter::proc, &freed);
    BASS_ChannelPlay(a, false);
    BASS_ChannelPlay(b, false);
    at::advanceMs(100);
    // Freed at 100 ms, before its 0.2 s end; the second free of the same handle must fail.
    EXPECT_TRUE(BASS_StreamFree(b));
    EXPECT_FALSE(BASS_StreamFree(b));
    at::advanceMs(500);
    at::waitForSyncs();
    EXPECT_EQ(removed.count, 0);
    EXPECT_EQ(freed.count, 0);
    // A freed handle reports 0, not a stopped state.
    EXPECT_EQ(BASS_ChannelIsActive(b), 0u);
}

// An end that was already posted must not reach a stream freed before its delivery.
TEST_F(EngineTest, PendingEndOfAFreedStreamIsNeverDelivered) {
    const std::string path = toneWav("p.wav", 0.1);
    struct Blocker {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, release = false;
        static void proc(HSYNC, HCHANNEL, uint32_t, void* user) {
            auto* self = static_cast<Blocker*>(user);
            std::unique_lock lock(self->m);
            self->entered = true;
            self->cv.notify_all();
            self->cv.wait(lock, [self] { return self->release; });
        }
    } blocker;
    SyncCounter second;
    const HSTREAM a = open(path);
    const HSTREAM b = open(path);
    BASS_ChannelSetSync(a, BASS_SYNC_END, 0, Blocker::proc, &blocker);
    BASS_ChannelSetSync(b, BASS_SYNC_END, 0, SyncCounter::proc, &second);
    BASS_ChannelPlay(a, false);
    BASS_ChannelPlay(b, false);
    at::advanceMs(200); // both end in the same pass: a's event, then b's
    {
        std::unique_lock lock(blocker.m);
        // Waiting until a's procedure is running guarantees that b's end is posted but not yet
        // delivered when b is freed.
        blocker.cv.wait(lock, [&] { return blocker.entered; });
    }
    // The releaser must be started before BASS_StreamFree, which waits for a's procedure. Without
    // it the free would never return.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(blocker.m);
        blocker.release = true;
        blocker.cv.notify_all();
    });
    EXPECT_TRUE(BASS_StreamFree(b)); // waits for a's procedure to finish
    releaser.join();
    at::waitForSyncs();
    // b's end was queued before the free, yet its procedure never ran.
    EXPECT_EQ(second.count, 0);
}

TEST_F(EngineTest, PauseKeepsThePositionAndResumesWhereItWas) {
    const HSTREAM h = open(toneWav("pause.wav", 1.0));
    BASS_ChannelPlay(h, false);
    at::advanceMs(300);
    ASSERT_TRUE(BASS_ChannelPause(h));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
    const QWORD pos = BASS_ChannelGetPosition(h, BASS_POS_BYTE);
    // 300 ms at 44100 Hz is 13230 frames; at 4 bytes per 16-bit stereo frame that is 52920 bytes.
    EXPECT_EQ(pos, 300u * 441u * 4u / 10u);
    at::captured().clear();
    at::advanceMs(300);
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), pos);
    // While paused the device keeps receiving silence and the position does not move.
    EXPECT_TRUE(std::all_of(at::captured().begin(), at::captured().end(), [](int16_t s) { return s == 0; }));
    at::captured().clear();
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::advanceMs(100);
    const auto& expected = source_;
    EXPECT_TRUE(std::equal(at::captured().begin(), at::captured().end(),
                           expected.begin() + static_cast<long>(pos / 2)));
}

TEST_F(EngineTest, PlayAfterTheEndStartsAgain) {
    const HSTREAM h = open(toneWav("again.wav", 0.2));
    SyncCounter syncs;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, SyncCounter::proc, &syncs);
    BASS_ChannelPlay(h, false);
    at::advanceMs(300);
    at::waitForSyncs();
    ASSERT_EQ(syncs.count, 1);
    at::captured().clear();
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    // Playing a stream that has ended rewinds it to position 0.
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);
    at::advanceMs(300);
    at::waitForSyncs();
    EXPECT_EQ(syncs.count, 2);
    const auto& expected = source_;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), at::captured().begin()));
}

TEST_F(EngineTest, SeekWhilePlayingReadsBackAndContinuesFromThere) {
    const HSTREAM h = open(toneWav("seek.wav", 1.0));
    BASS_ChannelPlay(h, false);
    at::advanceMs(100);
    // 22050 frames plus 7, times 4 bytes. Being a multiple of 4, the target falls on a frame
    // boundary.
    const QWORD target = 22050 * 4 + 4 * 7;
    ASSERT_TRUE(BASS_ChannelSetPosition(h, target, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), target);
    at::captured().clear();
    at::advanceMs(50);
    const auto& expected = source_;
    EXPECT_TRUE(std::equal(at::captured().begin(), at::captured().end(),
                           expected.begin() + static_cast<long>(target / 2)));
    // A position equal to the length is refused, so the last valid position is one frame before
    // the end.
    EXPECT_FALSE(BASS_ChannelSetPosition(h, BASS_ChannelGetLength(h, BASS_POS_BYTE), BASS_POS_BYTE));
}

TEST_F(EngineTest, SeekWhilePausedTakesEffectOnResume) {
    const HSTREAM h = open(toneWav("seekp.wav", 1.0));
    BASS_ChannelPlay(h, false);
    at::advanceMs(100);
    BASS_ChannelPause(h);
    const QWORD target = 4 * 30000;
    // The seek is made while paused; the position reads back at once and holds for the 100 ms that
    // follow.
    ASSERT_TRUE(BASS_ChannelSetPosition(h, target, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), target);
    at::advanceMs(100);
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), target);
    at::captured().clear();
    BASS_ChannelPlay(h, false);
    at::advanceMs(20);
    const auto& expected = source_;
    EXPECT_TRUE(std::equal(at::captured().begin(), at::captured().end(),
                           expected.begin() + static_cast<long>(target / 2)));
}

TEST_F(EngineTest, LevelOfAPlayingStreamIsThePeakOfTheLast20ms) {
    const std::string path = dir_.path("lvl.wav");
    // A 1 kHz sine at 0.5 on the left with a silent right, stored as float so no 16-bit rounding
    // enters.
    ASSERT_TRUE(fixtures::writeWav(path, fixtures::sine(1000, {0.5, 0.0}, kRate, kRate), kRate, 2,
                                   WavFormat::Float32));
    const HSTREAM h = open(path);
    // The level reads 0 while the stream is not playing.
    EXPECT_EQ(BASS_ChannelGetLevel(h), 0u) << "not playing yet";
    BASS_ChannelPlay(h, false);
    at::advanceMs(100);
    const uint32_t lv = BASS_ChannelGetLevel(h);
    // The low word is the left peak, about 0.5·32768, with 1 % tolerance; the high word, the right
    // side, is zero.
    EXPECT_NEAR(static_cast<double>(lv & 0xFFFF), 16384.0, 164.0);
    EXPECT_EQ(lv >> 16, 0u);
}

TEST_F(EngineTest, LevelOfADecodeStreamConsumesTheNext20ms) {
    const int rate = 22050;
    const std::string path = dir_.path("dec.wav");
    // Loud right channel for the first 0.1 s, then quiet.
    std::vector<float> data = fixtures::sine(500, {0.0, 0.8}, rate, rate / 10);
    std::vector<float> quiet = fixtures::sine(500, {0.0, 0.1}, rate, rate / 10);
    data.insert(data.end(), quiet.begin(), quiet.end());
    ASSERT_TRUE(fixtures::writeWav(path, data, rate, 2, WavFormat::Float32));
    const HSTREAM h = open(path, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(h, &info);
    EXPECT_EQ(info.flags & BASS_STREAM_DECODE, BASS_STREAM_DECODE);
    // A decode stream cannot be played; it only advances when it is read.
    EXPECT_FALSE(BASS_ChannelPlay(h, false));
    std::vector<uint32_t> right;
    for (int k = 0; k < 10; ++k) {
        right.push_back(BASS_ChannelGetLevel(h) >> 16);
        // Each level read on a decode stream consumes 441 frames, so the position grows by 441·4 =
        // 1764 bytes per call.
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), static_cast<QWORD>((k + 1) * 441 * 4));
    }
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(right[k], 0.8 * 32768, 0.8 * 32768 * 0.01) << k;
    for (int k = 5; k < 10; ++k)
        EXPECT_NEAR(right[k], 0.1 * 32768, 0.1 * 32768 * 0.02) << k;
}

TEST_F(EngineTest, SpectrumOfASineCentredOnBin23) {
    // 23·44100/1024 ≈ 990.5 Hz puts the sine exactly on bin 23 of a 1024-point transform.
    const double freq = 23.0 * kRate / 1024.0;
    const std::string path = dir_.path("fft.wav");
    ASSERT_TRUE(
        fixtures::writeWav(path, fixtures::sine(freq, 1.0, kRate, 2, kRate), kRate, 2, WavFormat::Float32));
    const HSTREAM h = open(path);
    BASS_ChannelPlay(h, false);
    at::advanceMs(200);
    float m[512];
    // 2048 bytes is 512 floats, one magnitude per bin up to half the rate.
    ASSERT_EQ(BASS_ChannelGetData(h, m, BASS_DATA_FFT1024), 2048u);
    EXPECT_NEAR(m[23], 1.0, 0.05);
    EXPECT_NEAR(m[22], 0.5, 0.05);
    EXPECT_NEAR(m[24], 0.5, 0.05);
    for (int k : {0, 10, 20, 26, 40, 200, 511})
        EXPECT_LT(m[k], 0.01) << "bin " << k;
    // Any other request code is refused with the all-ones value.
    EXPECT_EQ(BASS_ChannelGetData(h, m, 0x80000003), 0xFFFFFFFFu) << "only the 1024-point spectrum";
}

// Asked again before anything more is heard, the spectrum is the same; once more is heard, it is that.
TEST_F(EngineTest, SpectrumAskedAgainFollowsWhatIsHeard) {
    const std::string path = dir_.path("two.wav");
    // Half a second on bin 23, then half a second on bin 60.
    std::vector<float> data = fixtures::sine(23.0 * kRate / 1024.0, 1.0, kRate, 2, kRate / 2);
    const std::vector<float> second = fixtures::sine(60.0 * kRate / 1024.0, 1.0, kRate, 2, kRate / 2);
    data.insert(data.end(), second.begin(), second.end());
    ASSERT_TRUE(fixtures::writeWav(path, data, kRate, 2, WavFormat::Float32));
    const HSTREAM h = open(path);
    BASS_ChannelPlay(h, false);
    at::advanceMs(200);
    float first[512];
    float again[512];
    ASSERT_EQ(BASS_ChannelGetData(h, first, BASS_DATA_FFT1024), 2048u);
    ASSERT_EQ(BASS_ChannelGetData(h, again, BASS_DATA_FFT1024), 2048u);
    // Two requests with no device time between them must give identical spectra.
    EXPECT_TRUE(std::equal(first, first + 512, again));
    EXPECT_NEAR(first[23], 1.0, 0.05);

    at::advanceMs(10);
    ASSERT_EQ(BASS_ChannelGetData(h, again, BASS_DATA_FFT1024), 2048u);
    EXPECT_FALSE(std::equal(first, first + 512, again)) << "10 ms more heard";
    // After 710 ms in all, the window lies wholly in the second tone: bin 60 near 1 and bin 23
    // almost empty.
    at::advanceMs(500);
    ASSERT_EQ(BASS_ChannelGetData(h, again, BASS_DATA_FFT1024), 2048u);
    EXPECT_NEAR(again[60], 1.0, 0.05);
    EXPECT_LT(again[23], 0.01);
}

TEST_F(EngineTest, EqualiserGainAtTheCentreFrequency) {
    const std::string path = dir_.path("eq.wav");
    ASSERT_TRUE(
        fixtures::writeWav(path, fixtures::sine(1000, 0.1, kRate, 2, kRate), kRate, 2, WavFormat::Float32));
    struct Case {
        float gain;
        double expectDb;
    };
    for (const Case c : {Case{10.0f, 10.0}, Case{0.0f, 0.0}, Case{-10.0f, -10.0}}) {
        const HSTREAM h = open(path);
        const HFX fx = BASS_ChannelSetFX(h, BASS_FX_PARAMEQ, 1);
        ASSERT_NE(fx, 0u);
        const BASS_PARAMEQ_PARAMETERS p{1000.0f, 18.0f, c.gain};
        ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
        BASS_ChannelPlay(h, false);
        at::captured().clear();
        at::advanceMs(500);
        const auto& got = at::captured();
        // got.size()/4 samples is half the captured frames, so the measurement covers the second
        // 250 ms.
        const size_t half = got.size() / 4; // skip the filter's transient
        // 20·log10(0.1/√2) ≈ -23 dB is the RMS of a 0.1 sine, so the difference is the effect's
        // gain.
        const double db = rmsDb(got.data() + 2 * half, half, 0) - 20 * std::log10(0.1 / std::sqrt(2.0));
        EXPECT_NEAR(db, c.expectDb, 0.5) << "gain " << c.gain;
        BASS_StreamFree(h);
    }
}

TEST_F(EngineTest, EffectParameterChangeIsHeardInTheNextPeriod) {
    const std::string path = dir_.path("eqchange.wav");
    ASSERT_TRUE(
        fixtures::writeWav(path, fixtures::sine(1000, 0.1, kRate, 2, kRate), kRate, 2, WavFormat::Float32));
    const HSTREAM h = open(path);
    const HFX fx = BASS_ChannelSetFX(h, BASS_FX_PARAMEQ, 1);
    BASS_PARAMEQ_PARAMETERS p{1000.0f, 18.0f, 0.0f};
    BASS_FXSetParameters(fx, &p);
    BASS_ChannelPlay(h, false);
    at::advanceMs(100);
    p.gainDb = -10.0f;
    BASS_FXSetParameters(fx, &p);
    at::captured().clear();
    // One 10 ms period is 441 frames; they must already be more than 3 dB below the dry level.
    at::advanceMs(10); // one period
    EXPECT_LT(rmsDb(at::captured().data(), 441, 0), 20 * std::log10(0.1 / std::sqrt(2.0)) - 3.0);
    // Removing the effect brings the dry sound back.
    EXPECT_TRUE(BASS_ChannelRemoveFX(h, fx));
    // Once the effect is removed, its handle is no longer valid for setting parameters.
    EXPECT_FALSE(BASS_FXSetParameters(fx, &p));
    at::captured().clear();
    at::advanceMs(50);
    // The next 2205 frames (50 ms) must be back at the dry level within 0.1 dB.
    EXPECT_NEAR(rmsDb(at::captured().data(), 2205, 0), 20 * std::log10(0.1 / std::sqrt(2.0)), 0.1);
}

// A short burst, then silence: what follows the burst is the reverb's tail.
double tailSeconds(const std::vector<int16_t>& got, size_t burstEnd, double thresholdDb) {
    size_t last = burstEnd;
    // -60 dBFS is about 32.8 in 16-bit units.
    const double threshold = std::pow(10.0, thresholdDb / 20.0) * 32768.0;
    for (size_t i = burstEnd; i < got.size() / 2; ++i)
        if (std::abs(got[2 * i]) > threshold)
            last = i;
    // The result is 0 when nothing after the burst rises above the threshold.
    return static_cast<double>(last - burstEnd) / kRate;
}

TEST_F(EngineTest, ReverbTailFollowsTheMix) {
    const std::string path = dir_.path("burst.wav");
    const int64_t burst = kRate / 20;
    std::vector<float> data = fixtures::sine(700, 0.8, kRate, 2, burst);
    // kRate·2 channels·2 s of floats: the 50 ms burst, then silence.
    data.resize(static_cast<size_t>(kRate) * 2 * 2, 0.0f); // 2 s in all
    ASSERT_TRUE(fixtures::writeWav(path, data, kRate, 2, WavFormat::Float32));
    struct Case {
        float mixDb;
        double minTail, maxTail;
    };
    // The tail falls 60 dB in the reverb time; from the burst's level to -60 dBFS that is about 600 ms.
    for (const Case c : {Case{0.0f, 0.3, 0.9}, Case{-96.0f, 0.0, 0.0}}) {
        const HSTREAM h = open(path);
        const HFX fx = BASS_ChannelSetFX(h, BASS_FX_REVERB, 1);
        // The reverb time is 600 ms with a 0.1 ratio, so the high end dies quickly.
        const BASS_REVERB_PARAMETERS p{0.0f, c.mixDb, 600.0f, 0.1f};
        ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
        at::captured().clear();
        BASS_ChannelPlay(h, false);
        at::advanceMs(2000);
        // The burst ends at the same frame on the device, since the dry signal passes unchanged.
        const double tail = tailSeconds(at::captured(), static_cast<size_t>(burst), -60.0);
        EXPECT_GE(tail, c.minTail) << "mix " << c.mixDb;
        EXPECT_LE(tail, c.maxTail) << "mix " << c.mixDb;
        BASS_StreamFree(h);
    }
}

TEST_F(EngineTest, OutputVolumeWordsScaleEachSide) {
    EXPECT_EQ(BASS_OutputGetSupport() & BASS_OUTPUT_VOLUME, BASS_OUTPUT_VOLUME);
    const std::string path = toneWav("vol.wav", 0.3);
    const auto& expected = source_;
    struct Case {
        uint32_t words;
        double left, right; // expected gain per side
    };
    for (const Case c :
         {Case{0xFFFFFFFF, 1.0, 1.0}, Case{0, 0.0, 0.0}, Case{0xFFFF0000u | 0x8000u, 0.5, 1.0}}) {
        ASSERT_TRUE(BASS_OutputSetVolume(c.words));
        EXPECT_EQ(BASS_OutputGetVolume(), c.words);
        const HSTREAM h = open(path);
        at::captured().clear();
        BASS_ChannelPlay(h, false);
        at::advanceMs(200);
        const auto& got = at::captured();
        for (size_t i = 0; i < got.size(); i += 2) {
            // One 16-bit step of tolerance for the rounding of the scaled samples.
            ASSERT_NEAR(got[i], expected[i] * c.left, 1.0) << std::hex << c.words;
            ASSERT_NEAR(got[i + 1], expected[i + 1] * c.right, 1.0) << std::hex << c.words;
        }
        BASS_StreamFree(h);
    }
}

TEST_F(EngineTest, BadFilesGiveNoHandleOrEndNormally) {
    // A fixed seed, so the random files are the same on every run.
    std::mt19937 rng(7);
    auto randomFile = [&](const std::string& name, size_t size) {
        const std::string p = dir_.path(name);
        std::ofstream out(p, std::ios::binary);
        for (size_t i = 0; i < size; ++i)
            out.put(static_cast<char>(rng() & 0xFF));
        return p;
    };
    const std::string good = toneWav("good.wav", 0.5);
    auto truncated = [&](const std::string& name, double keep) {
        const std::string p = dir_.path(name);
        std::filesystem::copy_file(good, p);
        // Keeps only the given fraction of the good file's bytes: half of the file, or 1 %, which
        // cuts into the header.
        std::filesystem::resize_file(p, static_cast<uintmax_t>(std::filesystem::file_size(p) * keep));
        return p;
    };
    std::filesystem::create_directory(dir_.path("folder.mp3"));
    std::ofstream(dir_.path("empty.wav")).close();
    const std::vector<std::string> paths = {
        dir_.path("missing.mp3"),       dir_.path("folder.mp3"),        dir_.path("empty.wav"),
        randomFile("noise.mp3", 50000), randomFile("noise.wav", 50000), truncated("half.wav", 0.5),
        truncated("header.wav", 0.01),
    };
    for (const std::string& p : paths) {
        const HSTREAM h = open(p);
        // A file may fail to open. A file that opens must still play to one end sync and stop.
        if (h == 0)
            continue;
        SyncCounter syncs;
        BASS_ChannelSetSync(h, BASS_SYNC_END, 0, SyncCounter::proc, &syncs);
        BASS_ChannelPlay(h, false);
        const double secs = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h, BASS_POS_BYTE));
        // Play time is capped at 10 s plus 0.5 s, so a garbage length cannot stall the test.
        at::advanceMs(std::min(secs, 10.0) * 1000 + 500);
        at::waitForSyncs();
        EXPECT_EQ(syncs.count, 1) << p;
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED) << p;
        BASS_StreamFree(h);
    }
}

TEST_F(EngineTest, Mp3PlaysToItsEnd) {
    const std::string path = dir_.path("t.mp3");
    int64_t framesIn = 0;
    ASSERT_TRUE(
        fixtures::writeMp3(path, fixtures::sine(440, 0.5, kRate, 2, kRate / 2), kRate, 2, 192, &framesIn));
    const HSTREAM h = open(path);
    ASSERT_NE(h, 0u);
    // The byte length divided by 4 gives frames; the frame count written may differ by up to 1152,
    // the samples per channel in one MPEG Layer III frame.
    EXPECT_NEAR(static_cast<double>(BASS_ChannelGetLength(h, BASS_POS_BYTE) / 4),
                static_cast<double>(framesIn), 1152);
    SyncCounter syncs;
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, SyncCounter::proc, &syncs);
    BASS_ChannelPlay(h, false);
    // 700 ms of device time covers the 0.5 s file and its end sync.
    at::advanceMs(700);
    at::waitForSyncs();
    EXPECT_EQ(syncs.count, 1);
}

} // namespace
