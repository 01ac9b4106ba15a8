// What the output does after the effects: the limiter, the gain's ramp, the device's sample format
// and the dither of 16-bit output.
#include "audio/effect.h"
#include "audio/gain_ramp.h"
#include "audio/limiter.h"
#include "audio/pcm_out.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace {

using audio::GainRamp;
using audio::Limiter;
using audio::SampleFormat;

constexpr int kRate = 44100;

std::vector<float> sine(double hz, double amplitude, int frames) {
    std::vector<float> s(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / kRate));
    return s;
}

// Stereo white noise of 16-bit samples: every value possible, the extremes included; or, as music
// mastered to 0 dBFS is, peaks one step short of the rails.
std::vector<float> noise16(int frames, uint32_t seed, bool extremes = true) {
    // A fixed seed per call makes each case produce the same noise on every run, so a raw run and
    // a limited run of one case start from identical input.
    std::mt19937 rng(seed);
    // Without extremes the range is -32767..32766, so after scaling no value reaches -1.0 or
    // 32767/32768, the two values that become the 16-bit rails.
    std::uniform_int_distribution<int> any(extremes ? -32768 : -32767, extremes ? 32767 : 32766);
    std::vector<float> s(static_cast<size_t>(frames) * 2);
    for (float& x : s)
        x = static_cast<float>(any(rng)) / 32768.0f;
    // The first frame is forced onto both rails so that every signal with extremes holds each one
    // at least once, whatever the seed draws.
    if (extremes) {
        s[0] = -1.0f;
        s[1] = 32767.0f / 32768.0f;
    }
    return s;
}

// Converts through the same routine the output uses. The tests pass no dither when they want plain
// rounding, and a Tpdf when they want the dithered path.
std::vector<int16_t> pcm16(const std::vector<float>& s, audio::Tpdf* dither = nullptr) {
    std::vector<int16_t> out(s.size());
    audio::toDevice(s.data(), s.size(), SampleFormat::S16, out.data(), dither);
    return out;
}

// Counts samples on either 16-bit rail as a fraction of all samples. The limiter tests call a case
// clipping when more than one sample in a thousand lands there.
double railShare(const std::vector<int16_t>& pcm) {
    const auto on =
        std::count_if(pcm.begin(), pcm.end(), [](int16_t v) { return v == 32767 || v == -32768; });
    return static_cast<double>(on) / static_cast<double>(pcm.size());
}

// Each effect processes a piece in place, in chain order, before the next piece starts. A later
// effect therefore sees the earlier ones' output, and every effect carries its state across piece
// boundaries.
void runChain(std::vector<std::unique_ptr<audio::Effect>>& chain, std::vector<float>& s) {
    // In device-sized pieces, as the output runs it.
    for (size_t at = 0; at < s.size(); at += 2 * 1024) {
        // The last piece is whatever remains. For kRate frames that is 43 pieces of 1024 and one
        // of 44100 - 44032 = 68 frames.
        const int n = static_cast<int>(std::min<size_t>(1024, (s.size() - at) / 2));
        for (auto& fx : chain)
            fx->process(s.data() + at, n);
    }
}

std::unique_ptr<audio::Effect> band(float hz, float db) {
    auto eq = audio::makeEffect(audio::ParametricEqType, kRate);
    const audio::PeakEqParameters p{hz, 12.0f, db};
    // This uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions that return void.
    EXPECT_TRUE(eq->setParameters(&p));
    return eq;
}

std::unique_ptr<audio::Effect> reverb(float mixDb) {
    auto r = audio::makeEffect(audio::ReverbType, kRate);
    const audio::ReverbParameters p{0.0f, mixDb, 600.0f, 0.1f};
    EXPECT_TRUE(r->setParameters(&p));
    return r;
}

// The case holds factories rather than values, so each test run builds a fresh signal and a fresh
// effect chain. The raw run and the limited run must start from the same input and from unused
// effect state.
struct BoostCase {
    const char* name;
    std::vector<float> (*signal)();
    std::vector<std::unique_ptr<audio::Effect>> (*chain)();
};

