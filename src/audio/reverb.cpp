#include "audio/reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

namespace {

// Delays in ms. Combs around 24..38 ms with no common factor, so their echoes do not pile up;
// the right side is a little longer for width.
constexpr std::array<double, Reverb::kCombs> kCombMs = {24.1, 26.3, 28.7, 30.2, 32.9, 34.6, 36.1, 37.9};
constexpr std::array<double, Reverb::kAllpasses> kAllpassMs = {12.1, 9.6, 7.3, 4.7};
constexpr double kRightSpreadMs = 0.53;
constexpr float kAllpassGain = 0.5f;
// A sum of kCombs combs fed the same input: scaled so the wet level stays near the dry level.
constexpr float kInputScale = 0.5f / Reverb::kCombs; // 0.5 also averages left and right
// Keeps every state above the subnormal range once the tail has died away (-340 dB, inaudible).
constexpr float kAntiDenormal = 1e-18f;
// The damping lowpass keeps its corner at or above this, so the lowest ratios give a dark tail
// instead of a frozen filter (a pole at 1 would pass nothing at all).
constexpr double kLowestCornerHz = 100.0;

float dbToGain(float db) {
    return std::pow(10.0f, db / 20.0f);
}

int samples(double ms, double rate) {
    return std::max(1, static_cast<int>(std::lround(ms * rate / 1000.0)));
}

} // namespace

Reverb::Reverb(int sampleRate) : sampleRate_(sampleRate), published_(Settings{}) {
    std::array<int, 2 * kCombs> combLength{};
    std::array<int, 2 * kAllpasses> allpassLength{};
    std::size_t total = 0;
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < kCombs; ++i) {
            combLength[side * kCombs + i] = samples(kCombMs[i] + side * kRightSpreadMs, sampleRate_);
            total += combLength[side * kCombs + i];
        }
        for (int i = 0; i < kAllpasses; ++i) {
            allpassLength[side * kAllpasses + i] =
                samples(kAllpassMs[i] + side * kRightSpreadMs, sampleRate_);
            total += allpassLength[side * kAllpasses + i];
        }
    }
    memory_ = std::make_unique<float[]>(total); // zeroed
    float* next = memory_.get();
    for (int i = 0; i < 2 * kCombs; ++i) {
        combs_[i] = {next, combLength[i], 0};
        next += combLength[i];
    }
    for (int i = 0; i < 2 * kAllpasses; ++i) {
        allpasses_[i] = {next, allpassLength[i], 0};
        next += allpassLength[i];
    }
    published_.store(compute(ReverbParameters{}));
}

Reverb::Settings Reverb::compute(const ReverbParameters& p) const {
    const float inGainDb = std::clamp(p.inGainDb, -96.0f, 0.0f);
    const float mixDb = std::clamp(p.reverbMixDb, -96.0f, 0.0f);
    const double rt60 = std::clamp(static_cast<double>(p.reverbTimeMs), 0.001, 3000.0) / 1000.0;
    const double ratio = std::clamp(static_cast<double>(p.highFreqRtRatio), 0.001, 0.999);

    const double maxDamping = std::exp(-2.0 * std::numbers::pi * kLowestCornerHz / sampleRate_);
    Settings s;
    s.inGain = dbToGain(inGainDb) * kInputScale;
    s.wetGain = dbToGain(mixDb);
    for (int i = 0; i < 2 * kCombs; ++i) {
        // One trip round a comb loses 60 dB * delay / RT60, so the tail falls 60 dB in RT60.
        const double delay = combs_[i].length / sampleRate_;
        const double g = std::pow(10.0, -3.0 * delay / rt60);
        // High frequencies decay in ratio * RT60, i.e. the loop gain at Nyquist is g^(1/ratio). A
        // one-pole lowpass (1-d)/(1-d z^-1) passes DC at 1 and Nyquist at (1-d)/(1+d).
        const double r = std::pow(g, 1.0 / ratio - 1.0);
        s.feedback[i] = static_cast<float>(g);
        s.damping[i] = static_cast<float>(std::min((1.0 - r) / (1.0 + r), maxDamping));
    }
    return s;
}

