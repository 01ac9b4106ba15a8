#include "audio/peaking_eq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

namespace {

// Values this small are flushed to zero so a decaying filter never computes with subnormals.
constexpr double kFlush = 1e-30;

double flushed(double v) {
    return std::fabs(v) < kFlush ? 0.0 : v;
}

// Left and right side by side: one vector operation serves both channels.
using Pair = double __attribute__((vector_size(16)));

Pair flushed(Pair v) {
    return v * v >= kFlush * kFlush ? v : Pair{};
}

} // namespace

PeakingEq::PeakingEq(int sampleRate) : sampleRate_(sampleRate), published_(Coefficients{}) {}

bool PeakingEq::valid(const PeakEqParameters& p, int sampleRate) {
    const double nyquist = sampleRate / 2.0;
    return std::isfinite(p.centerHz) && std::isfinite(p.bandwidthSemitones) && std::isfinite(p.gainDb) &&
           p.centerHz > 0.0f && p.centerHz < nyquist && p.bandwidthSemitones > 0.0f;
}

bool PeakingEq::setParameters(const void* record) {
    if (record == nullptr) {
        return false;
    }
    const auto& p = *static_cast<const PeakEqParameters*>(record);
    if (!valid(p, static_cast<int>(sampleRate_))) {
        return false;
    }
    const double gainDb = std::clamp(static_cast<double>(p.gainDb), -double{kMaxGainDb}, double{kMaxGainDb});

    // The cookbook peaking filter H(s) = (s^2 + s A/Q + 1) / (s^2 + s/(A Q) + 1), bilinear with w0
    // prewarped: gain exactly A^2 at w0. The bandwidth (octaves between the half-gain points) sets Q,
    // with the digital correction w0 / sin(w0).
    Coefficients c;
    c.bypass = gainDb == 0.0;
    if (!c.bypass) {
        const double a = std::pow(10.0, gainDb / 40.0);
        const double w0 = 2.0 * std::numbers::pi * p.centerHz / sampleRate_;
        const double octaves = p.bandwidthSemitones / 12.0;
        const double inverseQ = 2.0 * std::sinh(std::numbers::ln2 / 2.0 * octaves * w0 / std::sin(w0));
        // Trapezoidal state-variable filter: bell = x + k (A^2 - 1) * bandpass, with k = 1 / (Q A).
        const double g = std::tan(w0 / 2.0);
        const double k = inverseQ / a;
        const double m = k * (a * a - 1.0);
        const double h1 = 1.0 / (1.0 + g * (g + k));
        const double h2 = g * h1;
        const double h3 = g * h2;
        c.a11 = 2.0 * h1 - 1.0;
        c.a12 = -2.0 * h2;
        c.a21 = 2.0 * h2;
        c.a22 = 1.0 - 2.0 * h3;
        c.b1 = 2.0 * h2;
        c.b2 = 2.0 * h3;
        c.c1 = m * h1;
        c.c2 = -m * h2;
        c.d = 1.0 + m * h2;
        c.aa11 = c.a11 * c.a11 + c.a12 * c.a21;
        c.aa12 = c.a11 * c.a12 + c.a12 * c.a22;
        c.aa21 = c.a21 * c.a11 + c.a22 * c.a21;
        c.aa22 = c.a21 * c.a12 + c.a22 * c.a22;
        c.ab1 = c.a11 * c.b1 + c.a12 * c.b2;
        c.ab2 = c.a21 * c.b1 + c.a22 * c.b2;
        c.ca1 = c.c1 * c.a11 + c.c2 * c.a21;
        c.ca2 = c.c1 * c.a12 + c.c2 * c.a22;
        c.cb = c.c1 * c.b1 + c.c2 * c.b2;
        for (double v : {c.a11, c.a12, c.a21, c.a22, c.b1, c.b2, c.c1, c.c2, c.d, c.aa11, c.aa12, c.aa21,
                         c.aa22, c.ab1, c.ab2, c.ca1, c.ca2, c.cb}) {
            if (!std::isfinite(v)) {
                return false; // a bandwidth so wide that the coefficients overflow
            }
        }
    }
    const std::lock_guard lock(writerMutex_);
    published_.store(c);
    return true;
}

void PeakingEq::process(float* stereo, int frames) noexcept {
    if (published_.loadIfNewer(active_, seen_) && active_.bypass) {
        state_ = {}; // a later boost starts from rest instead of from a stale history
    }
    if (active_.bypass) {
        return;
    }
    const Coefficients c = active_;
    Pair s1 = {state_[0].s1, state_[1].s1};
    Pair s2 = {state_[0].s2, state_[1].s2};
    // Two frames per step: the next state comes straight from the one two frames back, which halves
    // the recursive chain that bounds the speed.
    int i = 0;
    for (; i + 1 < frames; i += 2) {
        float* s = stereo + 2 * i;
        const Pair x0 = {s[0], s[1]};
        const Pair x1 = {s[2], s[3]};
        const Pair y0 = (c.c1 * s1 + c.c2 * s2) + c.d * x0;
        const Pair y1 = (c.ca1 * s1 + c.ca2 * s2) + (c.cb * x0 + c.d * x1);
        const Pair next1 = (c.aa11 * s1 + c.aa12 * s2) + (c.ab1 * x0 + c.b1 * x1);
        const Pair next2 = (c.aa21 * s1 + c.aa22 * s2) + (c.ab2 * x0 + c.b2 * x1);
        s1 = next1;
        s2 = next2;
        const Pair o0 = flushed(y0);
        const Pair o1 = flushed(y1);
        s[0] = static_cast<float>(o0[0]);
        s[1] = static_cast<float>(o0[1]);
        s[2] = static_cast<float>(o1[0]);
        s[3] = static_cast<float>(o1[1]);
    }
    if (i < frames) {
        float* s = stereo + 2 * i;
        const Pair x = {s[0], s[1]};
        const Pair y = (c.c1 * s1 + c.c2 * s2) + c.d * x;
        const Pair next1 = (c.a11 * s1 + c.a12 * s2) + c.b1 * x;
        const Pair next2 = (c.a21 * s1 + c.a22 * s2) + c.b2 * x;
        s1 = next1;
        s2 = next2;
        const Pair o = flushed(y);
        s[0] = static_cast<float>(o[0]);
        s[1] = static_cast<float>(o[1]);
    }
    for (int ch = 0; ch < 2; ++ch) {
        state_[ch] = {flushed(s1[ch]), flushed(s2[ch])};
    }
}

void PeakingEq::saveState(int slot, uint64_t tag) noexcept {
    saved_[static_cast<size_t>(slot)] = state_;
    savedTags_.set(slot, tag);
}

void PeakingEq::reset() noexcept {
    state_ = {};
    savedTags_.clear();
}

bool PeakingEq::restoreState(int slot, uint64_t tag) noexcept {
    if (!savedTags_.has(slot, tag))
        return false;
    state_ = saved_[static_cast<size_t>(slot)];
    return true;
}

} // namespace audio
