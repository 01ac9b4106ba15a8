// Files of more than two channels heard through the stereo device, and 32-bit integer samples
// converted without a second rounding.
#include "audio/bass.h"
#include "audio/decoder.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;

void putLe(std::vector<char>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A PCM WAV of `bits` per sample; with a speaker mask it is WAVE_FORMAT_EXTENSIBLE, as surround
// files are written.
std::vector<char> pcmWav(const std::vector<int32_t>& samples, int rate, int channels, int bits,
                         uint32_t mask) {
    const int bytesPer = bits / 8;
    const auto dataBytes = static_cast<uint32_t>(samples.size() * static_cast<size_t>(bytesPer));
    const bool extensible = mask != 0;
    const uint32_t fmtBytes = extensible ? 40 : 16;
    std::vector<char> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    putLe(b, 4 + 8 + fmtBytes + 8 + dataBytes, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(b, fmtBytes, 4);
    putLe(b, extensible ? 0xFFFE : 1, 2);
    putLe(b, static_cast<uint32_t>(channels), 2);
    putLe(b, static_cast<uint32_t>(rate), 4);
    putLe(b, static_cast<uint32_t>(rate * channels * bytesPer), 4);
    putLe(b, static_cast<uint32_t>(channels * bytesPer), 2);
    putLe(b, static_cast<uint32_t>(bits), 2);
    if (extensible) {
        putLe(b, 22, 2);
        putLe(b, static_cast<uint32_t>(bits), 2);
        putLe(b, mask, 4);
        // KSDATAFORMAT_SUBTYPE_PCM
        const unsigned char guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        b.insert(b.end(), guid, guid + 16);
    }
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLe(b, dataBytes, 4);
    for (int32_t s : samples)
        putLe(b, static_cast<uint32_t>(s) >> (32 - bits), bytesPer);
    return b;
}

void writeFile(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr double kHalf = 0.70710678; // -3 dB

struct Share {
    double left, right;
};

struct LayoutCase {
    const char* name;
    int channels;
    uint32_t mask;             // 0: a plain WAV, which names no speakers
    std::vector<Share> shares; // of each channel, before the scaling that keeps the sum in range
    double scale;
};

std::ostream& operator<<(std::ostream& os, const LayoutCase& c) {
    return os << c.name;
}

const double k51 = 1.0 / (1.0 + 2.0 * kHalf);
const LayoutCase kLayouts[] = {
    {"5.1 plain", 6, 0, {{1, 0}, {0, 1}, {kHalf, kHalf}, {0, 0}, {kHalf, 0}, {0, kHalf}}, k51},
    {"5.1 back", 6, 0x3F, {{1, 0}, {0, 1}, {kHalf, kHalf}, {0, 0}, {kHalf, 0}, {0, kHalf}}, k51},
    {"5.1 side", 6, 0x60F, {{1, 0}, {0, 1}, {kHalf, kHalf}, {0, 0}, {kHalf, 0}, {0, kHalf}}, k51},
    // Four channels are a quad without a mask, but this mask says front centre and back centre.
    {"4.0 mask", 4, 0x107, {{1, 0}, {0, 1}, {kHalf, kHalf}, {0.5, 0.5}}, 1.0 / (1.0 + kHalf + 0.5)},
    {"quad plain", 4, 0, {{1, 0}, {0, 1}, {kHalf, 0}, {0, kHalf}}, 1.0 / (1.0 + kHalf)},
    {"7.1 plain",
     8,
     0,
     {{1, 0}, {0, 1}, {kHalf, kHalf}, {0, 0}, {kHalf, 0}, {0, kHalf}, {kHalf, 0}, {0, kHalf}},
     1.0 / (1.0 + 3.0 * kHalf)},
    {"mono", 1, 0, {{1, 1}}, 1.0},
};

class Downmix : public at::OnVirtualEngine<::testing::TestWithParam<LayoutCase>> {
protected:
    fixtures::TempDir tmp_;
};

// Channel k alone sounds in the k-th stretch, at half scale, so each stretch shows that channel's
// share on each side of what the device plays.
TEST_P(Downmix, EachChannelsShareOnEachSide) {
    const LayoutCase& c = GetParam();
    StartEngine();
    constexpr int kStretch = 2000;
    constexpr int32_t kLevel = 0x40000000; // half scale
    std::vector<int32_t> samples(static_cast<size_t>(kStretch * c.channels * c.channels), 0);
    for (int k = 0; k < c.channels; ++k)
        for (int i = 0; i < kStretch; ++i)
            samples[static_cast<size_t>((k * kStretch + i) * c.channels + k)] = kLevel;
    const std::string path = tmp_.path("layout.wav");
    writeFile(path, pcmWav(samples, 44100, c.channels, 16, c.mask));

    const HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    at::captured().clear();
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::advanceFrames(int64_t{kStretch} * c.channels);
    const std::vector<int16_t>& out = at::captured();
    ASSERT_GE(out.size(), static_cast<size_t>(2 * kStretch * c.channels));

    double sumL = 0, sumR = 0;
    for (int k = 0; k < c.channels; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k));
        const size_t mid = static_cast<size_t>(k * kStretch + kStretch / 2);
        const double left = out[2 * mid] / 16384.0, right = out[2 * mid + 1] / 16384.0;
        EXPECT_NEAR(left, c.shares[static_cast<size_t>(k)].left * c.scale, 1.0 / 16384);
        EXPECT_NEAR(right, c.shares[static_cast<size_t>(k)].right * c.scale, 1.0 / 16384);
        sumL += left;
        sumR += right;
    }
    // Every channel at full scale at once still fits.
    EXPECT_LE(std::max(sumL, sumR), 1.0 + 4.0 / 16384);
    BASS_StreamFree(h);
}

// The envelope's scan reads levels from a decode stream: a passage in the centre alone shows there.
TEST_P(Downmix, EachChannelShowsInADecodeStreamsLevels) {
    const LayoutCase& c = GetParam();
    StartEngine();
    constexpr int kStretch = 4410; // five level readings of 20 ms each
    std::vector<int32_t> samples(static_cast<size_t>(kStretch * c.channels * c.channels), 0);
    for (int k = 0; k < c.channels; ++k)
        for (int i = 0; i < kStretch; ++i)
            samples[static_cast<size_t>((k * kStretch + i) * c.channels + k)] = 0x40000000;
    const std::string path = tmp_.path("scan.wav");
    writeFile(path, pcmWav(samples, 44100, c.channels, 16, c.mask));
    const HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    for (int k = 0; k < c.channels; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k));
        uint32_t level = 0;
        for (int r = 0; r < 5; ++r)
            level = BASS_ChannelGetLevel(h);
        const Share& s = c.shares[static_cast<size_t>(k)];
        EXPECT_NEAR((level & 0xFFFF) / 32768.0, 0.5 * s.left * c.scale, 2.0 / 32768);
        EXPECT_NEAR((level >> 16) / 32768.0, 0.5 * s.right * c.scale, 2.0 / 32768);
    }
    BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Downmix, ::testing::ValuesIn(kLayouts));

