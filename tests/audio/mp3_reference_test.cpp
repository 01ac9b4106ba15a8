// MP3 files changed byte by byte after encoding (a frame of another MPEG version spliced in, a frame
// count that lies, junk before the frames, free format) against the mpg123 program's decode of the
// same file: the length counted, the frames read, the frames after a seek to the middle, the samples.
#include "audio/decoder.h"
#include "mp3_bytes.h"
#include "support/fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using mp3bytes::Bytes;

// Two three-second tones, each with its encoder tag and without: MPEG-1 at 44.1 kHz and MPEG-2 at
// 22.05 kHz, stereo.
struct Sources {
    Bytes v1, v2, v1Plain, v2Plain;
};

struct ReferenceCase {
    const char* name;
    Bytes (*make)(const Sources&);
    // Frames of another rate, converted to the file's: the library's converter runs in float here and
    // in 16 bits in mpg123, so their samples may differ by more than rounding.
    int convertedFrames = 0;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes withFrameOf(const Bytes& file, const Bytes& other, size_t frameIndex, size_t at) {
    const auto frames = mp3bytes::frames(other);
    const auto& f = frames.at(5); // an audio frame, well past the other file's tag
    Bytes out = file;
    const auto mine = mp3bytes::frames(file);
    const size_t offset = frameIndex < mine.size() ? mine[frameIndex].offset : at;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(offset),
               other.begin() + static_cast<std::ptrdiff_t>(f.offset),
               other.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size));
    return out;
}

Bytes appended(const Bytes& file, const Bytes& other) {
    return withFrameOf(file, other, SIZE_MAX, file.size());
}

Bytes countTimes(const Bytes& file, const char* marker, double factor) {
    Bytes out = file;
    const uint32_t truth = mp3bytes::tagField(out, 8);
    mp3bytes::patchTag(out, 8, static_cast<uint32_t>(std::lround(truth * factor)), marker);
    return out;
}

// Junk that holds no sync word: bytes below 0xE0.
Bytes junkAt(const Bytes& file, size_t frameIndex, size_t bytes) {
    Bytes junk(bytes);
    for (size_t i = 0; i < bytes; ++i)
        junk[i] = static_cast<char>((i * 37 + 11) % 0xDF);
    Bytes out = file;
    const size_t offset = frameIndex == 0 ? 0 : mp3bytes::frames(file).at(frameIndex).offset;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(offset), junk.begin(), junk.end());
    return out;
}

const ReferenceCase kCases[] = {
    {"Mpeg2FrameAtTheEnd", [](const Sources& s) { return appended(s.v1, s.v2); }, 1},
    {"Mpeg2FrameAtTheEndUntagged", [](const Sources& s) { return appended(s.v1Plain, s.v2Plain); }, 1},
    {"Mpeg2FrameInTheMiddle", [](const Sources& s) { return withFrameOf(s.v1, s.v2, 60, 0); }, 1},
    {"Mpeg1FrameAtTheEnd", [](const Sources& s) { return appended(s.v2, s.v1); }, 1},
    {"Mpeg1FrameAtTheEndUntagged", [](const Sources& s) { return appended(s.v2Plain, s.v1Plain); }, 1},
    {"Mpeg1FrameInTheMiddle", [](const Sources& s) { return withFrameOf(s.v2, s.v1, 60, 0); }, 1},
    {"XingCountHalved", [](const Sources& s) { return countTimes(s.v1, "Xing", 0.5); }},
    {"XingCountTripled", [](const Sources& s) { return countTimes(s.v1, "Xing", 3.0); }},
    {"InfoCountHalved", [](const Sources& s) { return countTimes(s.v1, nullptr, 0.5); }},
    {"InfoCountTripled", [](const Sources& s) { return countTimes(s.v1, nullptr, 3.0); }},
    {"JunkBeforeTheTag", [](const Sources& s) { return junkAt(s.v1, 0, 3000); }},
    {"JunkAfterTheTag", [](const Sources& s) { return junkAt(s.v1, 1, 700); }},
    {"JunkAfterTheSecondFrame", [](const Sources& s) { return junkAt(s.v1, 3, 1000); }},
    {"JunkBeyondTheResyncBound", [](const Sources& s) { return junkAt(s.v1, 3, 5000); }},
    {"JunkBeforeUntaggedFrames", [](const Sources& s) { return junkAt(s.v1Plain, 0, 3000); }},
    {"JunkBetweenUntaggedFrames", [](const Sources& s) { return junkAt(s.v1Plain, 2, 900); }},
};