// Lets gtest print a case by its name in failure messages and generated test names.
std::ostream& operator<<(std::ostream& os, const BoostCase& c) {
    return os << c.name;
}

// Each case is chosen to push samples onto the rails without a limiter: an EQ boost on a
// full-scale sine, on mastered noise, stacked bands, or a full-mix reverb on noise.
const BoostCase kBoosts[] = {
    {"full-scale sine, its band at +10 dB", [] { return sine(1000.0, 1.0, kRate); },
     [] {
         std::vector<std::unique_ptr<audio::Effect>> c;
         c.push_back(band(1000.0f, 10.0f));
         return c;
     }},
    {"0 dBFS noise, 86 Hz at +10 dB", [] { return noise16(kRate, 3, false); },
     [] {
         std::vector<std::unique_ptr<audio::Effect>> c;
         c.push_back(band(86.0f, 10.0f));
         return c;
     }},
    {"full-scale sine, three overlapping bands at +10 dB", [] { return sine(700.0, 1.0, kRate); },
     [] {
         std::vector<std::unique_ptr<audio::Effect>> c;
         for (float hz : {500.0f, 700.0f, 1000.0f})
             c.push_back(band(hz, 10.0f));
         return c;
     }},
    {"0 dBFS noise, the reverb at full mix", [] { return noise16(kRate, 4, false); },
     [] {
         std::vector<std::unique_ptr<audio::Effect>> c;
         c.push_back(reverb(0.0f));
         return c;
     }},
};

class Limiting : public ::testing::TestWithParam<BoostCase> {};

TEST_P(Limiting, NoSampleOnTheRails) {
    const BoostCase& c = GetParam();
    std::vector<float> raw = c.signal();
    auto chain = c.chain();
    runChain(chain, raw);
    // The case is one that clips without the limiter.
    ASSERT_GT(railShare(pcm16(raw)), 0.001);

    std::vector<float> limited = c.signal();
    auto withLimiter = c.chain();
    // The limiter goes last, after every boost, as the final stage before conversion.
    withLimiter.push_back(std::make_unique<Limiter>(kRate));
    runChain(withLimiter, limited);
    EXPECT_EQ(railShare(pcm16(limited)), 0.0);
    float peak = 0.0f;
    for (float x : limited)
        peak = std::max(peak, std::fabs(x));
    EXPECT_LT(peak, 32767.5f / 32768.0f); // what was in range before any peak passes as it is
}

INSTANTIATE_TEST_SUITE_P(Boosts, Limiting, ::testing::ValuesIn(kBoosts));

// memcmp compares bit patterns, which is stricter than ==. A sign flip on a zero, or any change in
// the last bit, counts as a difference.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Limiter, WithinFullScaleEverySamplePassesBitForBit) {
    std::vector<float> in = noise16(kRate, 5);
    // These are written into the second frame, so the first frame's 16-bit extremes stay in place
    // alongside the float extremes.
    in[2] = 1.0f; // a float source's full scale
    in[3] = -1.0f;
    std::vector<float> out = in;
    Limiter limiter(kRate);
    limiter.process(out.data(), kRate);
    EXPECT_TRUE(sameBits(in, out));
    // At 1.0 the conversion yields 32767, not a wrapped value. The comparison only passes because
    // the limiter left the input untouched.
    EXPECT_EQ(pcm16(out), pcm16(in));
}