// k / 2^16 rounded to the nearest integer, halves to even: the 16-bit sample of a 32-bit one.
int32_t roundTo16(int32_t k) {
    return static_cast<int32_t>(std::nearbyint(std::ldexp(static_cast<double>(k), -16)));
}

TEST(Int32Wav, EachSampleRoundsToSixteenBitsAsTheIntegerDoes) {
    // The hard cases lie just beside half a 16-bit step, where a float's own rounding decides;
    // random ones and the extremes besides.
    std::vector<int32_t> samples = {INT32_MIN, INT32_MAX, 0, 1, -1, 0x7FFF8000, -0x7FFF8000, 0x00017FFF};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> near(-0x80, 0x80);
    for (int i = 0; i < 20000; ++i) {
        const int32_t high = any(rng) & ~0xFFFF;
        samples.push_back(static_cast<int32_t>(static_cast<uint32_t>(high) | 0x8000u) + near(rng));
        samples.push_back(any(rng));
    }
    fixtures::TempDir tmp;
    const std::string path = tmp.path("int32.wav");
    writeFile(path, pcmWav(samples, 44100, 2, 32, 0));

    auto dec = audio::openDecoder(path);
    ASSERT_TRUE(dec);
    ASSERT_EQ(dec->format().frames, static_cast<int64_t>(samples.size() / 2));
    std::vector<float> got(samples.size());
    ASSERT_EQ(dec->read(got.data(), dec->format().frames), dec->format().frames);
    int wrong = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const int32_t want = std::clamp(roundTo16(samples[i]), -32768, 32767);
        const auto heard = static_cast<int32_t>(std::clamp(std::lrint(got[i] * 32768.0f), -32768L, 32767L));
        if (heard != want && ++wrong <= 5)
            ADD_FAILURE() << "sample " << i << " = " << samples[i] << ": " << heard << " instead of " << want;
        // Below 2^24 a float holds the integer whole.
        if (std::abs(static_cast<int64_t>(samples[i])) < (int64_t{1} << 24)) {
            EXPECT_EQ(got[i], std::ldexp(static_cast<float>(samples[i]), -31));
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
