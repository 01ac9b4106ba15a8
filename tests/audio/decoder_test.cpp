#include "audio/decoder.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <tuple>

namespace {

using fixtures::WavFormat;

// Reads to the end in odd-sized chunks; the bound turns a decoder that never ends into a failure.
std::vector<float> readAll(audio::Decoder& dec, int64_t maxFrames = 10'000'000) {
    const int channels = dec.format().channels;
    std::vector<float> all;
    std::vector<float> chunk(static_cast<size_t>(1000 * channels));
    int64_t total = 0;
    while (total <= maxFrames) {
        const int64_t got = dec.read(chunk.data(), 1000);
        if (got <= 0) {
            break;
        }
        EXPECT_LE(got, 1000);
        all.insert(all.end(), chunk.begin(), chunk.begin() + got * channels);
        total += got;
    }
    EXPECT_LE(total, maxFrames) << "decoder did not stop";
    return all;
}

std::vector<float> readFrames(audio::Decoder& dec, int64_t frames) {
    std::vector<float> out(static_cast<size_t>(frames * dec.format().channels));
    int64_t done = 0;
    while (done < frames) {
        const int64_t got = dec.read(out.data() + done * dec.format().channels, frames - done);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    out.resize(static_cast<size_t>(done * dec.format().channels));
    return out;
}

std::vector<char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void putLe(std::vector<char>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

// A 16-bit PCM WAV built by hand, so its samples are known exactly and its data size can lie.
std::vector<char> pcm16Wav(const std::vector<int16_t>& samples, int rate, int channels,
                           uint32_t claimedDataBytes = 0) {
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    const uint32_t claimed = claimedDataBytes != 0 ? claimedDataBytes : dataBytes;
    std::vector<char> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    putLe(b, 36 + claimed, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(b, 16, 4);
    putLe(b, 1, 2); // PCM
    putLe(b, static_cast<uint32_t>(channels), 2);
    putLe(b, static_cast<uint32_t>(rate), 4);
    putLe(b, static_cast<uint32_t>(rate * channels * 2), 4);
    putLe(b, static_cast<uint32_t>(channels * 2), 2);
    putLe(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLe(b, claimed, 4);
    for (int16_t s : samples) {
        putLe(b, static_cast<uint16_t>(s), 2);
    }
    return b;
}

float maxAbsDiff(const float* a, const float* b, size_t n) {
    float worst = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return worst;
}

// How channel `ch` of `decoded` matches `reference` (both interleaved): the best-fit gain, and the
// ratio in dB of the signal to what is left after removing that gain. Lossy codecs change the level
// a little, but a shift of even one sample leaves a large residue.
struct Match {
    double gain;
    double residueDb;
};

Match match(const std::vector<float>& reference, const std::vector<float>& decoded, int channels, int ch) {
    double rr = 0.0;
    double rd = 0.0;
    const size_t frames = std::min(reference.size(), decoded.size()) / static_cast<size_t>(channels);
    const auto at = [&](size_t i) { return i * static_cast<size_t>(channels) + static_cast<size_t>(ch); };
    for (size_t i = 0; i < frames; ++i) {
        rr += double{reference[at(i)]} * reference[at(i)];
        rd += double{reference[at(i)]} * decoded[at(i)];
    }
    const double gain = rd / rr;
    double residue = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double e = decoded[at(i)] - gain * reference[at(i)];
        residue += e * e;
    }
    return {gain, 10.0 * std::log10(gain * gain * rr / std::max(residue, 1e-20))};
}

// ---- WAV ----

using WavCase = std::tuple<WavFormat, int /*channels*/, int /*rate*/>;

class WavFormats : public ::testing::TestWithParam<WavCase> {
protected:
    fixtures::TempDir tmp_;
};

// Largest difference between a written float and its read-back for each sample format
// (libsndfile writes with 2^(bits-1)-1 and reads with 2^(bits-1), plus rounding).
float quantisationTolerance(WavFormat fmt) {
    switch (fmt) {
    case WavFormat::Pcm8:
        return 2.0f / 128.0f;
    case WavFormat::Pcm16:
        return 2.0f / 32768.0f;
    case WavFormat::Pcm24:
        return 2.0f / 8388608.0f;
    case WavFormat::Float32:
        return 0.0f;
    }
    return 0.0f;
}

TEST_P(WavFormats, ExactLengthAndSamples) {
    const auto [fmt, channels, rate] = GetParam();
    constexpr int64_t kFrames = 12345;
    // Different levels per channel, so swapped or dropped channels show.
    std::vector<double> amps{0.8, 0.3, 0.5, 0.1, 0.6, 0.2};
    amps.resize(static_cast<size_t>(channels));
    const auto tone = fixtures::sine(997.0, amps, rate, kFrames);
    const auto path = tmp_.path("tone.wav");
    ASSERT_TRUE(fixtures::writeWav(path, tone, rate, channels, fmt));

    auto dec = audio::openDecoder(path);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->format().rate, rate);
    EXPECT_EQ(dec->format().channels, channels);
    EXPECT_EQ(dec->format().frames, kFrames);
    const auto got = readAll(*dec);
    ASSERT_EQ(got.size(), tone.size());
    EXPECT_LE(maxAbsDiff(got.data(), tone.data(), tone.size()), quantisationTolerance(fmt));
}

INSTANTIATE_TEST_SUITE_P(FormatsChannelsRates, WavFormats,
                         ::testing::Combine(::testing::Values(WavFormat::Pcm8, WavFormat::Pcm16,
                                                              WavFormat::Pcm24, WavFormat::Float32),
                                            ::testing::Values(1, 2), ::testing::Values(22050, 44100, 48000)));
INSTANTIATE_TEST_SUITE_P(ManyChannels, WavFormats,
                         ::testing::Values(WavCase{WavFormat::Pcm16, 6, 48000},
                                           WavCase{WavFormat::Float32, 4, 96000}));

class WavDecoder : public ::testing::Test {
protected:
    fixtures::TempDir tmp_;
};

TEST_F(WavDecoder, Pcm16SamplesReadBackAsKOver32768) {
    std::vector<int16_t> samples{-32768, -32767, -16384, -1, 0, 1, 2, 12345, 32766, 32767};
    for (int k = -32768; k < 32768; k += 97) {
        samples.push_back(static_cast<int16_t>(k));
    }
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::vector<int16_t> data = samples;
        data.resize(data.size() / static_cast<size_t>(channels) * static_cast<size_t>(channels));
        const auto path = tmp_.path("ramp" + std::to_string(channels) + ".wav");
        writeBytes(path, pcm16Wav(data, 44100, channels));

        auto dec = audio::openDecoder(path);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->format().frames, static_cast<int64_t>(data.size()) / channels);
        const auto got = readAll(*dec);
        ASSERT_EQ(got.size(), data.size());
        for (size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(got[i], static_cast<float>(data[i]) / 32768.0f) << "sample " << i;
        }
    }
}

TEST_F(WavDecoder, SeekThenReadEqualsContinuousRead) {
    constexpr int64_t kFrames = 20000;
    const auto tone = fixtures::sine(440.0, std::vector<double>{0.7, 0.2}, 44100, kFrames);
    const auto path = tmp_.path("tone.wav");
    ASSERT_TRUE(fixtures::writeWav(path, tone, 44100, 2, WavFormat::Pcm24));
    auto whole = audio::openDecoder(path);
    ASSERT_NE(whole, nullptr);
    const auto continuous = readAll(*whole);
    ASSERT_EQ(continuous.size(), tone.size());

    auto dec = audio::openDecoder(path);
    ASSERT_NE(dec, nullptr);
    // Out of order on purpose, so each seek moves backwards or forwards from a read position.
    for (int64_t at : {12345, 0, 1, 19999, 4095, 4096, 777}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(dec->seek(at));
        const auto got = readFrames(*dec, 1500);
        const auto expected = std::min<int64_t>(1500, kFrames - at);
        ASSERT_EQ(static_cast<int64_t>(got.size()), expected * 2);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), continuous.begin() + at * 2));
    }
    ASSERT_TRUE(dec->seek(kFrames));
    float buf[2];
    EXPECT_EQ(dec->read(buf, 1), 0);
    EXPECT_FALSE(dec->seek(kFrames + 1));
    EXPECT_FALSE(dec->seek(-1));
}