TEST(Limiter, AfterAPeakTheGainComesBackToExactlyOne) {
    Limiter limiter(kRate);
    // With amplitude 2.0 the limiter must halve the signal to hold it at its ceiling, hence the
    // expected gain of kCeiling / 2.
    std::vector<float> burst = sine(1000.0, 2.0, kRate / 10);
    limiter.process(burst.data(), kRate / 10);
    EXPECT_NEAR(limiter.gain(), Limiter::kCeiling / 2.0, 0.01);
    // Hold, then release: well within two seconds the gain is whole and the sound exact again.
    std::vector<float> quiet = sine(1000.0, 0.5, 2 * kRate);
    // A 0.5 tone needs no reduction, so the gain is free to release. It must end at exactly 1.0f,
    // not merely close to it, for the next bit-exact check to hold.
    limiter.process(quiet.data(), 2 * kRate);
    EXPECT_EQ(limiter.gain(), 1.0f);
    const std::vector<float> in = noise16(kRate, 6);
    std::vector<float> out = in;
    limiter.process(out.data(), kRate);
    EXPECT_TRUE(sameBits(in, out));
}

TEST(Limiter, RenderedAgainFromACheckpointComesOutTheSame) {
    Limiter limiter(kRate);
    // Driving it at 1.5 first means the checkpoint captures a limiter that is in the middle of
    // gain reduction, not its idle state.
    std::vector<float> before = sine(1000.0, 1.5, 1000);
    limiter.process(before.data(), 1000);
    limiter.saveState(3, 42);
    const std::vector<float> in = sine(300.0, 3.0, 2000);
    std::vector<float> first = in, again = in;
    limiter.process(first.data(), 2000);
    // A restore whose second argument differs from the one used at save time is refused. Only the
    // matching pair restores the state.
    EXPECT_FALSE(limiter.restoreState(3, 41));
    ASSERT_TRUE(limiter.restoreState(3, 42));
    limiter.process(again.data(), 2000);
    EXPECT_TRUE(sameBits(first, again));
}

// Gains as volume and balance set them: Trunc(level * 655.35) on each side.
uint32_t word(int left, int right) {
    auto side = [](int level) { return static_cast<uint32_t>(std::trunc(level * 655.35)); };
    return side(left) | (side(right) << 16);
}

struct RampCase {
    uint32_t from, to;
};

class Ramp : public ::testing::TestWithParam<RampCase> {};

TEST_P(Ramp, GlidesInAFewMillisecondsToExactlyTheGainAskedFor) {
    const auto [from, to] = GetParam();
    GainRamp ramp(kRate);
    // Two calls with the same word let any ramp from the initial gain finish, since 4000 frames is
    // far longer than the 10 ms limit checked below. Only the low half of the word is handed to
    // gainOf for the left side, and the word shifted down 16 for the right.
    std::vector<float> settle(2 * 2000, 1.0f);
    ramp.process(settle.data(), 2000, from);
    ramp.process(settle.data(), 2000, from);
    ASSERT_EQ(ramp.left(), GainRamp::gainOf(from));

    // The 2 to 10 ms limit is 88.2 to 441 frames at 44100.
    const double ms = 1000.0 * ramp.rampFrames() / kRate;
    EXPECT_GE(ms, 2.0);
    EXPECT_LE(ms, 10.0);
    // A constant 1 shows the gain of each frame; in pieces that split the ramp.
    std::vector<float> ones(2 * 3000, 1.0f);
    // The frames go through in pieces of 97, and the last piece is 90 frames, so the ramp is cut
    // across call boundaries and must continue where each call left off.
    for (int at = 0; at < 3000; at += 97)
        ramp.process(ones.data() + 2 * at, std::min(97, 3000 - at), to);
    // This is the per-frame increment of a linear ramp over rampFrames. No frame may move further
    // than that, apart from float rounding slack.
    const float step[2] = {std::fabs(GainRamp::gainOf(to) - GainRamp::gainOf(from)) / ramp.rampFrames(),
                           std::fabs(GainRamp::gainOf(to >> 16) - GainRamp::gainOf(from >> 16)) /
                               ramp.rampFrames()};
    // Starting from the settled gain means the very first frame's jump is checked as well.
    float prev[2] = {GainRamp::gainOf(from), GainRamp::gainOf(from >> 16)};
    for (int i = 0; i < 3000; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float g = ones[static_cast<size_t>(2 * i + c)];
            EXPECT_LE(std::fabs(g - prev[c]), step[c] * 1.001f + 1e-6f) << "frame " << i << " side " << c;
            prev[c] = g;
        }
    }
    // From rampFrames on, every frame must equal the target exactly: the ramp ends on the
    // asked-for gain rather than approaching it.
    for (int i = ramp.rampFrames(); i < 3000; ++i) {
        EXPECT_EQ(ones[static_cast<size_t>(2 * i)], GainRamp::gainOf(to));
        EXPECT_EQ(ones[static_cast<size_t>(2 * i + 1)], GainRamp::gainOf(to >> 16));
    }
    EXPECT_EQ(ramp.left(), GainRamp::gainOf(to));
    EXPECT_EQ(ramp.right(), GainRamp::gainOf(to >> 16));
}