class Mp3AgainstMpg123Table : public ::testing::TestWithParam<ReferenceCase> {
protected:
    static void SetUpTestSuite() {
        fixtures::TempDir t;
        const auto v1 = fixtures::sine(440.0, std::vector<double>{0.6, 0.3}, 44100, 3 * 44100);
        const auto v2 = fixtures::sine(330.0, std::vector<double>{0.3, 0.6}, 22050, 3 * 22050);
        const auto make = [&](const std::vector<float>& tone, int rate, int kbps, bool tag) {
            const auto path = t.path("source.mp3");
            EXPECT_TRUE(fixtures::writeMp3(path, tone, rate, 2, fixtures::Mp3Options{kbps, tag, false}));
            return mp3bytes::read(path);
        };
        sources_ = new Sources{make(v1, 44100, 128, true), make(v2, 22050, 64, true),
                               make(v1, 44100, 128, false), make(v2, 22050, 64, false)};
    }
    static void TearDownTestSuite() {
        delete sources_;
        sources_ = nullptr;
    }
    static Sources* sources_;
    fixtures::TempDir tmp_;
};

Sources* Mp3AgainstMpg123Table::sources_ = nullptr;

// What mpg123 decodes is what plays: the length counted before a frame is read, the frames read, the
// length once read, the samples (its 16-bit output, a step apart at most), and the same after a seek
// to the middle.
TEST_P(Mp3AgainstMpg123Table, PlaysWhatMpg123Decodes) {
    const auto path = tmp_.path("case.mp3");
    mp3bytes::write(path, GetParam().make(*sources_));
    auto dec = audio::openDecoder(path);
    ASSERT_NE(dec, nullptr);
    const int rate = dec->format().rate;
    const auto reference = mp3bytes::mpg123Decode(path, rate);
    if (!reference.ran)
        GTEST_SKIP() << "mpg123 cannot be run (scripts/setup installs it)";
    ASSERT_EQ(dec->format().channels, 2);
    const auto refFrames = static_cast<int64_t>(reference.samples.size() / 2);
    ASSERT_GT(refFrames, 0);

    dec->waitForExactLength();
    EXPECT_EQ(dec->format().frames, refFrames) << "counted";
    const auto got = mp3bytes::readAll(*dec);
    EXPECT_EQ(static_cast<int64_t>(got.size() / 2), refFrames) << "read";
    EXPECT_EQ(dec->format().frames, refFrames) << "after reading";
    const size_t mayDiffer = static_cast<size_t>(GetParam().convertedFrames) * 2 * 1152;
    EXPECT_LE(mp3bytes::samplesApart(got, reference.samples, 0), mayDiffer);

    const int64_t middle = refFrames / 2;
    ASSERT_TRUE(dec->seek(middle));
    const auto rest = mp3bytes::readAll(*dec);
    EXPECT_EQ(static_cast<int64_t>(rest.size() / 2), refFrames - middle) << "after a seek to the middle";
    EXPECT_LE(mp3bytes::samplesApart(rest, reference.samples, 2 * static_cast<size_t>(middle)), mayDiffer);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3AgainstMpg123Table, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& p) {
                             return std::string(p.param.name);
                         });

// Free format (no bit rate in the headers), with the encoder's tag and without: the tag's padding is
// cut as mpg123 cuts it.
TEST(Mp3FreeFormat, PlaysWhatMpg123Decodes) {
    fixtures::TempDir t;
    const auto tone = fixtures::sine(440.0, std::vector<double>{0.6, 0.3}, 44100, 3 * 44100);
    for (const bool tag : {true, false}) {
        SCOPED_TRACE(tag ? "with tag" : "without tag");
        const auto path = t.path(tag ? "free-tag.mp3" : "free.mp3");
        ASSERT_TRUE(fixtures::writeMp3(path, tone, 44100, 2, fixtures::Mp3Options{150, tag, true}));
        auto dec = audio::openDecoder(path);
        ASSERT_NE(dec, nullptr);
        const auto reference = mp3bytes::mpg123Decode(path, 44100);
        if (!reference.ran)
            GTEST_SKIP() << "mpg123 cannot be run (scripts/setup installs it)";
        const auto refFrames = static_cast<int64_t>(reference.samples.size() / 2);
        if (tag) {
            EXPECT_EQ(refFrames, 3 * 44100) << "mpg123 cuts delay and padding";
        }
        dec->waitForExactLength();
        EXPECT_EQ(dec->format().frames, refFrames) << "counted";
        const auto got = mp3bytes::readAll(*dec);
        EXPECT_EQ(static_cast<int64_t>(got.size() / 2), refFrames) << "read";
        EXPECT_EQ(mp3bytes::samplesApart(got, reference.samples, 0), 0u);
        const int64_t middle = refFrames / 2;
        ASSERT_TRUE(dec->seek(middle));
        EXPECT_EQ(static_cast<int64_t>(mp3bytes::readAll(*dec).size() / 2), refFrames - middle);
    }
}

} // namespace