// ---- MP3 ----

struct Mp3Case {
    int rate;
    int channels;
    int kbps;
    int64_t frames;
};

void PrintTo(const Mp3Case& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbps, " << c.frames << " frames";
}

class Mp3Lengths : public ::testing::TestWithParam<Mp3Case> {
protected:
    fixtures::TempDir tmp_;
};

// The LAME tag gives encoder delay and padding, and the decoder's scan counts every frame,
// so the decoded length equals what the encoder was given, and the samples line up with it.
TEST_P(Mp3Lengths, ExactLengthAlignedToTheSource) {
    const Mp3Case c = GetParam();
    const std::vector<double> amps =
        c.channels == 1 ? std::vector<double>{0.5} : std::vector<double>{0.6, 0.15};
    const auto tone = fixtures::sine(1000.0, amps, c.rate, c.frames);
    const auto path = tmp_.path("tone.mp3");
    int64_t framesIn = 0;
    ASSERT_TRUE(fixtures::writeMp3(path, tone, c.rate, c.channels, c.kbps, &framesIn));
    ASSERT_EQ(framesIn, c.frames);

    auto dec = audio::openDecoder(path);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->format().rate, c.rate);
    EXPECT_EQ(dec->format().channels, c.channels);
    EXPECT_EQ(dec->format().frames, framesIn);
    const auto got = readAll(*dec);
    EXPECT_EQ(static_cast<int64_t>(got.size()), framesIn * c.channels);
    // Aligned, the residue is 35 dB (short files) to 80 dB down; one sample off leaves at most 18 dB.
    // LAME quantises a pure tone up to 5% low, hence loose gain bounds (swapped channels are 4x off).
    for (int ch = 0; ch < c.channels; ++ch) {
        const Match m = match(tone, got, c.channels, ch);
        EXPECT_GT(m.residueDb, 30.0) << "channel " << ch;
        EXPECT_NEAR(m.gain, 0.975, 0.05) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, Mp3Lengths,
                         ::testing::Values(Mp3Case{44100, 1, 128, 44100}, Mp3Case{44100, 2, 192, 50000},
                                           Mp3Case{48000, 1, 128, 30001}, Mp3Case{48000, 2, 192, 48000},
                                           Mp3Case{22050, 2, 64, 22050}, Mp3Case{22050, 1, 56, 10000},
                                           Mp3Case{44100, 2, 128, 1000}),
                         [](const ::testing::TestParamInfo<Mp3Case>& p) {
                             return std::to_string(p.param.rate) + "Hz" + std::to_string(p.param.channels) +
                                    "ch" + std::to_string(p.param.kbps) + "k" +
                                    std::to_string(p.param.frames);
                         });

