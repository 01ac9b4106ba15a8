/*
 * Drives the peaking equaliser and the reverb made by makeEffect through interleaved stereo float
 * buffers and measures what comes out. Small helpers build seeded sines and noise, cut a buffer
 * into process() calls, and reduce outputs to per-channel RMS levels, steady-state gains,
 * Schroeder decay times and peaks, which the tests compare with the parameters that were set. Most
 * tests build fresh effects through makeEq or makeReverb, which set the parameters before any
 * audio is processed. A few keep one effect across parameter changes, state save and restore, or a
 * second thread calling setParameters while process runs.
 */
#include "audio/effect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace audio {
namespace {

constexpr int kRate = 44100;
// 441 frames is 10 ms at kRate, and it is the call size processInBlocks uses unless told
// otherwise.
constexpr int kBlock = 441;
// NaN and infinity are only used to build parameter sets that setParameters must refuse.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Left and right get the same value at each frame: frame i is amplitude·sin(2π·hz·i/rate), so the
// vector holds 2·frames floats.
std::vector<float> stereoSine(double hz, double amplitude, int frames, int rate = kRate) {
    // The size_t cast is applied before doubling, so the frame count is multiplied outside int
    // range.
    std::vector<float> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return s;
}

// A fixed seed makes each call with the same arguments return the same samples, uniform in
// [-amplitude, amplitude] and independent per channel and per frame.
std::vector<float> stereoNoise(double amplitude, int frames, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(static_cast<float>(-amplitude), static_cast<float>(amplitude));
    std::vector<float> s(2 * static_cast<size_t>(frames));
    for (float& v : s) {
        v = dist(rng);
    }
    return s;
}

// The last call gets only the remainder: 9000 frames in 441-frame blocks are 20 full calls and one
// of 180 frames.
void processInBlocks(Effect& effect, std::vector<float>& stereo, int block = kBlock) {
    const int frames = static_cast<int>(stereo.size() / 2);
    for (int first = 0; first < frames; first += block) {
        // The offset is 2·first because each frame is two interleaved floats.
        effect.process(stereo.data() + 2 * first, std::min(block, frames - first));
    }
}

// RMS in dB of one channel from frame `first` on.
double rmsDb(const std::vector<float>& stereo, int first, int channel) {
    double sum = 0.0;
    const int frames = static_cast<int>(stereo.size() / 2);
    for (int i = first; i < frames; ++i) {
        // Squares are summed in double so long buffers keep their precision.
        sum += double{stereo[2 * i + channel]} * stereo[2 * i + channel];
    }
    // This is 10·log10 of the mean square, which equals 20·log10 of the RMS: a 0.25 sine has mean
    // square 0.03125, or about -15.05 dB.
    return 10.0 * std::log10(sum / (frames - first));
}

// Steady-state gain of `effect` for a sine at `hz`, per channel, skipping the onset transient.
std::array<double, 2> gainDb(Effect& effect, double hz, int rate = kRate) {
    // Half a second of a 0.25 sine: at 44100 Hz that is 22050 frames.
    const std::vector<float> in = stereoSine(hz, 0.25, rate / 2, rate);
    std::vector<float> out = in;
    processInBlocks(effect, out);
    // Only the second quarter-second counts. At 44100 Hz the comparison covers frames 11025 to
    // 22049, long after the onset transient.
    const int settled = rate / 4;
    // Input and output are measured over the same frames, so the difference is the effect's gain
    // in dB for each channel.
    return {rmsDb(out, settled, 0) - rmsDb(in, settled, 0), rmsDb(out, settled, 1) - rmsDb(in, settled, 1)};
}

bool allFinite(const std::vector<float>& s) {
    return std::all_of(s.begin(), s.end(), [](float v) { return std::isfinite(v); });
}

// `from` counts samples, not frames, so maxAbs(s, 2) skips frame 0 and maxAbs(out, in.size())
// looks only at what was appended after the input.
float maxAbs(const std::vector<float>& s, size_t from = 0) {
    float m = 0.0f;
    for (size_t i = from; i < s.size(); ++i) {
        m = std::max(m, std::fabs(s[i]));
    }
    return m;
}

// Only type codes 7 and 8 with a nonzero rate are expected to yield an effect. Any other code, and
// a zero rate, must give nullptr.
TEST(MakeEffect, KnownTypesOnly) {
    struct Case {
        int type;
        int rate;
        bool made;
    };
    for (const Case& c :
         {Case{7, 44100, true}, Case{8, 44100, true}, Case{8, 48000, true}, Case{0, 44100, false},
          Case{9, 44100, false}, Case{-1, 44100, false}, Case{7, 0, false}}) {
        // Only null versus non-null is checked here, not the kind of effect that was made.
        EXPECT_EQ(makeEffect(c.type, c.rate) != nullptr, c.made) << "type " << c.type << " rate " << c.rate;
    }
}

// ---- peaking equaliser ----

std::unique_ptr<Effect> makeEq(PeakEqParameters p, int rate = kRate) {
    // The parameters are set before any audio is processed. A refusal only records a test failure,
    // so the effect is returned with whatever settings it had.
    auto eq = makeEffect(ParametricEqType, rate);
    EXPECT_TRUE(eq->setParameters(&p));
    return eq;
}

TEST(PeakingEq, GainAtProbeFrequencies) {
    struct Case {
        PeakEqParameters p;
        double probeHz;
        double expectDb;
        double toleranceDb;
        int rate = kRate;
    };
    // Each row holds centre Hz, bandwidth in semitones and gain in dB, then the probe frequency,
    // the expected gain, the tolerance and an optional rate. 12 semitones is an octave, so its
    // half-gain points sit ±6 semitones away, at 1000/√2 ≈ 707 Hz and 1000·√2 ≈ 1414 Hz. A 12 dB
    // boost there reads 6 dB.
    const Case cases[] = {
        // At the centre the gain is the set gain (clamped to +-15 dB).
        {{1000, 12, 10}, 1000, 10, 0.5},
        {{1000, 12, -10}, 1000, -10, 0.5},
        {{1000, 12, 0}, 1000, 0, 0.01},
        {{100, 18, 6}, 100, 6, 0.5},
        {{5000, 6, -15}, 5000, -15, 0.5},
        {{15000, 18, 12}, 15000, 12, 0.5},
        {{1000, 12, 20}, 1000, 15, 0.5},
        {{1000, 12, -40}, 1000, -15, 0.5},
        {{3000, 12, 9}, 3000, 9, 0.5, 48000},
        // The bandwidth in semitones spans the half-gain points: +-6 semitones for 12.
        {{1000, 12, 12}, 1000 / std::numbers::sqrt2, 6, 0.5},
        {{1000, 12, 12}, 1000 * std::numbers::sqrt2, 6, 0.5},
        {{1000, 24, 12}, 500, 6, 0.5},
        {{1000, 24, 12}, 2000, 6, 0.5},
        // Three octaves away from an 18-semitone band the signal is nearly untouched.
        {{1000, 18, 12}, 125, 0, 0.5},
        {{1000, 18, 12}, 8000, 0, 0.5},
        {{1000, 18, -12}, 8000, 0, 0.5},
    };
    // Each case gets a new equaliser, so no filter state carries over between rows.
    for (const Case& c : cases) {
        auto eq = makeEq(c.p, c.rate);
        const auto measured = gainDb(*eq, c.probeHz, c.rate);
        // Both channels are checked, because the effect processes each side with its own state.
        for (double db : measured) {
            EXPECT_NEAR(db, c.expectDb, c.toleranceDb)
                << "centre " << c.p.centerHz << " bw " << c.p.bandwidthSemitones << " gain " << c.p.gainDb
                << " probe " << c.probeHz << " rate " << c.rate;
        }
    }
}

// Exact vector equality means a 0 dB band must leave every sample's bits untouched, not merely
// come close.
TEST(PeakingEq, ZeroGainPassesBitForBit) {
    auto eq = makeEq({1000, 12, 0});
    const std::vector<float> in = stereoNoise(0.8, 4410);
    std::vector<float> out = in;
    processInBlocks(*eq, out);
    EXPECT_EQ(out, in);

    // Also after the band was active.
    const PeakEqParameters boost{1000, 12, 10};
    // The band is run boosted first, so the second check shows that returning to 0 dB restores
    // bit-exact passing even when the filter has history.
    ASSERT_TRUE(eq->setParameters(&boost));
    std::vector<float> warm = in;
    processInBlocks(*eq, warm);
    const PeakEqParameters flat{1000, 12, 0};
    ASSERT_TRUE(eq->setParameters(&flat));
    out = in;
    processInBlocks(*eq, out);
    EXPECT_EQ(out, in);
}

TEST(PeakingEq, NewParametersApplyInTheNextCall) {
    auto eq = makeEq({1000, 12, 10});
    // Half a second at +10 dB lets the filter settle before the switch.
    std::vector<float> warm = stereoSine(1000, 0.25, kRate / 2);
    processInBlocks(*eq, warm);
    const PeakEqParameters cut{1000, 12, -10};
    ASSERT_TRUE(eq->setParameters(&cut));

    // One call of 0.1 s: its second half is already at the new gain.
    const std::vector<float> in = stereoSine(1000, 0.25, 4410);
    std::vector<float> out = in;
    eq->process(out.data(), 4410);
    // Frames 2205 onward are the second 50 ms of the single 4410-frame call. They must already be
    // cut by 10 dB, so any move to the new setting finishes within that call's first half.
    EXPECT_NEAR(rmsDb(out, 2205, 0) - rmsDb(in, 2205, 0), -10.0, 0.5);
    EXPECT_NEAR(rmsDb(out, 2205, 1) - rmsDb(in, 2205, 1), -10.0, 0.5);
}

TEST(PeakingEq, SmallChangeKeepsTheFilterStateSoThereIsNoClick) {
    // One block more than half a second: 22050 frames at the old setting, then one 441-frame block
    // at the new one.
    const std::vector<float> in = stereoSine(1000, 0.5, kRate / 2 + kBlock);
    // split counts samples: 2·22050 = 44100 is where the second call starts.
    const size_t split = 2 * static_cast<size_t>(kRate / 2);
    // Reference: the new setting all along.
    auto reference = makeEq({1000, 12, 6.5f});
    std::vector<float> expected = in;
    processInBlocks(*reference, expected);

    auto eq = makeEq({1000, 12, 6});
    std::vector<float> out = in;
    // One call covers exactly the first half-second at 6 dB, so the change lands on a call
    // boundary.
    eq->process(out.data(), kRate / 2);
    const PeakEqParameters next{1000, 12, 6.5f};
    ASSERT_TRUE(eq->setParameters(&next));
    eq->process(out.data() + split, kBlock);
    // 0.5 dB apart is at most 6 % of the output (1.06); starting over from rest would be off by ~1.
    float worst = 0.0f;
    // Only the block after the change is compared, since before it the two filters ran at
    // different gains.
    for (size_t i = split; i < out.size(); ++i) {
        worst = std::max(worst, std::fabs(out[i] - expected[i]));
    }
    EXPECT_LT(worst, 0.08f);
}

TEST(PeakingEq, InvalidParametersAreRejectedAndTheOldOnesStay) {
    // Refused values are a centre at or below 0 or at or above kRate/2 (22050), a bandwidth at or
    // below 0, and any non-finite field. Gains beyond ±15 dB are absent, because the gain test
    // shows they are accepted and clamped.
    const PeakEqParameters invalid[] = {
        {0, 12, 6},       {-100, 12, 6},    {22050, 12, 6},    {30000, 12, 6},  {kNaN, 12, 6},
        {kInf, 12, 6},    {1000, 0, 6},     {1000, -3, 6},     {1000, kNaN, 6}, {1000, kInf, 6},
        {1000, 12, kNaN}, {1000, 12, kInf}, {1000, 12, -kInf},
    };
    for (const PeakEqParameters& p : invalid) {
        // A fresh equaliser at +10 dB for each bad set, so the gain check below shows that this
        // refusal alone kept the old setting.
        auto eq = makeEq({1000, 12, 10});
        EXPECT_FALSE(eq->setParameters(&p)) << p.centerHz << " " << p.bandwidthSemitones << " " << p.gainDb;
        EXPECT_NEAR(gainDb(*eq, 1000)[0], 10.0, 0.5)
            << p.centerHz << " " << p.bandwidthSemitones << " " << p.gainDb;
    }
    auto eq = makeEffect(ParametricEqType, kRate);
    // A null parameter pointer is refused as well.
    EXPECT_FALSE(eq->setParameters(nullptr));
}

TEST(PeakingEq, ParameterChangesEveryBlockStayBounded) {
    std::mt19937 rng(3);
    // Centres stay below 22050, but gains reach ±20 dB and widths span 0.1 to 48 semitones. The
    // random sets test stability, not acceptance.
    std::uniform_real_distribution<float> centre(20.0f, 22000.0f);
    std::uniform_real_distribution<float> width(0.1f, 48.0f);
    std::uniform_real_distribution<float> gain(-20.0f, 20.0f);
    std::vector<PeakEqParameters> random;
    // kRate/kBlock is 100 blocks, so each of the 100 random sets is used for exactly one 10 ms
    // block.
    for (int i = 0; i < 100; ++i) {
        random.push_back({centre(rng), width(rng), gain(rng)});
    }
    // Swapping between a wide treble boost and a narrow low cut is the hard case for filters that
    // keep past outputs as state: their low-frequency recursion amplifies the mismatch ~1/w0 times.
    const std::vector<std::vector<PeakEqParameters>> sequences = {
        random,
        {{20000, 36, 15}, {40, 1, -15}},
        {{14521, 18, 15}, {86, 18, -15}},
        {{30, 0.5f, 15}, {30, 0.5f, -15}},
    };
    for (const auto& sequence : sequences) {
        auto eq = makeEffect(ParametricEqType, kRate);
        std::vector<float> signal = stereoNoise(0.5, kRate);
        for (int first = 0, n = 0; first < kRate; first += kBlock, ++n) {
            // Sets cycle per block with n % size, so two-entry sequences swap every 10 ms. The
            // return value is ignored, because only stability is judged.
            eq->setParameters(&sequence[n % sequence.size()]);
            eq->process(signal.data() + 2 * first, kBlock);
        }
        // Streaming the first centre frequency identifies which sequence failed.
        EXPECT_TRUE(allFinite(signal)) << sequence[0].centerHz;
        // +15 dB is 5.6x on a peak of 0.5; a swap may add a transient of about the signal's size.
        EXPECT_LT(maxAbs(signal), 6.0f) << sequence[0].centerHz;
    }
}

// Each block size gives the same output as one long call.
void expectBlockSizeIndependent(Effect& whole, Effect& split, double tolerance) {
    const std::vector<float> in = stereoNoise(0.5, 9000);
    std::vector<float> expected = in;
    whole.process(expected.data(), 9000);
    std::vector<float> out = in;
    const int sizes[] = {1, 2, 3, 441, 256, 257, 1000, 7};
    int first = 0;
    for (int n = 0; first < 9000; ++n) {
        const int frames = std::min(sizes[n % std::size(sizes)], 9000 - first);
        split.process(out.data() + 2 * first, frames);
        first += frames;
    }
    for (size_t i = 0; i < in.size(); ++i) {
        // ASSERT stops at the first mismatch and reports its sample index. A tolerance of 0.0
        // demands identical floats.
        ASSERT_NEAR(out[i], expected[i], tolerance) << "sample " << i;
    }
}

TEST(PeakingEq, BlockSizeDoesNotChangeTheOutput) {
    auto whole = makeEq({2000, 7, -9});
    auto split = makeEq({2000, 7, -9});
    // 1e-6 allows for float rounding in the equaliser; the reverb's call below uses zero.
    expectBlockSizeIndependent(*whole, *split, 1e-6);
}

TEST(PeakingEq, DecayingTailHasNoSubnormals) {
    // A narrow 15 dB boost at 60 Hz rings for a long time after its input stops.
    auto eq = makeEq({60, 3, 15});
    std::vector<float> signal = stereoSine(60, 0.5, kRate / 10);
    // Ten seconds of silence, so a decaying tail would pass through the subnormal range unless the
    // effect flushes it.
    signal.resize(signal.size() + 2 * 10 * kRate, 0.0f); // then 10 s of silence
    processInBlocks(*eq, signal);
    for (float v : signal) {
        ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
    }
    // The last sample must be exactly zero, not merely tiny.
    EXPECT_EQ(signal.back(), 0.0f);
}

// ---- reverb ----

std::unique_ptr<Effect> makeReverb(const ReverbParameters& p, int rate = kRate) {
    // The same pattern as makeEq: the parameters are set before any audio, and a refusal is
    // recorded without stopping the test.
    auto reverb = makeEffect(ReverbType, rate);
    EXPECT_TRUE(reverb->setParameters(&p));
    return reverb;
}

// Output for a unit impulse on both channels.
std::vector<float> impulseResponse(Effect& reverb, double seconds, int rate = kRate) {
    // Frame 0 is 1.0 on both channels and every later frame is zero. Output frame 0 therefore
    // holds the dry impulse and later frames hold the tail.
    std::vector<float> signal{1.0f, 1.0f};
    signal.resize(2 * static_cast<size_t>(seconds * rate), 0.0f);
    processInBlocks(reverb, signal);
    return signal;
}

// Reverberation time from Schroeder's backward-integrated energy: the slope between `fromDb` and
// `fromDb` - 30 dB, extrapolated to 60 dB.
double decayTimeMs(const std::vector<float>& stereo, int rate = kRate, double fromDb = -5.0) {
    const size_t frames = stereo.size() / 2;
    // One entry more than there are frames, so remaining[frames] is a zero the recurrence can
    // start from.
    std::vector<double> remaining(frames + 1, 0.0);
    // `i-- > 1` runs i from frames-1 down to 1, so remaining[i] is the energy of both channels
    // from frame i to the end.
    for (size_t i = frames; i-- > 1;) { // frame 0 holds the dry impulse
        remaining[i] = remaining[i + 1] + double{stereo[2 * i]} * stereo[2 * i] +
                       double{stereo[2 * i + 1]} * stereo[2 * i + 1];
    }
    auto crossing = [&](double db) {
        // Thresholds are relative to the whole tail's energy, remaining[1], not to any absolute
        // level.
        const double threshold = remaining[1] * std::pow(10.0, db / 10.0);
        size_t i = 1;
        // If the energy never falls that far, the search stops at `frames`, which caps the result
        // at the response's length.
        while (i < frames && remaining[i] > threshold) {
            ++i;
        }
        return static_cast<double>(i);
    };
    return (crossing(fromDb - 30.0) - crossing(fromDb)) * 2.0 * 1000.0 / rate;
}

// Energy of the tail after the impulse, in dB.
double tailEnergyDb(const std::vector<float>& stereo) {
    double sum = 0.0;
    // Starting at sample 2 skips both channels of frame 0, the dry impulse.
    for (size_t i = 2; i < stereo.size(); ++i) {
        sum += double{stereo[i]} * stereo[i];
    }
    return 10.0 * std::log10(sum);
}

// The same response with high frequencies emphasised by a second difference (+12 dB at Nyquist,
// -46 dB at 1 kHz relative to it).
std::vector<float> secondDifference(const std::vector<float>& stereo) {
    std::vector<float> d(stereo.size(), 0.0f);
    // Samples i-2 and i-4 are the same channel one and two frames earlier. Starting at 6 keeps
    // every difference clear of frame 0's dry impulse.
    for (size_t i = 6; i < stereo.size(); ++i) {
        d[i] = stereo[i] - 2.0f * stereo[i - 2] + stereo[i - 4];
    }
    return d;
}

TEST(Reverb, TailDecaysInTheSetTime) {
    struct Case {
        float timeMs;
        float ratio;
        int rate;
        double fromDb;
    };
    // Each row holds reverb time in ms, high-frequency ratio, rate and the level where measuring
    // starts. The response runs 2·time+0.2 s, enough to reach the -35 dB crossing.
    const Case cases[] = {
        {200, 0.999f, kRate, -5},
        {600, 0.999f, kRate, -5},
        {1500, 0.999f, kRate, -5},
        {3000, 0.999f, kRate, -5},
        {600, 0.999f, 48000, -5},
        // Heavily damped: the early high-frequency burst dies at once, the low end keeps the set time.
        {1000, 0.001f, kRate, -20},
        {3000, 0.001f, kRate, -20},
    };
    for (const Case& c : cases) {
        // Both gains are 0 dB, so the tail's level does not shift the relative crossings.
        auto reverb = makeReverb({0, 0, c.timeMs, c.ratio}, c.rate);
        const auto response = impulseResponse(*reverb, 2.0 * c.timeMs / 1000.0 + 0.2, c.rate);
        // 20 % of the set time is allowed, e.g. 480–720 ms for 600 ms.
        EXPECT_NEAR(decayTimeMs(response, c.rate, c.fromDb), c.timeMs, 0.2 * c.timeMs)
            << "ratio " << c.ratio << " rate " << c.rate;
    }
}

TEST(Reverb, HighFrequenciesDecayFasterByTheRatio) {
    struct Case {
        float ratio;
        double minRatio;
        double maxRatio;
    };
    for (const Case c : {Case{0.999f, 0.8, 1.2}, Case{0.5f, 0.4, 0.65}, Case{0.1f, 0.05, 0.2}}) {
        auto reverb = makeReverb({0, 0, 1500, c.ratio});
        // 3.2 s is just over twice the 1500 ms reverb time.
        const auto response = impulseResponse(*reverb, 3.2);
        // Measured on the second difference, the decay follows the high end of the tail. It should
        // land near ratio × 1500 ms, e.g. 600–975 ms for a ratio of 0.5.
        const double hf = decayTimeMs(secondDifference(response));
        EXPECT_GT(hf, c.minRatio * 1500) << "ratio " << c.ratio;
        EXPECT_LT(hf, c.maxRatio * 1500) << "ratio " << c.ratio;
    }
}

TEST(Reverb, InputGainAndMixScaleTheTail) {
    auto reference = makeReverb({0, 0, 600, 0.5f});
    // The tail energy at 0 dB input gain and 0 dB mix is the reference for the cases below.
    const double full = tailEnergyDb(impulseResponse(*reference, 1.0));
    struct Case {
        float inGainDb;
        float mixDb;
    };
    for (const Case c : {Case{-6, 0}, Case{-20, 0}, Case{0, -12}, Case{-10, -10}, Case{0, -40}}) {
        auto reverb = makeReverb({c.inGainDb, c.mixDb, 600, 0.5f});
        const auto response = impulseResponse(*reverb, 1.0);
        // The tail must move by the sum of both gains in dB within 0.1 dB: -10 and -10 give -20
        // dB. So each gain scales the wet path linearly.
        EXPECT_NEAR(tailEnergyDb(response) - full, c.inGainDb + c.mixDb, 0.1) << c.inGainDb << " " << c.mixDb;
        // Frame 0 stays exactly 1.0 in every case, so neither gain touches the dry path.
        EXPECT_FLOAT_EQ(response[0], 1.0f) << "the dry signal passes at unity";
    }
}

TEST(Reverb, BlockSizeDoesNotChangeTheOutput) {
    auto whole = makeReverb({-3, -6, 900, 0.3f});
    auto split = makeReverb({-3, -6, 900, 0.3f});
    // Zero tolerance: the reverb's output must be bit-identical however the calls are cut.
    expectBlockSizeIndependent(*whole, *split, 0.0);
}

TEST(Reverb, SidesAreDecorrelated) {
    auto reverb = makeReverb({0, 0, 1500, 0.5f});
    const auto response = impulseResponse(*reverb, 1.0);
    double lr = 0.0, ll = 0.0, rr = 0.0;
    // Sums start at frame 1, past the dry impulse that is identical on both sides.
    for (size_t i = 2; i < response.size(); i += 2) {
        lr += double{response[i]} * response[i + 1];
        ll += double{response[i]} * response[i];
        rr += double{response[i + 1]} * response[i + 1];
    }
    // This is the normalised cross-correlation of left and right over the tail. Below 0.3 means
    // the two sides are mostly unlike.
    EXPECT_LT(std::fabs(lr / std::sqrt(ll * rr)), 0.3);
    EXPECT_NEAR(10.0 * std::log10(ll / rr), 0.0, 1.0); // but equally loud
}

TEST(Reverb, WetAtFullMixIsNearTheDryLevel) {
    auto reverb = makeReverb({0, 0, 1500, 0.5f});
    // One second of noise; the second half is measured below, once the tail has built up.
    const std::vector<float> in = stereoNoise(0.5, kRate);
    std::vector<float> out = in;
    processInBlocks(*reverb, out);
    std::vector<float> wet(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // Subtracting the input leaves the wet part only, because the dry signal passes at unity,
        // as InputGainAndMixScaleTheTail checks.
        wet[i] = out[i] - in[i];
    }
    const double relative = rmsDb(wet, kRate / 2, 0) - rmsDb(in, kRate / 2, 0);
    EXPECT_GT(relative, -12.0);
    EXPECT_LT(relative, 3.0);
}

TEST(Reverb, LowestMixLeavesNoTailIn16Bit) {
    auto reverb = makeReverb({0, -96, 3000, 0.999f});
    const auto response = impulseResponse(*reverb, 1.0);
    // 1/32768 is one step of 16-bit output, so at -96 dB mix nothing after frame 0 would change a
    // 16-bit sample.
    EXPECT_LT(maxAbs(response, 2), 1.0f / 32768);

    // Also after loud noise; the dry part passes unchanged.
    const std::vector<float> in = stereoNoise(0.5, kRate);
    std::vector<float> out = in;
    // One second of silence follows the noise, to catch a tail left over from the loud input.
    out.resize(out.size() + 2 * kRate, 0.0f);
    // The same reverb that rendered the impulse is reused, so its earlier state is part of the
    // test.
    processInBlocks(*reverb, out);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(out[i], in[i], 1.0f / 32768);
    }
    EXPECT_LT(maxAbs(out, in.size()), 1.0f / 32768);
}

