/*
 * Applies a stereo gain packed in one word, ramping linearly from the gains in force to a new
 * word's gains over a fixed frame count, then holding them; jump() takes a word's gains at once,
 * and saved slots put a ramp back under a tag.
 */
#include "audio/gain_ramp.h"

#include <algorithm>
#include <cmath>

namespace audio {

GainRamp::GainRamp(int sampleRate) {
    setRate(sampleRate);
}

void GainRamp::setRate(int sampleRate) {
    // At least one frame, so the division by rampFrames_ never sees zero.
    rampFrames_ = std::max(1, static_cast<int>(std::lround(kRampSeconds * sampleRate)));
    state_.done = rampFrames_;
}

void GainRamp::jump(uint32_t word) noexcept {
    state_.word = word;
    state_.left = state_.fromLeft = gainOf(word);
    state_.right = state_.fromRight = gainOf(word >> 16);
    state_.done = rampFrames_;
}

void GainRamp::process(float* stereo, int frames, uint32_t word) noexcept {
    State s = state_;
    const float toLeft = gainOf(word), toRight = gainOf(word >> 16);
    // A change mid-ramp starts the new ramp from the gains reached so far, with no jump.
    if (word != s.word) {
        s.word = word;
        s.fromLeft = s.left;
        s.fromRight = s.right;
        s.done = 0;
    }
    int i = 0;
    // With rampFrames_ 4, successive frames get t = 0.25, 0.5, 0.75, then the target; a ramp left
    // unfinished carries on next call.
    for (; i < frames && s.done < rampFrames_; ++i) {
        ++s.done;
        const float t = static_cast<float>(s.done) / static_cast<float>(rampFrames_);
        // The last step lands on the target itself, not on a sum that might miss it by a rounding.
        s.left = s.done == rampFrames_ ? toLeft : s.fromLeft + (toLeft - s.fromLeft) * t;
        s.right = s.done == rampFrames_ ? toRight : s.fromRight + (toRight - s.fromRight) * t;
        stereo[2 * i] *= s.left;
        stereo[2 * i + 1] *= s.right;
    }
    // At unity on both sides, the rest of the block is left as it is.
    if (s.left != 1.0f || s.right != 1.0f) {
        for (; i < frames; ++i) {
            stereo[2 * i] *= s.left;
            stereo[2 * i + 1] *= s.right;
        }
    }
    state_ = s;
}

void GainRamp::saveState(int slot, uint64_t tag) noexcept {
    saved_[static_cast<size_t>(slot)] = state_;
    tags_[static_cast<size_t>(slot)] = tag + 1;
}

bool GainRamp::restoreState(int slot, uint64_t tag) noexcept {
    // Slots hold tag + 1, so a slot left at 0 matches no tag.
    if (tags_[static_cast<size_t>(slot)] != tag + 1)
        return false;
    state_ = saved_[static_cast<size_t>(slot)];
    return true;
}

} // namespace audio