class Mp3Decoder : public ::testing::Test {
protected:
    void SetUp() override {
        tone_ = fixtures::sine(1000.0, std::vector<double>{0.6, 0.15}, 44100, kFrames);
        path_ = tmp_.path("tone.mp3");
        ASSERT_TRUE(fixtures::writeMp3(path_, tone_, 44100, 2, 192));
    }
    static constexpr int64_t kFrames = 44100;
    fixtures::TempDir tmp_;
    std::vector<float> tone_;
    std::string path_;
};

TEST_F(Mp3Decoder, SeekThenReadMatchesContinuousRead) {
    auto whole = audio::openDecoder(path_);
    ASSERT_NE(whole, nullptr);
    const auto continuous = readAll(*whole);
    ASSERT_EQ(static_cast<int64_t>(continuous.size()), kFrames * 2);

    auto dec = audio::openDecoder(path_);
    ASSERT_NE(dec, nullptr);
    for (int64_t at : {30000, 0, 1, 1151, 1152, 1153, 20000, 44000, 5555}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(dec->seek(at));
        const auto got = readFrames(*dec, 2000);
        const auto expected = std::min<int64_t>(2000, kFrames - at);
        ASSERT_EQ(static_cast<int64_t>(got.size()), expected * 2);
        // mpg123 decodes a few frames before the target to rebuild the bit reservoir and filter bank,
        // so only float rounding may differ (measured at most 1.2e-7).
        EXPECT_LT(maxAbsDiff(got.data(), continuous.data() + at * 2, got.size()), 1e-5f);
    }
    ASSERT_TRUE(dec->seek(kFrames));
    float buf[2];
    EXPECT_EQ(dec->read(buf, 1), 0);
    EXPECT_FALSE(dec->seek(kFrames + 1));
}

// A track that loops goes back to its start although its file was removed while it played.
TEST_F(Mp3Decoder, BackToTheStartAfterTheFileIsGone) {
    auto dec = audio::openDecoder(path_);
    ASSERT_NE(dec, nullptr);
    const auto first = readAll(*dec);
    ASSERT_EQ(static_cast<int64_t>(first.size()), kFrames * 2);
    ASSERT_TRUE(std::filesystem::remove(path_));
    ASSERT_TRUE(dec->seek(0));
    const auto again = readAll(*dec);
    ASSERT_EQ(again.size(), first.size());
    EXPECT_LT(maxAbsDiff(again.data(), first.data(), first.size()), 1e-5f);
}

TEST_F(Mp3Decoder, Id3v2TagChangesNothing) {
    // ID3v2.3 header and one TIT2 frame, then padding; the size is a 28-bit "syncsafe" number.
    const std::string title = "korvane test tone";
    std::vector<char> frame{'T', 'I', 'T', '2', 0, 0, 0, static_cast<char>(title.size() + 1), 0, 0, 0};
    frame.insert(frame.end(), title.begin(), title.end());
    frame.resize(frame.size() + 300, 0);
    std::vector<char> file{'I',
                           'D',
                           '3',
                           3,
                           0,
                           0,
                           0,
                           0,
                           static_cast<char>(frame.size() >> 7),
                           static_cast<char>(frame.size() & 0x7f)};
    file.insert(file.end(), frame.begin(), frame.end());
    const auto mp3 = readBytes(path_);
    file.insert(file.end(), mp3.begin(), mp3.end());
    const auto tagged = tmp_.path("tagged.mp3");
    writeBytes(tagged, file);

    auto plain = audio::openDecoder(path_);
    auto withTag = audio::openDecoder(tagged);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(withTag, nullptr);
    EXPECT_EQ(withTag->format().frames, plain->format().frames);
    EXPECT_EQ(readAll(*withTag), readAll(*plain));
}

TEST_F(Mp3Decoder, TruncatedFileDecodesWhatIsThereAndMatchesItsLength) {
    const auto bytes = readBytes(path_);
    const auto half = tmp_.path("half.mp3");
    writeBytes(half, std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));

    auto dec = audio::openDecoder(half);
    ASSERT_NE(dec, nullptr);
    const auto got = readAll(*dec);
    const int64_t frames = static_cast<int64_t>(got.size()) / 2;
    EXPECT_EQ(frames, dec->format().frames);
    // Half the bytes of a CBR file hold about half its frames, one of them the tag's; the encoder and
    // decoder delay are cut at the start; give or take the frame the cut went through.
    EXPECT_NEAR(static_cast<double>(frames), kFrames / 2.0 - 1152.0 - 1105.0, 1152.0);
    float buf[2];
    EXPECT_EQ(dec->read(buf, 1), 0);
}