TEST(Reverb, NewMixAppliesInTheNextCall) {
    auto reverb = makeReverb({0, 0, 1500, 0.5f});
    std::vector<float> warm = stereoNoise(0.5, kRate / 2);
    processInBlocks(*reverb, warm);
    const ReverbParameters quiet{0, -96, 1500, 0.5f};
    ASSERT_TRUE(reverb->setParameters(&quiet));
    const std::vector<float> in = stereoNoise(0.5, 4410, 11);
    std::vector<float> out = in;
    reverb->process(out.data(), 4410);
    // From the very first sample of the call after the change, the output is within one 16-bit
    // step of the dry input, so the old tail is already silenced.
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(out[i], in[i], 1.0f / 32768) << "sample " << i;
    }
}

TEST(Reverb, ExtremeParametersStayFinite) {
    // Every value is finite, including far-out ones: a huge or negative time, ratios of 0, 1, 5
    // and -1, and ±1000 dB gains. setParameters must accept each one.
    const ReverbParameters sets[] = {
        {50, 50, 1e9f, 5}, {-1000, -1000, -5, -1}, {0, 0, 0, 0},         {0, 0, 3000, 0.999f},
        {0, 0, 3000, 1},   {0, 0, 1e-6f, 0.5f},    {0, 0, 3000, 0.001f}, {0, 0, 1, 0.999f},
    };
    auto reverb = makeEffect(ReverbType, kRate);
    std::vector<float> signal = stereoNoise(1.0, 4 * kRate);
    const int blocks[] = {1, 441, 1000, 7};
    int first = 0;
    // The set index and the block-size index advance together, so set k always runs with blocks[k
    // % 4] frames.
    for (int n = 0; first < 4 * kRate; ++n) {
        ASSERT_TRUE(reverb->setParameters(&sets[n % std::size(sets)]));
        const int frames = std::min(blocks[n % std::size(blocks)], 4 * kRate - first);
        reverb->process(signal.data() + 2 * first, frames);
        first += frames;
    }
    EXPECT_TRUE(allFinite(signal));
    // 10 is about ten times the noise's full-scale peak of 1.0.
    EXPECT_LT(maxAbs(signal), 10.0f);

    // Each set held for a while, too.
    for (const ReverbParameters& p : sets) {
        auto steady = makeReverb(p);
        std::vector<float> s = stereoNoise(1.0, kRate);
        processInBlocks(*steady, s);
        EXPECT_TRUE(allFinite(s)) << p.reverbTimeMs << " " << p.highFreqRtRatio;
        EXPECT_LT(maxAbs(s), 10.0f) << p.reverbTimeMs << " " << p.highFreqRtRatio;
    }
}

