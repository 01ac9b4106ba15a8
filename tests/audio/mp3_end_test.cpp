// A playing MP3 goes on until its decoder has nothing more, whatever its length said at open or
// after the count, and its length then is what played: what mpg123 decodes, on the virtual output,
// with the frame count running and held back.
#include "audio/bass.h"
#include "audio/test_hooks.h"
#include "mp3_bytes.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;
using mp3bytes::Bytes;

struct EndCase {
    const char* name;
    // Makes the file in `t`; returns its bytes.
    Bytes (*make)(const fixtures::TempDir& t);
    bool holdCount; // the count waits, so only the decoder's end can set the length right
    // Frames of another rate, converted: in float here and in 16 bits in mpg123, they may differ.
    int convertedFrames = 0;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes encode(const fixtures::TempDir& t, const std::vector<float>& tone, int rate,
             const fixtures::Mp3Options& o) {
    const auto path = t.path("part.mp3");
    EXPECT_TRUE(fixtures::writeMp3(path, tone, rate, 2, o));
    return mp3bytes::read(path);
}

// 2 s at 44.1 kHz without a tag, then one MPEG-2 frame: counted as frames times the last frame's
// 576 samples, this played half and stopped.
Bytes mpeg2FrameAtTheEnd(const fixtures::TempDir& t) {
    Bytes b = encode(t, fixtures::sine(440.0, 0.5, 44100, 2, 2 * 44100), 44100, {128, false, false});
    const Bytes other = encode(t, fixtures::sine(330.0, 0.5, 22050, 2, 22050), 22050, {64, false, false});
    const auto f = mp3bytes::frames(other).at(5);
    b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(f.offset),
             other.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size));
    return b;
}

// 1 s at 128 kbps with its tag, then 3 s at 32 kbps without one: the estimate at the tag's mean
// frame size gives the second part a quarter of its length.
Bytes shortEstimate(const fixtures::TempDir& t) {
    Bytes b = encode(t, fixtures::sine(440.0, 0.5, 44100, 2, 44100), 44100, {128, true, false});
    const Bytes tail = encode(t, fixtures::sine(1000.0, 0.4, 44100, 2, 3 * 44100), 44100, {32, false, false});
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// The tag's frame count halved.
Bytes countHalved(const fixtures::TempDir& t) {
    Bytes b = encode(t, fixtures::sine(440.0, 0.5, 44100, 2, 2 * 44100), 44100, {128, true, false});
    mp3bytes::patchTag(b, 8, mp3bytes::tagField(b, 8) / 2, "Xing");
    return b;
}

const EndCase kCases[] = {
    {"Mpeg2FrameAtTheEnd", mpeg2FrameAtTheEnd, false, 1},
    {"Mpeg2FrameAtTheEndCountHeld", mpeg2FrameAtTheEnd, true, 1},
    {"ShortEstimateCountHeld", shortEstimate, true},
    {"XingCountHalved", countHalved, false},
    {"XingCountHalvedCountHeld", countHalved, true},
};

class Mp3End : public at::OnVirtualEngine<::testing::TestWithParam<EndCase>> {
protected:
    void TearDown() override {
        at::holdLengthCounts(false);
        OnVirtualEngine::TearDown();
    }
    static void count(HSYNC, HCHANNEL, uint32_t, void* user) {
        static_cast<std::atomic<int>*>(user)->fetch_add(1);
    }
    fixtures::TempDir tmp_;
};

TEST_P(Mp3End, PlaysWhatTheDecoderHasAndTheLengthFollows) {
    const EndCase& c = GetParam();
    StartEngine();
    const auto path = tmp_.path("track.mp3");
    mp3bytes::write(path, c.make(tmp_));
    const auto reference = mp3bytes::mpg123Decode(path, 44100);
    if (!reference.ran)
        GTEST_SKIP() << "mpg123 cannot be run (scripts/setup installs it)";
    const std::vector<int16_t>& expected = reference.samples;
    const auto frames = static_cast<int64_t>(expected.size() / 2);
    ASSERT_GT(frames, 0);

    at::holdLengthCounts(c.holdCount);
    const HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    if (!c.holdCount)
        at::waitForExactLength(h);
    std::atomic<int> ends{0};
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &Mp3End::count, &ends), 0u);
    at::captured().clear();
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    for (int64_t played = 0; ends.load() == 0 && played < 4 * frames; played += 4410) {
        at::advanceFrames(4410);
        at::waitForSyncs();
    }
    ASSERT_EQ(ends.load(), 1);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), static_cast<QWORD>(frames) * 4);

    const std::vector<int16_t>& out = at::captured();
    ASSERT_GE(out.size(), expected.size()) << "less played than mpg123 decodes";
    size_t apart = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        apart += std::abs(out[i] - expected[i]) > 2 ? 1 : 0;
    EXPECT_LE(apart, static_cast<size_t>(c.convertedFrames) * 2 * 1152)
        << "other samples than mpg123 decodes";
    size_t after = 0;
    for (size_t i = expected.size(); i < out.size(); ++i)
        after += out[i] != 0 ? 1 : 0;
    EXPECT_EQ(after, 0u) << "sound after the decoder's end";
    BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3End, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EndCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