// Files whose encoder tag does not describe them as they are: every frame there plays, the start is
// trimmed as the tag says, and the length, once counted, is what reading gives.
struct TagMismatchCase {
    const char* name;
    // Makes the file from the 1 s tone "a.mp3" and the 2 s tone "b.mp3"; returns its path.
    std::string (*make)(const fixtures::TempDir&);
    int64_t minFrames, maxFrames;
};

void PrintTo(const TagMismatchCase& c, std::ostream* os) {
    *os << c.name;
}

// An ID3v1 tag: 128 bytes starting "TAG".
std::vector<char> id3v1Tag() {
    std::vector<char> b(128, 0);
    std::memcpy(b.data(), "TAGkorvane joined part", 22);
    return b;
}

// An ID3v2.4 tag with one TIT2 frame and padding: "ID3", version, flags, a syncsafe size, then that
// many bytes.
std::vector<char> id3v2Tag() {
    const std::string title = "korvane joined part";
    std::vector<char> body{'T', 'I', 'T', '2', 0, 0, 0, static_cast<char>(title.size() + 1), 0, 0, 3};
    body.insert(body.end(), title.begin(), title.end());
    body.resize(body.size() + 700, 0); // over 128, so the size takes two syncsafe bytes
    std::vector<char> b{'I', 'D', '3', 4, 0, 0, 0, 0};
    b.push_back(static_cast<char>(body.size() >> 7));
    b.push_back(static_cast<char>(body.size() & 0x7f));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// An APEv2 tag with a header and a footer around one item ("Title").
std::vector<char> apeTag() {
    std::vector<char> item;
    const std::string value = "korvane joined part";
    putLe(item, static_cast<uint32_t>(value.size()), 4);
    putLe(item, 0, 4);
    item.insert(item.end(), {'T', 'i', 't', 'l', 'e', 0});
    item.insert(item.end(), value.begin(), value.end());
    const auto part = [&](bool header) {
        std::vector<char> b{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        putLe(b, 2000, 4);
        putLe(b, static_cast<uint32_t>(item.size() + 32), 4); // the items and the footer
        putLe(b, 1, 4);
        putLe(b, 0x80000000u | (header ? 0x20000000u : 0u), 4);
        b.resize(32, 0);
        return b;
    };
    std::vector<char> b = part(true);
    b.insert(b.end(), item.begin(), item.end());
    const auto footer = part(false);
    b.insert(b.end(), footer.begin(), footer.end());
    return b;
}

// The parts joined end to end; a part named "id3v1", "id3v2" or "ape" is a tag of that kind.
std::string joined(const fixtures::TempDir& t, const std::vector<std::string>& parts,
                   const std::string& name) {
    std::vector<char> all;
    for (const auto& p : parts) {
        const auto b = p == "id3v1"   ? id3v1Tag()
                       : p == "id3v2" ? id3v2Tag()
                       : p == "ape"   ? apeTag()
                                      : readBytes(t.path(p));
        all.insert(all.end(), b.begin(), b.end());
    }
    writeBytes(t.path(name), all);
    return t.path(name);
}

const TagMismatchCase kTagMismatchCases[] = {
    // The end is missing: no padding to cut, the delay still is.
    {"Truncated",
     [](const fixtures::TempDir& t) {
         auto b = readBytes(t.path("a.mp3"));
         b.resize(b.size() * 3 / 4);
         writeBytes(t.path("cut.mp3"), b);
         return t.path("cut.mp3");
     },
     44100 * 3 / 4 - 1105 - 2 * 1152, 44100 * 3 / 4},
    // `cat a.mp3 b.mp3`: the first tag counts only the first part. At the seam the first part's
    // padding, the second tag's silent frame and the second encoder delay all play.
    {"Joined",
     [](const fixtures::TempDir& t) {
         return joined(t, {"a.mp3", "b.mp3"}, "ab.mp3");
     },
     3 * 44100, 3 * 44100 + 4 * 1152},
    {"JoinedThree",
     [](const fixtures::TempDir& t) {
         return joined(t, {"a.mp3", "b.mp3", "a.mp3"}, "aba.mp3");
     },
     4 * 44100, 4 * 44100 + 7 * 1152},
    // Tags between the parts (`lame --id3v1-only` for the first, `lame --add-id3v2` for the second)
    // hide the second part from a look right behind the first tag's bytes.
    {"JoinedAfterId3v1",
     [](const fixtures::TempDir& t) {
         return joined(t, {"a.mp3", "id3v1", "b.mp3"}, "a-v1-b.mp3");
     },
     3 * 44100, 3 * 44100 + 4 * 1152},
    {"JoinedOntoId3v2",
     [](const fixtures::TempDir& t) {
         return joined(t, {"a.mp3", "id3v2", "b.mp3"}, "a-v2-b.mp3");
     },
     3 * 44100, 3 * 44100 + 4 * 1152},
    {"JoinedAcrossApeAndId3v1",
     [](const fixtures::TempDir& t) {
         return joined(t, {"a.mp3", "ape", "id3v1", "b.mp3"}, "a-ape-v1-b.mp3");
     },
     3 * 44100, 3 * 44100 + 4 * 1152},
    {"JoinedBothTaggedThenTagged",
     [](const fixtures::TempDir& t) {
         return joined(t, {"a.mp3", "id3v1", "id3v2", "b.mp3", "id3v1"}, "a-v1-v2-b-v1.mp3");
     },
     3 * 44100, 3 * 44100 + 4 * 1152},
};

class Mp3TagMismatch : public ::testing::TestWithParam<TagMismatchCase> {
protected:
    void SetUp() override {
        toneA_ = fixtures::sine(440.0, std::vector<double>{0.6, 0.15}, 44100, 44100);
        ASSERT_TRUE(fixtures::writeMp3(tmp_.path("a.mp3"), toneA_, 44100, 2, 192));
        ASSERT_TRUE(fixtures::writeMp3(
            tmp_.path("b.mp3"), fixtures::sine(1000.0, std::vector<double>{0.3, 0.5}, 44100, 2 * 44100),
            44100, 2, 192));
    }
    fixtures::TempDir tmp_;
    std::vector<float> toneA_;
};

TEST_P(Mp3TagMismatch, EveryFramePlaysAndTheLengthIsWhatPlays) {
    const TagMismatchCase& c = GetParam();
    auto dec = audio::openDecoder(c.make(tmp_));
    ASSERT_NE(dec, nullptr);
    dec->waitForExactLength();
    const int64_t length = dec->format().frames;
    const auto got = readAll(*dec);
    EXPECT_EQ(static_cast<int64_t>(got.size()) / 2, length);
    EXPECT_GE(length, c.minFrames);
    EXPECT_LE(length, c.maxFrames);
    // The start lines up with the first file's source: its encoder delay was cut.
    const std::vector<float> head(got.begin(), got.begin() + std::min<size_t>(got.size(), 2 * 30000));
    for (int ch = 0; ch < 2; ++ch) {
        const Match m = match(toneA_, head, 2, ch);
        EXPECT_GT(m.residueDb, 30.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3TagMismatch, ::testing::ValuesIn(kTagMismatchCases),
                         [](const ::testing::TestParamInfo<TagMismatchCase>& p) {
                             return std::string(p.param.name);
                         });

// A tag that describes its file gives the length at open, with trailing tags after the frames; the
// count confirms it, and the padding is cut.
TEST_F(Mp3Decoder, TrailingTagsDoNotUnsettleTheEncoderTag) {
    auto bytes = readBytes(path_);
    std::vector<char> id3v1(128, 0);
    std::memcpy(id3v1.data(), "TAGkorvane", 10);
    bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
    const auto tagged = tmp_.path("v1.mp3");
    writeBytes(tagged, bytes);
    auto dec = audio::openDecoder(tagged);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->format().frames, kFrames);
    dec->waitForExactLength();
    EXPECT_EQ(dec->format().frames, kFrames);
    EXPECT_EQ(static_cast<int64_t>(readAll(*dec).size()), kFrames * 2);
}

// Without a tag the length is counted on another thread; what reading gives is the counted length.
TEST(Mp3WithoutTag, CountedLengthIsWhatReadingGives) {
    fixtures::TempDir tmp;
    const auto path = tmp.path("plain.mp3");
    ASSERT_TRUE(
        fixtures::writeMp3(path, fixtures::sine(440.0, 0.5, 44100, 2, 50000), 44100, 2, 128, nullptr, false));
    auto dec = audio::openDecoder(path);
    ASSERT_NE(dec, nullptr);
    // The estimate from the file size is close to the truth already.
    EXPECT_NEAR(static_cast<double>(dec->format().frames), 50000.0 + 576 + 1152, 2 * 1152.0);
    dec->waitForExactLength();
    const int64_t length = dec->format().frames;
    EXPECT_EQ(length % 1152, 0) << "no tag, nothing trimmed: whole frames";
    EXPECT_EQ(static_cast<int64_t>(readAll(*dec).size()), length * 2);
}

// ---- Encoder tags that lie, and what mpg123 makes of the same files ----

// The samples `mpg123 -s` writes for the file (16-bit, the file's channels), divided into frames;
// -1 when the program cannot be run (scripts/setup installs it).
int64_t mpg123Frames(const std::string& path, int channels) {
    const std::string command = "mpg123 -q -s '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buf[65536];
    int64_t bytes = 0;
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        bytes += static_cast<int64_t>(n);
    }
    const int status = pclose(pipe);
    if (status != 0) {
        return -1;
    }
    return bytes / (2 * channels);
}

// Writes `value` big-endian over the 4 bytes `after` bytes past the Xing or Info marker; `marker`
// non-null also replaces the marker.
void patchTag(std::vector<char>& b, size_t after, uint32_t value, const char* marker = nullptr) {
    for (size_t i = 0; i + 4 <= std::min<size_t>(b.size(), 512); ++i) {
        if (std::memcmp(&b[i], "Info", 4) == 0 || std::memcmp(&b[i], "Xing", 4) == 0) {
            if (marker != nullptr) {
                std::memcpy(&b[i], marker, 4);
            }
            for (int k = 0; k < 4; ++k) {
                b[i + after + static_cast<size_t>(k)] = static_cast<char>((value >> (24 - 8 * k)) & 0xff);
            }
            return;
        }
    }
    ADD_FAILURE() << "no Xing or Info marker";
}

uint32_t tagField(const std::vector<char>& b, size_t after) {
    for (size_t i = 0; i + 4 <= std::min<size_t>(b.size(), 512); ++i) {
        if (std::memcmp(&b[i], "Info", 4) == 0 || std::memcmp(&b[i], "Xing", 4) == 0) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                v = v << 8 | static_cast<unsigned char>(b[i + after + static_cast<size_t>(k)]);
            }
            return v;
        }
    }
    ADD_FAILURE() << "no Xing or Info marker";
    return 0;
}