bool Reverb::setParameters(const void* record) {
    if (record == nullptr) {
        return false;
    }
    const auto& p = *static_cast<const ReverbParameters*>(record);
    if (!std::isfinite(p.inGainDb) || !std::isfinite(p.reverbMixDb) || !std::isfinite(p.reverbTimeMs) ||
        !std::isfinite(p.highFreqRtRatio)) {
        return false;
    }
    const Settings s = compute(p);
    const std::lock_guard lock(writerMutex_);
    published_.store(s);
    return true;
}

void Reverb::process(float* stereo, int frames) noexcept {
    published_.loadIfNewer(active_, seen_);
    // Stage by stage over a chunk rather than frame by frame: each stage's loop then keeps its state
    // in registers, and the combs' damping filters run side by side.
    for (int done = 0; done < frames; done += kChunk) {
        const int n = std::min(kChunk, frames - done);
        float* s = stereo + 2 * static_cast<std::ptrdiff_t>(done);
        for (int i = 0; i < n; ++i) {
            input_[i] = (s[2 * i] + s[2 * i + 1]) * active_.inGain + kAntiDenormal;
        }
        for (int side = 0; side < 2; ++side) {
            float* wet = wet_[side].data();
            std::fill_n(wet, n, 0.0f);
            for (int first = side * kCombs; first < (side + 1) * kCombs; first += kCombsPerRun) {
                runCombs(first, input_.data(), wet, n);
            }
            for (int i = side * kAllpasses; i < (side + 1) * kAllpasses; ++i) {
                runAllpass(allpasses_[i], wet, n);
            }
        }
        const float wetGain = active_.wetGain;
        for (int i = 0; i < n; ++i) {
            s[2 * i] += wetGain * wet_[0][i];
            s[2 * i + 1] += wetGain * wet_[1][i];
        }
    }
}

void Reverb::runCombs(int first, const float* in, float* wet, int frames) noexcept {
    static_assert(kCombsPerRun == 4 && kCombs % kCombsPerRun == 0);
    DelayLine* line = &combs_[first];
    float g[4], keep[4], take[4], lp[4];
    for (int c = 0; c < 4; ++c) {
        g[c] = active_.feedback[first + c];
        keep[c] = active_.damping[first + c];
        take[c] = 1.0f - keep[c];
        lp[c] = lowpass_[first + c];
    }
    for (int done = 0; done < frames;) {
        // Up to the next wrap of any of the four lines, so the inner loop has no branches.
        int n = frames - done;
        for (int c = 0; c < 4; ++c) {
            n = std::min(n, line[c].length - line[c].pos);
        }
        float* d0 = line[0].data + line[0].pos;
        float* d1 = line[1].data + line[1].pos;
        float* d2 = line[2].data + line[2].pos;
        float* d3 = line[3].data + line[3].pos;
        for (int i = 0; i < n; ++i) {
            const float x = in[done + i];
            const float o0 = d0[i], o1 = d1[i], o2 = d2[i], o3 = d3[i];
            lp[0] = take[0] * o0 + keep[0] * lp[0];
            lp[1] = take[1] * o1 + keep[1] * lp[1];
            lp[2] = take[2] * o2 + keep[2] * lp[2];
            lp[3] = take[3] * o3 + keep[3] * lp[3];
            d0[i] = x + g[0] * lp[0];
            d1[i] = x + g[1] * lp[1];
            d2[i] = x + g[2] * lp[2];
            d3[i] = x + g[3] * lp[3];
            wet[done + i] += (o0 + o1) + (o2 + o3);
        }
        for (int c = 0; c < 4; ++c) {
            line[c].pos += n;
            if (line[c].pos == line[c].length) {
                line[c].pos = 0;
            }
        }
        done += n;
    }
    for (int c = 0; c < 4; ++c) {
        lowpass_[first + c] = lp[c];
    }
}

void Reverb::runAllpass(DelayLine& line, float* signal, int frames) noexcept {
    // Schroeder allpass (z^-D - g) / (1 - g z^-D) on a single delay line.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, line.length - line.pos);
        float* d = line.data + line.pos;
        float* x = signal + done;
        for (int i = 0; i < n; ++i) {
            const float delayed = d[i];
            const float w = x[i] + kAllpassGain * delayed;
            d[i] = w;
            x[i] = delayed - kAllpassGain * w;
        }
        line.pos += n;
        if (line.pos == line.length) {
            line.pos = 0;
        }
        done += n;
    }
}

} // namespace audio