// The cases cover a rise from silence, a fall to silence, two sides moving by different amounts,
// the smallest level step (37 to 38), and two sides crossing, one rising while the other falls.
INSTANTIATE_TEST_SUITE_P(Levels, Ramp,
                         ::testing::Values(RampCase{0, word(100, 100)}, RampCase{word(100, 100), 0},
                                           RampCase{word(100, 100), word(40, 80)},
                                           RampCase{word(40, 80), word(100, 100)},
                                           RampCase{word(37, 37), word(38, 38)},
                                           RampCase{word(80, 0), word(0, 80)}));

TEST(Ramp, AtFullVolumeTheSoundPassesBitForBit) {
    GainRamp ramp(kRate);
    std::vector<float> settle(2 * 1000, 0.5f);
    ramp.process(settle.data(), 1000, word(50, 50));
    // The second settle call makes full volume the current gain, and the ramp from 50 finishes
    // within these 1000 frames.
    ramp.process(settle.data(), 1000, word(100, 100));
    const std::vector<float> in = noise16(kRate, 7);
    std::vector<float> out = in;
    ramp.process(out.data(), kRate, word(100, 100));
    // Bit-exact output means 0xFFFF on each side acts as a gain of exactly 1, not 65535/65536.
    EXPECT_TRUE(sameBits(in, out));
}

// The amplitude of `hz` in one side of 16-bit samples, in dBFS.
double toneDb(const std::vector<int16_t>& pcm, double hz) {
    // This correlates the left side with a cosine and a sine at hz, a single DFT bin. Twice the
    // magnitude over N is the tone's peak amplitude. At 1000 Hz over whole seconds, the window
    // holds a whole number of cycles, so nothing leaks into the bin from the tone itself.
    double re = 0, im = 0;
    const size_t frames = pcm.size() / 2;
    for (size_t i = 0; i < frames; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
        re += pcm[2 * i] / 32768.0 * std::cos(w);
        im += pcm[2 * i] / 32768.0 * std::sin(w);
    }
    const double amplitude = 2.0 * std::hypot(re, im) / static_cast<double>(frames);
    // The small offset keeps log10 finite on silence, which then reads -600 dB, far below the -200
    // dB check.
    return 20.0 * std::log10(amplitude + 1e-30);
}

// A tone of a 24-bit source, `db` dBFS: its samples on the 24-bit grid.
std::vector<float> tone24(double db, int frames) {
    std::vector<float> s = sine(1000.0, std::pow(10.0, db / 20.0), frames);
    for (float& x : s)
        x = std::ldexp(std::nearbyint(std::ldexp(x, 23)), -23);
    return s;
}