struct LyingTagCase {
    const char* name;
    const char* marker; // null: the encoder's own ("Info", constant bit rate)
    size_t field;       // 8: the frame count, 12: the byte count
    uint32_t (*value)(uint32_t truth);
};

void PrintTo(const LyingTagCase& c, std::ostream* os) {
    *os << c.name;
}

const LyingTagCase kLyingTagCases[] = {
    // The tester's file: FF FF FF FF over the frame count of a 5 s, 128 kbps file.
    {"FrameCountAllOnes", nullptr, 8, [](uint32_t) { return 0xFFFFFFFFu; }},
    {"FrameCountAllOnesXing", "Xing", 8, [](uint32_t) { return 0xFFFFFFFFu; }},
    // Within what the bytes could hold at the lowest bit rate, but not at the file's constant one.
    {"FrameCountTwiceTheTruth", nullptr, 8, [](uint32_t t) { return 2 * t; }},
    {"FrameCountHalfTheTruth", nullptr, 8, [](uint32_t t) { return t / 2; }},
    // Frames a variable bit rate could not squeeze into the bytes even at its smallest frames.
    {"FrameCountTenTimesXing", "Xing", 8, [](uint32_t t) { return 10 * t; }},
    // The byte count: all ones, and a little short of the frames' end (a frame count to match).
    {"ByteCountAllOnes", nullptr, 12, [](uint32_t) { return 0xFFFFFFFFu; }},
    {"ByteCountAThirdShort", nullptr, 12, [](uint32_t t) { return t / 3 * 2; }},
};

