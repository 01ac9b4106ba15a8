// What BASS_StreamCreateFile accepts: files with a damaged or implausible header give no handle (the
// program's usual "cannot play" path); the edges of what real files hold still open and play.
#include "audio/bass.h"
#include "audio/decoder.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;

void putLe(std::vector<char>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One second of a loud tone with a little noise at 44.1 kHz as 16-bit PCM; the noise makes the
// bytes vary the way music does, so stray MPEG sync words turn up in them.
std::vector<int16_t> musicLikePcm(int channels, int64_t frames) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    std::vector<int16_t> out;
    for (int64_t i = 0; i < frames; ++i) {
        const double s =
            20000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 44100.0);
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<int16_t>(std::lrint(s) + noise(rng)));
    }
    return out;
}

struct Header {
    uint32_t rate = 44100;
    uint32_t channels = 2;
    uint32_t dataBytes = ~0u; // ~0: the true size
};

// A canonical 16-bit PCM WAV whose header says what `h` says, whatever the data really is.
std::vector<char> wavFile(const Header& h, const std::vector<int16_t>& samples) {
    const auto trueBytes = static_cast<uint32_t>(samples.size() * 2);
    const uint32_t data = h.dataBytes == ~0u ? trueBytes : h.dataBytes;
    std::vector<char> b{'R', 'I', 'F', 'F'};
    putLe(b, 36 + trueBytes, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(b, 16, 4);
    putLe(b, 1, 2);
    putLe(b, h.channels, 2);
    putLe(b, h.rate, 4);
    putLe(b, h.rate * h.channels * 2, 4);
    putLe(b, h.channels * 2, 2);
    putLe(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLe(b, data, 4);
    for (int16_t s : samples)
        putLe(b, static_cast<uint16_t>(s), 2);
    return b;
}

struct HeaderCase {
    const char* name;
    Header header;
    int pcmChannels; // channels of the PCM actually stored
    bool opens;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

const HeaderCase kHeaderCases[] = {
    // Rates no real file has: the resampler cannot cope with them, or the position runs away from the sound.
    {"Rate0", {0, 2}, 2, false},
    {"Rate1", {1, 2}, 2, false},
    {"Rate2", {2, 2}, 2, false},
    {"Rate25", {25, 2}, 2, false},
    {"Rate999", {999, 2}, 2, false},
    {"Rate384001", {384001, 2}, 2, false},
    {"RateMaxInt", {2147483647, 2}, 2, false},
    // Channel counts.
    {"Channels0", {44100, 0}, 2, false},
    {"Channels9", {44100, 9}, 9, false},
    {"Channels64", {44100, 64}, 64, false},
    // A data chunk of no bytes: nothing to play, and the PCM after it is not MPEG.
    {"DataSize0", {44100, 2, 0}, 2, false},
    // The edges of what is accepted.
    {"Rate1000", {1000, 2}, 2, true},
    {"Rate384000", {384000, 2}, 2, true},
    {"Channels8", {44100, 8}, 8, true},
    {"Mono", {44100, 1}, 1, true},
};

// A table of files opened on the virtual output, each in a folder of its own.
template <class Case> class OnVirtualOutput : public at::OnVirtualEngine<::testing::TestWithParam<Case>> {
protected:
    void SetUp() override { this->StartEngine(); }
    fixtures::TempDir dir_;
};

class DamagedWavHeader : public OnVirtualOutput<HeaderCase> {};

TEST_P(DamagedWavHeader, RefusedAtOpenOrPlaysToItsEnd) {
    const HeaderCase& c = GetParam();
    const std::string path = dir_.path(std::string(c.name) + ".wav");
    {
        const auto bytes = wavFile(c.header, musicLikePcm(c.pcmChannels, 44100));
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    for (uint32_t flags : {0u, BASS_STREAM_DECODE}) {
        SCOPED_TRACE(flags);
        const HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, flags);
        if (!c.opens) {
            EXPECT_EQ(h, 0u);
            BASS_StreamFree(h);
            continue;
        }
        ASSERT_NE(h, 0u);
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
        EXPECT_EQ(info.freq, c.header.rate);
        EXPECT_EQ(info.chans, c.header.channels);
        const QWORD bytes = BASS_ChannelGetLength(h, BASS_POS_BYTE);
        EXPECT_EQ(bytes, QWORD{44100} * 2 * c.header.channels);
        if (flags == 0) {
            // Plays for as long as its length says, then stops, without a crash in the resampler.
            const double secs = BASS_ChannelBytes2Seconds(h, bytes);
            ASSERT_TRUE(BASS_ChannelPlay(h, false));
            at::advanceMs(secs * 1000.0 * 0.5);
            EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
            at::advanceMs(secs * 1000.0 * 0.5 + 300.0);
            EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        }
        BASS_StreamFree(h);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, DamagedWavHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& p) {
                             return std::string(p.param.name);
                         });

// PCM whose bytes hold stray MPEG sync words: a tone with noise, as in the files that were found to
// open as a few milliseconds of silent MP3 once the WAV reader had refused their header.
std::vector<int16_t> strayPcm(unsigned seed) {
    std::mt19937 rng(seed);
    const double f = 100.0 + seed * 37.0;
    std::vector<int16_t> out;
    for (int i = 0; i < 2 * 44100; ++i) {
        const double s = 8000.0 * std::sin(2.0 * 3.14159265358979 * f * i / 44100.0) +
                         static_cast<int>(rng() % 2000) - 1000;
        out.push_back(static_cast<int16_t>(std::lrint(s)));
        out.push_back(static_cast<int16_t>(std::lrint(s * 0.5)));
    }
    return out;
}

struct RefusedWavCase {
    const char* name;
    Header header;
    bool headerless = false; // the PCM alone, under an MP3 name
};

void PrintTo(const RefusedWavCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusedWavCase kRefusedWavCases[] = {
    {"DataSize0", {44100, 2, 0}},
    {"Rate0", {0, 2}},
    {"Channels0", {44100, 0}},
    {"NoHeaderAtAll", {}, true},
};

class WavRefusedByTheReader : public OnVirtualOutput<RefusedWavCase> {};

TEST_P(WavRefusedByTheReader, DoesNotOpenAsMp3) {
    const RefusedWavCase& c = GetParam();
    for (unsigned seed : {22u, 24u, 32u, 33u, 39u}) {
        SCOPED_TRACE(seed);
        const std::string path =
            dir_.path(std::string(c.name) + std::to_string(seed) + (c.headerless ? ".mp3" : ".wav"));
        {
            auto bytes = wavFile(c.header, strayPcm(seed));
            if (c.headerless)
                bytes.erase(bytes.begin(), bytes.begin() + 44);
            std::ofstream out(path, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
        EXPECT_EQ(h, 0u);
        BASS_StreamFree(h);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, WavRefusedByTheReader, ::testing::ValuesIn(kRefusedWavCases),
                         [](const ::testing::TestParamInfo<RefusedWavCase>& p) {
                             return std::string(p.param.name);
                         });

// ---- MP3s whose length is not what a tag says, and a frame count without a thread ----

class Mp3Stream : public at::OnVirtualEngine<> {
protected:
    void SetUp() override { StartEngine(); }
    // `seconds` of a stereo tone at 44.1 kHz and 128 kbps, with or without the encoder's tag.
    std::string toneMp3(const std::string& name, double seconds, bool infoTag = true) {
        const std::string path = dir_.path(name);
        EXPECT_TRUE(fixtures::writeMp3(path,
                                       fixtures::sine(440.0, std::vector<double>{0.5, 0.3}, 44100,
                                                      static_cast<int64_t>(seconds * 44100)),
                                       44100, 2, 128, nullptr, infoTag));
        return path;
    }
    static std::vector<char> bytesOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // What a full decode of the file gives, in frames.
    static int64_t decodedFrames(const std::string& path) {
        auto dec = audio::openDecoder(path);
        if (!dec)
            return -1;
        std::vector<float> buf(2 * 4096);
        int64_t total = 0;
        for (int64_t n; (n = dec->read(buf.data(), 4096)) > 0;)
            total += n;
        return total;
    }
    fixtures::TempDir dir_;
};

// The tester's file: 5 s at 128 kbps with FF FF FF FF written over the tag's frame count (8 bytes after
// "Info"). The length never goes beyond what the bytes can hold, becomes the 5 s that are there, and
// all of them play.
TEST_F(Mp3Stream, FrameCountThatLiesPlaysTheFileAsItIs) {
    auto bytes = bytesOf(toneMp3("five.mp3", 5.0));
    size_t marker = 0;
    while (marker + 4 <= std::min<size_t>(bytes.size(), 512) && std::memcmp(&bytes[marker], "Info", 4) != 0)
        ++marker;
    ASSERT_LT(marker + 12, bytes.size()) << "no Info tag";
    std::memset(&bytes[marker + 8], 0xFF, 4);
    const std::string path = dir_.path("liar.mp3");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    // The lowest MPEG-1 bit rate, 32 kbps, is what the bytes can hold at most.
    const double most = static_cast<double>(bytes.size()) * 8.0 / 32000.0;
    EXPECT_LE(BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h, BASS_POS_BYTE)), most) << "at open";
    at::waitForExactLength(h);
    const QWORD length = BASS_ChannelGetLength(h, BASS_POS_BYTE);
    EXPECT_EQ(length, static_cast<QWORD>(decodedFrames(path)) * 4);
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, length), 5.0, 0.03);

    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::advanceMs(4900);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    at::advanceMs(400);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    BASS_StreamFree(h);
}

// When no thread can be had for the frame count, the stream still opens (its frames counted before
// it is handed out, so its length is exact at once) instead of an exception ending the program.
TEST_F(Mp3Stream, FrameCountThreadThatCannotStart) {
    const std::string untagged = toneMp3("untagged.mp3", 1.0, false);
    const std::string tagged = toneMp3("tagged.mp3", 1.0); // a playing stream still wants its index
    struct Restore {
        ~Restore() { at::failThreadStarts(false); }
    } restore;
    at::failThreadStarts(true);
    for (const std::string& path : {untagged, tagged}) {
        for (uint32_t flags : {0u, BASS_STREAM_DECODE}) {
            SCOPED_TRACE(path + (flags != 0 ? " decode" : " play"));
            HSTREAM h = 0;
            ASSERT_NO_THROW(h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, flags));
            ASSERT_NE(h, 0u);
            EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), static_cast<QWORD>(decodedFrames(path)) * 4);
            if (flags == 0) {
                ASSERT_TRUE(BASS_ChannelPlay(h, false));
                at::advanceMs(900);
                EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
                // A seek goes where it is told.
                ASSERT_TRUE(BASS_ChannelSetPosition(h, 4 * 22050, BASS_POS_BYTE));
                EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), QWORD{4 * 22050});
                at::advanceMs(700);
                EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
            }
            BASS_StreamFree(h);
        }
    }
}

} // namespace
