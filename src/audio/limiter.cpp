#include "audio/limiter.h"

#include <algorithm>
#include <cmath>

namespace audio {
namespace {
// Closer than this to 1 the gain is 1: below a thousandth of a decibel, and it makes the
// pass-through exact again.
constexpr float kUnityGap = 1e-5f;
} // namespace

Limiter::Limiter(int sampleRate) {
    setRate(sampleRate);
}

void Limiter::setRate(int sampleRate) {
    holdFrames_ = std::llround(kHoldSeconds * sampleRate);
    releaseStep_ = static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * sampleRate)));
}

void Limiter::process(float* stereo, int frames) noexcept {
    State s = state_;
    for (int i = 0; i < frames; ++i) {
        float& l = stereo[2 * i];
        float& r = stereo[2 * i + 1];
        const bool over = std::fabs(l) > 1.0f || std::fabs(r) > 1.0f;
        if (over) {
            // The gain drops at once to what puts this peak at the ceiling, and is held there.
            const float need = kCeiling / std::max(std::fabs(l), std::fabs(r));
            if (need < s.gain) {
                s.gain = need;
                s.reduction = 1.0f - need;
            }
            s.hold = holdFrames_;
        } else if (s.hold > 0) {
            --s.hold;
        } else if (s.gain < 1.0f) {
            // The distance to 1 shrinks, not the gain grows: near 1 a float could not take the step.
            s.reduction *= 1.0f - releaseStep_;
            s.gain = s.reduction < kUnityGap ? 1.0f : 1.0f - s.reduction;
            if (s.gain == 1.0f)
                s.reduction = 0.0f;
        }
        if (s.gain != 1.0f) {
            l *= s.gain;
            r *= s.gain;
        }
    }
    state_ = s;
}

void Limiter::saveState(int slot, uint64_t tag) noexcept {
    saved_[static_cast<size_t>(slot)] = state_;
    tags_.set(slot, tag);
}

bool Limiter::restoreState(int slot, uint64_t tag) noexcept {
    if (!tags_.has(slot, tag))
        return false;
    state_ = saved_[static_cast<size_t>(slot)];
    return true;
}

void Limiter::reset() noexcept {
    state_ = State{};
    tags_.clear();
}

} // namespace audio