class Mp3LyingTag : public ::testing::TestWithParam<LyingTagCase> {
protected:
    void SetUp() override {
        tone_ = fixtures::sine(440.0, std::vector<double>{0.6, 0.15}, 44100, kFrames);
        ASSERT_TRUE(fixtures::writeMp3(tmp_.path("five.mp3"), tone_, 44100, 2, 128));
        auto bytes = readBytes(tmp_.path("five.mp3"));
        const LyingTagCase& c = GetParam();
        patchTag(bytes, c.field, c.value(tagField(bytes, c.field)), c.marker);
        path_ = tmp_.path("liar.mp3");
        writeBytes(path_, bytes);
        fileBytes_ = static_cast<int64_t>(bytes.size());
    }
    static constexpr int64_t kFrames = 5 * 44100;
    fixtures::TempDir tmp_;
    std::vector<float> tone_;
    std::string path_;
    int64_t fileBytes_ = 0;
};

// A tag that does not agree with its file gives no length: its frames are counted, every frame plays,
// and the length, before and after the count, is within what the bytes can hold.
TEST_P(Mp3LyingTag, CountedAndEveryFramePlays) {
    auto dec = audio::openDecoder(path_);
    ASSERT_NE(dec, nullptr);
    // At 32 kbps, the lowest MPEG-1 rate, 418-byte frames of 128 kbps would be 104 bytes each.
    const double mostFrames = (static_cast<double>(fileBytes_) / 104.0 + 1) * 1152;
    EXPECT_LE(static_cast<double>(dec->format().frames), mostFrames) << "at open";
    dec->waitForExactLength();
    const int64_t length = dec->format().frames;
    const auto got = readAll(*dec);
    EXPECT_EQ(static_cast<int64_t>(got.size()) / 2, length);
    // The padding is cut where the tag's count puts the end, as mpg123 cuts it (a count short of the
    // frames cuts it from the middle; one past them, not at all). The tag's encoder delay is still
    // cut, so the first second lines up with the source.
    EXPECT_GE(length, kFrames - 1152);
    EXPECT_LE(length, kFrames + 1152);
    const std::vector<float> head(got.begin(), got.begin() + std::min<size_t>(got.size(), 2 * 44100));
    const Match m = match(tone_, head, 2, 0);
    EXPECT_GT(m.residueDb, 30.0);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3LyingTag, ::testing::ValuesIn(kLyingTagCases),
                         [](const ::testing::TestParamInfo<LyingTagCase>& p) {
                             return std::string(p.param.name);
                         });