TEST(Dither, AToneBelowTheLastBitStaysAtItsLevel) {
    for (double db : {-100.0, -90.0}) {
        SCOPED_TRACE(db);
        const std::vector<float> in = tone24(db, 2 * kRate);
        // Each level gets a fresh Tpdf, so neither measurement depends on the noise the other one
        // drew.
        audio::Tpdf dither;
        EXPECT_NEAR(toneDb(pcm16(in, &dither), 1000.0), db, 1.0);
    }
    // Rounded alone, -100 dBFS is a third of a step: silence.
    EXPECT_LT(toneDb(pcm16(tone24(-100.0, kRate)), 1000.0), -200.0);
    // Digital silence, as a muted side gives, is not dithered into noise.
    audio::Tpdf dither;
    // The 2000 floats are 1000 stereo frames of exact zeros. Every output sample must stay exactly
    // 0.
    const std::vector<int16_t> quiet = pcm16(std::vector<float>(2000, 0.0f), &dither);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t v) { return v == 0; }));
}

TEST(Dither, IsNoiseOfTwoStepsWidthWithoutBias) {
    audio::Tpdf d;
    double sum = 0, square = 0, most = 0;
    constexpr int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double v = d.next();
        sum += v;
        square += v * v;
        most = std::max(most, std::fabs(v));
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(square / n, 1.0 / 6.0, 0.005); // two uniform steps: 1/12 each
    // In 16-bit steps, the sum of two uniform draws of half-width one half can never exceed one
    // step either way.
    EXPECT_LE(most, 1.0);
}

struct FormatCase {
    SampleFormat format;
    // Maps a 24-bit source integer to the integer the device format must hold for it.
    int64_t (*expected)(int32_t sample24);
};

TEST(DeviceFormats, A24BitSourceReachesWiderDevicesWhole) {
    const FormatCase cases[] = {
        {SampleFormat::S24, [](int32_t v) { return int64_t{v}; }},
        {SampleFormat::S32, [](int32_t v) { return int64_t{v} * 256; }},
    };
    std::mt19937 rng(8);
    // Draws cover the whole signed 24-bit range. Each value times 2^-23 is exact in float, so any
    // difference in output comes from the conversion.
    std::uniform_int_distribution<int32_t> any(-(1 << 23), (1 << 23) - 1);
    std::vector<int32_t> ints(20000);
    std::vector<float> in(ints.size());
    for (size_t i = 0; i < ints.size(); ++i) {
        ints[i] = any(rng);
        in[i] = std::ldexp(static_cast<float>(ints[i]), -23);
    }
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(audio::sampleBits(c.format));
        // Both integer formats take 4 bytes per sample, which is why one int32 buffer serves both.
        // S24 keeps the 24-bit value as it is, and S32 shifts it up 8 bits (times 256).
        ASSERT_EQ(audio::sampleBytes(c.format), 4u);
        std::vector<int32_t> out(in.size());
        audio::toDevice(in.data(), in.size(), c.format, out.data(), nullptr);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], c.expected(ints[i])) << i;
    }
    std::vector<float> asFloat(in.size());
    audio::toDevice(in.data(), in.size(), SampleFormat::Float, asFloat.data(), nullptr);
    // Float output must be the input unchanged, bit for bit.
    EXPECT_TRUE(sameBits(in, asFloat));
}

TEST(DeviceFormats, OverFullScaleIsClampedNotWrapped) {
    // The two 1.0 entries check that full scale lands on the top code: +1.0 must give 32767 and
    // not wrap to -32768.
    const std::vector<float> in = {1.5f, -1.5f, 1.0f, -1.0f};
    std::vector<int16_t> s16(4);
    std::vector<int32_t> s24(4), s32(4);
    audio::toDevice(in.data(), 4, SampleFormat::S16, s16.data(), nullptr);
    audio::toDevice(in.data(), 4, SampleFormat::S24, s24.data(), nullptr);
    audio::toDevice(in.data(), 4, SampleFormat::S32, s32.data(), nullptr);
    EXPECT_EQ(s16, (std::vector<int16_t>{32767, -32768, 32767, -32768}));
    // These are 2^23 - 1 and -2^23, the 24-bit rails.
    EXPECT_EQ(s24, (std::vector<int32_t>{8388607, -8388608, 8388607, -8388608}));
    EXPECT_EQ(s32, (std::vector<int32_t>{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}));
}

} // namespace
