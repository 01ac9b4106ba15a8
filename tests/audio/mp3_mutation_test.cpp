// A few hundred MP3s damaged at random (bytes flipped, overwritten, inserted, cut out, frames
// doubled or taken from another MPEG version, the file cut short, the tag's counts changed), each
// against the mpg123 program's decode: what the layer reads, its length and a seek all agree.
#include "audio/decoder.h"
#include "mp3_bytes.h"
#include "support/fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using mp3bytes::Bytes;

constexpr int kSeeds = 300;
constexpr int64_t kMpegFrame = 1152;

class Mp3Mutations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures::TempDir t;
        const auto make = [&](int rate, int channels, const fixtures::Mp3Options& o) {
            const auto path = t.path("base.mp3");
            const auto tone = fixtures::sine(440.0, std::vector<double>(static_cast<size_t>(channels), 0.5),
                                             rate, rate * 6 / 5);
            EXPECT_TRUE(fixtures::writeMp3(path, tone, rate, channels, o));
            return mp3bytes::read(path);
        };
        bases_ = new std::vector<Bytes>{
            make(44100, 2, {128, true, false}), make(44100, 2, {128, false, false}),
            make(22050, 2, {64, true, false}),  make(44100, 1, {96, true, false}),
            make(48000, 2, {160, true, true}),
        };
    }
    static void TearDownTestSuite() {
        delete bases_;
        bases_ = nullptr;
    }
    static std::vector<Bytes>* bases_;
    fixtures::TempDir tmp_;
};

std::vector<Bytes>* Mp3Mutations::bases_ = nullptr;

size_t pick(std::mt19937& g, size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(g);
}

Bytes randomBytes(std::mt19937& g, size_t n) {
    Bytes b(n);
    for (char& c : b)
        c = static_cast<char>(g() & 0xff);
    return b;
}

// One change of the kinds a damaged or badly joined file shows.
void mutate(Bytes& b, std::mt19937& g, const std::vector<Bytes>& others) {
    if (b.size() < 16)
        return;
    const auto at = [&] { return static_cast<std::ptrdiff_t>(pick(g, b.size())); };
    switch (pick(g, 8)) {
    case 0: // a few bytes flipped
        for (size_t n = 1 + pick(g, 8); n > 0; --n)
            b[static_cast<size_t>(at())] ^= static_cast<char>(1 + pick(g, 255));
        break;
    case 1: { // a stretch overwritten
        const size_t from = static_cast<size_t>(at());
        const Bytes junk = randomBytes(g, std::min(b.size() - from, 1 + pick(g, 600)));
        std::copy(junk.begin(), junk.end(), b.begin() + static_cast<std::ptrdiff_t>(from));
        break;
    }
    case 2: { // junk inserted
        const Bytes junk = randomBytes(g, 1 + pick(g, 2000));
        b.insert(b.begin() + at(), junk.begin(), junk.end());
        break;
    }
    case 3: { // a stretch cut out
        const auto from = at();
        b.erase(b.begin() + from, b.begin() + from +
                                      static_cast<std::ptrdiff_t>(
                                          std::min(b.size() - static_cast<size_t>(from), 1 + pick(g, 3000))));
        break;
    }
    case 4: { // a frame doubled
        const auto frames = mp3bytes::frames(b);
        if (frames.empty())
            break;
        const auto& f = frames[pick(g, frames.size())];
        const Bytes copy(b.begin() + static_cast<std::ptrdiff_t>(f.offset),
                         b.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(f.offset), copy.begin(), copy.end());
        break;
    }
    case 5: { // a frame of another file (another version, rate or channel count) spliced in
        const Bytes& other = others[pick(g, others.size())];
        const auto theirs = mp3bytes::frames(other);
        const auto mine = mp3bytes::frames(b);
        if (theirs.size() < 2)
            break;
        const auto& f = theirs[1 + pick(g, theirs.size() - 1)];
        const auto where = mine.empty() ? static_cast<std::ptrdiff_t>(b.size())
                                        : static_cast<std::ptrdiff_t>(mine[pick(g, mine.size())].offset);
        b.insert(b.begin() + where, other.begin() + static_cast<std::ptrdiff_t>(f.offset),
                 other.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size));
        break;
    }
    case 6: // cut short
        b.resize(std::max<size_t>(16, b.size() - pick(g, b.size() / 2)));
        break;
    default: { // the tag's frame or byte count changed
        const size_t field = pick(g, 2) == 0 ? 8 : 12;
        for (size_t i = 0; i + 16 <= std::min<size_t>(b.size(), 512); ++i) {
            if (std::equal(b.begin() + static_cast<std::ptrdiff_t>(i),
                           b.begin() + static_cast<std::ptrdiff_t>(i) + 4, "Info") ||
                std::equal(b.begin() + static_cast<std::ptrdiff_t>(i),
                           b.begin() + static_cast<std::ptrdiff_t>(i) + 4, "Xing")) {
                const uint32_t v = mp3bytes::tagField(b, field);
                mp3bytes::patchTag(b, field, static_cast<uint32_t>(v * (pick(g, 9) / 3.0)));
                break;
            }
        }
        break;
    }
    }
}

// Every file mpg123 decodes plays the same frames, give or take one MPEG frame; the length counted
// before reading and the length after it are what was read; a seek to the middle leaves the rest.
// A file the layer refuses is one mpg123 makes next to nothing of.
TEST_F(Mp3Mutations, LengthsAgreeWithTheDecode) {
    if (std::system("command -v mpg123 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mpg123 cannot be run (scripts/setup installs it)";
    const auto path = tmp_.path("mutated.mp3");
    for (int seed = 0; seed < kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 g(static_cast<unsigned>(seed));
        Bytes b = (*bases_)[pick(g, bases_->size())];
        for (size_t n = 1 + pick(g, 3); n > 0; --n)
            mutate(b, g, *bases_);
        mp3bytes::write(path, b);

        auto dec = audio::openDecoder(path);
        if (dec == nullptr) {
            const auto reference = mp3bytes::mpg123Decode(path, 0);
            EXPECT_LE(reference.samples.size(), static_cast<size_t>(2 * 2 * kMpegFrame)) << "refused";
            continue;
        }
        const int channels = dec->format().channels;
        const auto reference = mp3bytes::mpg123Decode(path, dec->format().rate, channels);
        const auto refFrames = static_cast<int64_t>(reference.samples.size()) / channels;
        dec->waitForExactLength();
        const int64_t counted = dec->format().frames;
        const auto read = static_cast<int64_t>(mp3bytes::readAll(*dec).size()) / channels;
        EXPECT_EQ(counted, read) << "counted";
        EXPECT_EQ(dec->format().frames, read) << "after reading";
        EXPECT_NEAR(static_cast<double>(read), static_cast<double>(refFrames),
                    static_cast<double>(kMpegFrame));
        const int64_t middle = read / 2;
        if (dec->seek(middle)) {
            EXPECT_EQ(static_cast<int64_t>(mp3bytes::readAll(*dec).size()) / channels, read - middle)
                << "seek";
        } else {
            ADD_FAILURE() << "seek to " << middle << " of " << read;
        }
    }
}

} // namespace