// A variable-bit-rate tag ("Xing") whose counts are true gives the length at open; the count agrees.
TEST(Mp3HonestTag, XingTagThatAgreesGivesTheLengthAtOpen) {
    fixtures::TempDir tmp;
    constexpr int64_t kFrames = 3 * 44100;
    ASSERT_TRUE(fixtures::writeMp3(tmp.path("cbr.mp3"), fixtures::sine(440.0, 0.5, 44100, 2, kFrames), 44100,
                                   2, 160));
    auto bytes = readBytes(tmp.path("cbr.mp3"));
    patchTag(bytes, 8, tagField(bytes, 8), "Xing");
    writeBytes(tmp.path("xing.mp3"), bytes);
    auto dec = audio::openDecoder(tmp.path("xing.mp3"));
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->format().frames, kFrames);
    dec->waitForExactLength();
    EXPECT_EQ(dec->format().frames, kFrames);
    EXPECT_EQ(static_cast<int64_t>(readAll(*dec).size()), kFrames * 2);
}

// The length the layer reports is the length mpg123 plays, for the lying tag and the joined files.
TEST(Mp3AgainstMpg123, LengthIsWhatMpg123Decodes) {
    fixtures::TempDir t;
    const auto a = fixtures::sine(440.0, std::vector<double>{0.6, 0.15}, 44100, 6 * 44100);
    const auto b = fixtures::sine(1000.0, std::vector<double>{0.3, 0.5}, 44100, 6 * 44100);
    ASSERT_TRUE(fixtures::writeMp3(t.path("a.mp3"), a, 44100, 2, 128));
    ASSERT_TRUE(fixtures::writeMp3(t.path("b.mp3"), b, 44100, 2, 128));
    ASSERT_TRUE(fixtures::writeMp3(t.path("five.mp3"),
                                   std::vector<float>(a.begin(), a.begin() + 2 * 5 * 44100), 44100, 2, 128));
    auto liar = readBytes(t.path("five.mp3"));
    patchTag(liar, 8, 0xFFFFFFFFu);
    writeBytes(t.path("liar.mp3"), liar);
    const std::vector<std::string> files{
        t.path("liar.mp3"),
        joined(t, {"a.mp3", "id3v1", "b.mp3"}, "a-v1-b.mp3"),
        joined(t, {"a.mp3", "id3v2", "b.mp3"}, "a-v2-b.mp3"),
    };
    if (mpg123Frames(t.path("a.mp3"), 2) < 0) {
        GTEST_SKIP() << "mpg123 cannot be run (scripts/setup installs it)";
    }
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        auto dec = audio::openDecoder(path);
        ASSERT_NE(dec, nullptr);
        dec->waitForExactLength();
        const int64_t length = dec->format().frames;
        EXPECT_EQ(static_cast<int64_t>(readAll(*dec).size()) / 2, length);
        // mpg123 cuts the first part's padding at the seam, and so does this layer.
        EXPECT_EQ(length, mpg123Frames(path, 2));
    }
}

// ---- The length, read while the count finishes ----

// A count that finishes between a read's look at the length and its look at whether the length is
// exact must not pair the exact flag with the estimate: past a short estimate, that read ended the
// stream.
TEST(Mp3LengthRace, ACountFinishingWhileReadLooksDoesNotEndTheStream) {
    fixtures::TempDir t;
    // 2 s at 128 kbps with its tag, then 4 s at 32 kbps without one: the estimate at the tag's mean
    // frame size gives the second part a quarter of its length.
    const auto a = fixtures::sine(440.0, std::vector<double>{0.6, 0.15}, 44100, 2 * 44100);
    ASSERT_TRUE(fixtures::writeMp3(t.path("a.mp3"), a, 44100, 2, 128));
    ASSERT_TRUE(fixtures::writeMp3(t.path("b.mp3"), fixtures::sine(1000.0, 0.4, 44100, 2, 4 * 44100), 44100,
                                   2, 32, nullptr, false));
    const auto path = joined(t, {"a.mp3", "b.mp3"}, "ab.mp3");

    struct Release {
        ~Release() {
            audio::testing::holdLengthCounts(false);
            audio::testing::betweenLengthLoadsOnce(nullptr);
        }
    } release;
    audio::testing::holdLengthCounts(true);
    auto dec = audio::openDecoder(path);
    ASSERT_NE(dec, nullptr);
    ASSERT_FALSE(dec->lengthExact());
    const int64_t estimate = dec->format().frames;
    ASSERT_LT(estimate, 5 * 44100) << "the estimate must fall short for this test";
    // While the length is an estimate, reading goes past it.
    const int64_t before = estimate + 4410;
    ASSERT_EQ(static_cast<int64_t>(readFrames(*dec, before).size()), before * 2);

    audio::Decoder* d = dec.get();
    audio::testing::betweenLengthLoadsOnce([d] {
        audio::testing::holdLengthCounts(false);
        d->waitForExactLength();
    });
    std::vector<float> buf(2 * 1000);
    EXPECT_EQ(dec->read(buf.data(), 1000), 1000) << "ended at the estimate";
    ASSERT_TRUE(dec->lengthExact());
    const int64_t length = dec->format().frames;
    EXPECT_GE(length, 6 * 44100);
    const auto rest = readAll(*dec);
    EXPECT_EQ(before + 1000 + static_cast<int64_t>(rest.size()) / 2, length);
}