TEST(Reverb, NonFiniteParametersAreRejected) {
    const ReverbParameters invalid[] = {
        {kNaN, 0, 600, 0.5f}, {0, kNaN, 600, 0.5f},  {0, 0, kNaN, 0.5f}, {0, 0, 600, kNaN},
        {kInf, 0, 600, 0.5f}, {0, -kInf, 600, 0.5f}, {0, 0, kInf, 0.5f}, {0, 0, 600, -kInf},
    };
    for (const ReverbParameters& p : invalid) {
        // A fresh 600 ms reverb for each bad set. A 1.4 s response is 2·600 ms + 0.2 s, long
        // enough to measure its decay.
        auto reverb = makeReverb({0, 0, 600, 0.999f});
        EXPECT_FALSE(reverb->setParameters(&p));
        // A 120 ms tolerance (20 %) around 600 ms shows the refused set left the old time in
        // place.
        EXPECT_NEAR(decayTimeMs(impulseResponse(*reverb, 1.4)), 600, 120);
    }
    auto reverb = makeEffect(ReverbType, kRate);
    EXPECT_FALSE(reverb->setParameters(nullptr));
}

// A UI thread keeps changing parameters while the audio thread renders: the output stays sane.
TEST(Effects, ParametersChangedDuringProcessing) {
    struct Case {
        int type;
        std::vector<PeakEqParameters> eq;
        std::vector<ReverbParameters> reverb;
    };
    const Case cases[] = {
        {ParametricEqType, {{1000, 12, 15}, {40, 1, -15}, {20000, 36, 15}}, {}},
        {ReverbType, {}, {{0, 0, 3000, 0.999f}, {-96, -96, 1, 0.001f}, {0, -6, 200, 0.5f}}},
    };
    for (const Case& c : cases) {
        auto effect = makeEffect(c.type, kRate);
        // The UI thread loops until this flag is set. It must be joined before `effect` and `c` go
        // out of scope, since it holds references to both.
        std::atomic<bool> done{false};
        std::thread ui([&] {
            for (size_t n = 0; !done.load(); ++n) {
                // Only the vector matching the case's type is non-empty, so the modulo never
                // divides by zero.
                if (c.type == ParametricEqType) {
                    effect->setParameters(&c.eq[n % c.eq.size()]);
                } else {
                    effect->setParameters(&c.reverb[n % c.reverb.size()]);
                }
            }
        });
        std::vector<float> signal = stereoNoise(0.5, 2 * kRate);
        // 64-frame blocks make many process calls, so setParameters lands between and during them
        // often.
        processInBlocks(*effect, signal, 64);
        done = true;
        ui.join();
        EXPECT_TRUE(allFinite(signal));
        EXPECT_LT(maxAbs(signal), 20.0f);
    }
}

