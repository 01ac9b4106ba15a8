// The output device rests while nothing plays and starts again on play, on the virtual output.
#include "audio/bass.h"
#include "audio/decoder.h"
#include "audio/engine.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

namespace at = audio::testing;

constexpr int kRate = 44100;
// The test finds the rest between kGraceMs - 100 and kGraceMs + 100 ms after playback goes idle.
constexpr double kGraceMs = audio::Engine::kRestGraceMs;

class OutputRestTest : public at::OnVirtualEngine<> {
protected:
    void SetUp() override { StartEngine(kRate); }

    // A 2-second stereo 16-bit tone and the samples it holds.
    HSTREAM openTone() {
        const std::string path = dir_.path("tone.wav");
        // Each call rewrites tone.wav in the same temporary directory and refills source_ from it.
        const auto data = fixtures::sine(440.0, {0.5, 0.25}, kRate, 2 * kRate);
        EXPECT_TRUE(fixtures::writeWav(path, data, kRate, 2, fixtures::WavFormat::Pcm16));
        // What the device receives: the file's samples as the decoder reads them.
        auto decoder = audio::openDecoder(path);
        std::vector<float> decoded(data.size());
        // Reading 2 * kRate frames takes in the whole 2-second file, so source_ holds every sample
        // the device can be expected to play.
        decoder->read(decoded.data(), 2 * kRate);
        source_.resize(decoded.size());
        for (size_t i = 0; i < decoded.size(); ++i)
            source_[i] = static_cast<int16_t>(std::lrint(decoded[i] * 32768.0f));
        return BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    }

    // Whether the device called the mixer at all during `ms`.
    bool calledDuring(double ms) {
        // Compares the render pass counter before and after advancing virtual time. Any change
        // means the device called the mixer.
        const uint64_t before = at::renderPasses();
        at::advanceMs(ms);
        return at::renderPasses() != before;
    }

    fixtures::TempDir dir_;
    std::vector<int16_t> source_;
};

TEST_F(OutputRestTest, NoCallbackWhileIdleAfterTheGrace) {
    struct Case {
        const char* name;
        void (*idle)(HSTREAM);
        // The rest is checked with no time advanced, so for these cases it must begin inside the
        // call itself.
        bool atOnce; // the user silenced it: the device drops what it holds and rests without a grace
    };
    const Case cases[] = {
        {"nothing loaded", [](HSTREAM h) { BASS_StreamFree(h); }, false},
        {"stopped", [](HSTREAM h) { BASS_ChannelStop(h); }, true},
        {"paused", [](HSTREAM h) { BASS_ChannelPause(h); }, true},
        {"played to the end", [](HSTREAM) { at::advanceMs(1900); }, false},
    };
    for (const Case& c : cases) {
        const HSTREAM h = openTone();
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(h, false));
        at::advanceMs(100);
        c.idle(h);
        if (c.atOnce) {
            EXPECT_TRUE(at::outputResting()) << c.name;
        } else {
            EXPECT_TRUE(calledDuring(kGraceMs - 100)) << c.name << ": the device runs through the grace";
            EXPECT_FALSE(at::outputResting()) << c.name;
            at::advanceMs(200);
            EXPECT_TRUE(at::outputResting()) << c.name;
        }
        // Three seconds with no render pass shows the device truly rests and does not keep polling
        // on its own.
        EXPECT_FALSE(calledDuring(3000)) << c.name << ": no callback while idle";
        BASS_StreamFree(h);
    }
}

TEST_F(OutputRestTest, PlayAfterARestStartsTheSoundAtOnce) {
    const HSTREAM h = openTone();
    // Nothing is ever played before this wait, so the grace counts from start-up.
    at::advanceMs(kGraceMs + 500);
    ASSERT_TRUE(at::outputResting()) << "nothing played since start-up";
    at::captured().clear();
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    EXPECT_FALSE(at::outputResting());
    at::advanceMs(50);
    const auto& got = at::captured();
    // 50 ms at 44100 Hz is 2205 frames, or 4410 interleaved samples. The comparison with the
    // file's start shows that waking loses no samples and adds no silence.
    ASSERT_EQ(got.size(), 2u * 2205u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), source_.begin())) << "the file from its first sample";
}

TEST_F(OutputRestTest, PauseAndResumeAcrossARestKeepThePositionSampleExactly) {
    const HSTREAM h = openTone();
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::advanceFrames(12345);
    ASSERT_TRUE(BASS_ChannelPause(h));
    const QWORD pos = BASS_ChannelGetPosition(h, BASS_POS_BYTE);
    // Each frame is 4 bytes, two sides of 16 bits, so 12345 frames is byte 49380.
    EXPECT_EQ(pos, 12345u * 4u);
    at::advanceMs(kGraceMs + 1000);
    ASSERT_TRUE(at::outputResting());
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), pos);
    at::captured().clear();
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    // 4410 frames is 100 ms. The position must advance by exactly 17640 bytes, and the audio must
    // resume at interleaved sample 2 * 12345 of the file.
    at::advanceFrames(4410);
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), pos + 4410u * 4u);
    const auto& got = at::captured();
    ASSERT_EQ(got.size(), 2u * 4410u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), source_.begin() + 2 * 12345)) << "on from the same sample";
}

} // namespace