// ---- Bad input ----

struct BadCase {
    const char* name;
    // Makes the file (or folder) to open; returns its path.
    std::string (*make)(const fixtures::TempDir&);
    bool mayOpen; // true when a decoder that ends cleanly is as good as null
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<char> randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<char> b(n);
    for (char& c : b) {
        c = static_cast<char>(gen() & 0xff);
    }
    return b;
}

std::string goodMp3(const fixtures::TempDir& tmp) {
    const auto path = tmp.path("good.mp3");
    fixtures::writeMp3(path, fixtures::sine(440.0, 0.5, 44100, 2, 20000), 44100, 2, 128);
    return path;
}

std::string goodWav(const fixtures::TempDir& tmp) {
    const auto path = tmp.path("good.wav");
    fixtures::writeWav(path, fixtures::sine(440.0, 0.5, 44100, 2, 20000), 44100, 2, WavFormat::Pcm16);
    return path;
}

std::string truncated(const std::string& path, size_t keep) {
    auto bytes = readBytes(path);
    bytes.resize(std::min(keep, bytes.size()));
    const auto out = path + ".cut";
    writeBytes(out, bytes);
    return out;
}

const BadCase kBadCases[] = {
    {"Missing", [](const fixtures::TempDir& t) { return t.path("nothing-here.mp3"); }, false},
    {"Directory",
     [](const fixtures::TempDir& t) {
         std::filesystem::create_directory(t.path("folder.mp3"));
         return t.path("folder.mp3");
     },
     false},
    {"Empty",
     [](const fixtures::TempDir& t) {
         writeBytes(t.path("empty.mp3"), {});
         return t.path("empty.mp3");
     },
     false},
    {"RandomBytesMp3",
     [](const fixtures::TempDir& t) {
         writeBytes(t.path("noise.mp3"), randomBytes(65536, 1));
         return t.path("noise.mp3");
     },
     false},
    {"RandomBytesWav",
     [](const fixtures::TempDir& t) {
         writeBytes(t.path("noise.wav"), randomBytes(65536, 2));
         return t.path("noise.wav");
     },
     false},
    {"RiffHeaderThenNoise",
     [](const fixtures::TempDir& t) {
         auto b = randomBytes(65536, 3);
         std::memcpy(b.data(), "RIFF\xf8\xff\x00\x00WAVE", 12);
         writeBytes(t.path("riffnoise.wav"), b);
         return t.path("riffnoise.wav");
     },
     false},
    {"ThreeBytes",
     [](const fixtures::TempDir& t) {
         writeBytes(t.path("tiny.mp3"), {'I', 'D', '3'});
         return t.path("tiny.mp3");
     },
     false},
    {"WavHeaderOnly", [](const fixtures::TempDir& t) { return truncated(goodWav(t), 44); }, false},
    {"Mp3InfoFrameOnly", [](const fixtures::TempDir& t) { return truncated(goodMp3(t), 417); }, false},
    {"HalfMp3", [](const fixtures::TempDir& t) { return truncated(goodMp3(t), 16000); }, true},
    {"TruncatedWav", [](const fixtures::TempDir& t) { return truncated(goodWav(t), 44 + 4 * 5001 + 3); },
     true},
    {"WavClaimingMoreData",
     [](const fixtures::TempDir& t) {
         writeBytes(t.path("liar.wav"), pcm16Wav(std::vector<int16_t>(2000, 1000), 44100, 2, 50'000'000));
         return t.path("liar.wav");
     },
     true},
};

class BadInput : public ::testing::TestWithParam<BadCase> {
protected:
    fixtures::TempDir tmp_;
};

TEST_P(BadInput, NullOrADecoderThatEnds) {
    const BadCase& c = GetParam();
    auto dec = audio::openDecoder(c.make(tmp_));
    if (!c.mayOpen) {
        EXPECT_EQ(dec, nullptr);
        return;
    }
    if (dec == nullptr) {
        return;
    }
    EXPECT_GT(dec->format().rate, 0);
    EXPECT_GT(dec->format().channels, 0);
    // What it reads is exactly what it announced, and reading on after the end gives nothing.
    const auto got = readAll(*dec);
    EXPECT_EQ(static_cast<int64_t>(got.size()), dec->format().frames * dec->format().channels);
    std::vector<float> buf(static_cast<size_t>(dec->format().channels) * 16);
    EXPECT_EQ(dec->read(buf.data(), 16), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(BadInputLengths, TruncatedAndLyingWavReportTheFramesPresent) {
    fixtures::TempDir tmp;
    auto cut = audio::openDecoder(truncated(goodWav(tmp), 44 + 4 * 5001 + 3));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->format().frames, 5001);

    writeBytes(tmp.path("liar.wav"), pcm16Wav(std::vector<int16_t>(2000, 1000), 44100, 2, 50'000'000));
    auto liar = audio::openDecoder(tmp.path("liar.wav"));
    ASSERT_NE(liar, nullptr);
    EXPECT_EQ(liar->format().frames, 1000);
    const auto got = readAll(*liar);
    ASSERT_EQ(got.size(), 2000u);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return v == 1000.0f / 32768.0f; }));
}

} // namespace