// A state kept every 512 frames, as the mixer keeps them: going back to any of them and processing
// the same input again gives the same output, bit for bit; states kept further apart cannot be gone
// back to.
TEST(Reverb, GoesBackToAnyKeptStateExactly) {
    // Blocks are 256 frames, so a 512-frame spacing offers a state at every other block. The input
    // is 12·512 = 6144 frames, or 24 blocks.
    constexpr int kStep = 512;
    const std::vector<float> input = stereoNoise(0.5, 12 * kStep);
    struct Case {
        int back;    // states back from the newest
        int spacing; // frames between two states kept
        bool reaches;
    };
    // With spacing 512, states are kept at frames 0, 512, …, 5632, twelve in all. With 513, no
    // block start but 0 is a multiple, so the forced state at 1024 is added and the two kept
    // states lie 1024 frames apart.
    for (const Case c :
         {Case{1, kStep, true}, Case{4, kStep, true}, Case{9, kStep, true}, Case{1, kStep + 1, false}}) {
        auto reverb = makeReverb({0, 0, 1200, 0.3f});
        std::vector<float> out = input;
        const int frames = static_cast<int>(input.size() / 2);
        std::vector<int> keptAt;
        for (int at = 0; at < frames; at += 256) {
            // The state is saved before the block at `at` is processed, so it describes the reverb
            // exactly at frame `at`.
            if (at % c.spacing == 0 || (c.spacing != kStep && at == 2 * kStep)) {
                // Slots are reused round-robin by save count, so a later save overwrites the slot
                // of an earlier one.
                const int slot = static_cast<int>(keptAt.size()) % Effect::kStateSlots;
                reverb->saveState(slot, static_cast<uint64_t>(at));
                keptAt.push_back(at);
            }
            reverb->process(out.data() + 2 * at, std::min(256, frames - at));
        }
        // back counts from the newest state: with twelve states, back = 9 picks index 2, the state
        // at frame 1024.
        const int index = static_cast<int>(keptAt.size()) - 1 - c.back;
        const int from = keptAt[static_cast<size_t>(index)];
        const int slot = index % Effect::kStateSlots;
        // The frame position is passed together with the slot, so a restore can be refused for a
        // position it cannot return to exactly.
        ASSERT_EQ(reverb->restoreState(slot, static_cast<uint64_t>(from)), c.reaches) << c.back;
        if (!c.reaches)
            continue;
        std::vector<float> again(input.begin() + 2 * from, input.end());
        // Reprocessing uses 300-frame blocks, unlike the 256 used the first time, so exactness
        // cannot depend on block size.
        processInBlocks(*reverb, again, 300);
        // Comparison is bit for bit against the first run's output from frame `from` to the end.
        EXPECT_TRUE(std::equal(again.begin(), again.end(), out.begin() + 2 * from)) << c.back;
    }
}

TEST(Reverb, DecayingTailHasNoSubnormals) {
    auto reverb = makeReverb({0, 0, 100, 0.5f});
    const auto response = impulseResponse(*reverb, 3.0); // 1800 dB of decay
    // Every sample is checked; unlike the equaliser test, the end does not have to be exactly
    // zero.
    for (float v : response) {
        ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
    }
}

} // namespace
} // namespace audio
