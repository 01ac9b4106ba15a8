#include "audio/resampler.h"
#include "support/fixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// Feeds `in` in blocks of `block` frames with room for `outRoom` frames per call, then drains.
std::vector<float> convert(audio::Resampler& rs, const std::vector<float>& in, int channels, size_t block,
                           size_t outRoom) {
    const auto ch = static_cast<size_t>(channels);
    const size_t frames = in.size() / ch;
    std::vector<float> out;
    std::vector<float> buf(outRoom * ch);
    size_t pos = 0;
    // Each call must consume input or produce output; the bound catches one that does neither.
    for (int guard = 0; pos < frames && guard < 100000; ++guard) {
        size_t used = 0;
        const size_t n = std::min(block, frames - pos);
        const size_t got = rs.process(in.data() + pos * ch, n, &used, buf.data(), outRoom);
        EXPECT_LE(used, n);
        EXPECT_LE(got, outRoom);
        pos += used;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(got * ch));
    }
    EXPECT_EQ(pos, frames);
    for (int guard = 0; guard < 100000; ++guard) {
        size_t used = 0;
        const size_t got = rs.process(nullptr, 0, &used, buf.data(), outRoom);
        if (got == 0) {
            break;
        }
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(got * ch));
    }
    return out;
}

// Least-squares fit of a sine and cosine at `freqHz` to one channel: amplitude, phase, and the
// residue in dB below the fitted tone (a wrong frequency or a glitch leaves a large residue).
struct ToneFit {
    double amplitude;
    double phase;
    double residueDb;
};

ToneFit fitTone(const std::vector<float>& x, int channels, int ch, double freqHz, int rate, size_t from,
                size_t to) {
    const double w = 2.0 * std::numbers::pi * freqHz / rate;
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = std::sin(w * static_cast<double>(i));
        const double c = std::cos(w * static_cast<double>(i));
        const double v = x[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += v * s;
        xc += v * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det; // sine weight
    const double b = (xc * ss - xs * sc) / det; // cosine weight
    double residue = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double v = x[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
        const double e =
            v - a * std::sin(w * static_cast<double>(i)) - b * std::cos(w * static_cast<double>(i));
        residue += e * e;
    }
    const double amplitude = std::hypot(a, b);
    const double tonePower = amplitude * amplitude / 2.0 * static_cast<double>(to - from);
    return {amplitude, std::atan2(b, a), 10.0 * std::log10(tonePower / std::max(residue, 1e-30))};
}

struct RateCase {
    int inRate;
    int outRate;
    int channels;
};

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerRates, KeepsFrequencyAmplitudePhaseAndLength) {
    const RateCase c = GetParam();
    const std::vector<double> amps =
        c.channels == 1 ? std::vector<double>{0.5} : std::vector<double>{0.5, 0.25};
    const auto in = fixtures::sine(1000.0, amps, c.inRate, c.inRate);
    audio::Resampler rs(c.inRate, c.outRate, c.channels);
    ASSERT_TRUE(rs.valid());
    EXPECT_DOUBLE_EQ(rs.ratio(), static_cast<double>(c.outRate) / c.inRate);

    // Small, uneven blocks and a cramped output buffer, as on the read-ahead thread.
    const auto out = convert(rs, in, c.channels, 777, 500);
    const auto outFrames = static_cast<double>(out.size() / static_cast<size_t>(c.channels));
    EXPECT_NEAR(outFrames, c.inRate * rs.ratio(), 2.0);

    // Away from the edges, where the filter sees the start and end of the tone.
    const auto from = static_cast<size_t>(c.outRate / 10);
    const auto to = static_cast<size_t>(outFrames) - from;
    for (int ch = 0; ch < c.channels; ++ch) {
        SCOPED_TRACE(ch);
        const ToneFit fit = fitTone(out, c.channels, ch, 1000.0, c.outRate, from, to);
        EXPECT_NEAR(fit.amplitude, amps[static_cast<size_t>(ch)], 1e-3);
        EXPECT_NEAR(fit.phase, 0.0, 1e-3); // no delay added: output frame 0 is input frame 0
        EXPECT_GT(fit.residueDb, 80.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates,
                         ::testing::Values(RateCase{48000, 44100, 1}, RateCase{48000, 44100, 2},
                                           RateCase{44100, 48000, 2}, RateCase{22050, 44100, 2},
                                           RateCase{96000, 44100, 1}, RateCase{8000, 48000, 1}),
                         [](const ::testing::TestParamInfo<RateCase>& p) {
                             return std::to_string(p.param.inRate) + "to" + std::to_string(p.param.outRate) + "x" +
                                    std::to_string(p.param.channels);
                         });

TEST(Resampler, BlockSizesDoNotChangeTheOutput) {
    const auto in = fixtures::sine(1000.0, std::vector<double>{0.5, -0.3}, 48000, 30000);
    audio::Resampler oneGo(48000, 44100, 2);
    audio::Resampler chunked(48000, 44100, 2);
    const auto a = convert(oneGo, in, 2, 30000, 40000);
    const auto b = convert(chunked, in, 2, 64, 37);
    ASSERT_EQ(a.size(), b.size());
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    EXPECT_LT(worst, 1e-6f);
}

TEST(Resampler, ResetForgetsEarlierSignal) {
    const auto noise = fixtures::sine(5000.0, 0.9, 44100, 2, 10000);
    const auto tone = fixtures::sine(1000.0, 0.5, 44100, 2, 20000);
    audio::Resampler fresh(44100, 48000, 2);
    const auto expected = convert(fresh, tone, 2, 1000, 2000);

    audio::Resampler used(44100, 48000, 2);
    std::vector<float> out(4000);
    size_t consumed = 0;
    used.process(noise.data(), 5000, &consumed, out.data(), 2000); // interrupted mid-signal, as by a seek
    used.reset();
    EXPECT_EQ(convert(used, tone, 2, 1000, 2000), expected);
    // Input after a drain starts a new signal too, as when a stream loops.
    EXPECT_EQ(convert(used, tone, 2, 1000, 2000), expected);
}

TEST(Resampler, RejectsImpossibleSettings) {
    for (const RateCase c : {RateCase{0, 44100, 2}, RateCase{44100, 0, 2}, RateCase{44100, 48000, 0},
                             RateCase{-44100, 48000, 2}}) {
        audio::Resampler rs(c.inRate, c.outRate, c.channels);
        EXPECT_FALSE(rs.valid());
        float in[4] = {};
        float out[4] = {};
        size_t used = 99;
        EXPECT_EQ(rs.process(in, 1, &used, out, 1), 0u);
        EXPECT_EQ(used, 0u);
    }
}

} // namespace
