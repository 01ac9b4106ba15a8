// Keeps the output off the rails: a stereo-linked peak limiter without look-ahead, so it adds no
// delay. While no sample goes past full scale its gain stays exactly 1 and the sound passes bit for
// bit. process() runs on the output's thread, which alone owns the limiter.
#pragma once

#include "audio/effect.h"

#include <array>
#include <cstdint>

namespace audio {

class Limiter final : public Effect {
public:
    // Over full scale is past +-1: a full-scale source (the 16-bit device's +1 is one step short)
    // passes as it is.
    explicit Limiter(int sampleRate);
    // Before the output's thread runs it.
    void setRate(int sampleRate);

    // Where a reduced peak is put: just under full scale, off the rails.
    static constexpr float kCeiling = 0.98855309f; // -0.1 dBFS
    static constexpr double kHoldSeconds = 0.025;  // a 20 Hz half-wave sees no release between peaks
    static constexpr double kReleaseSeconds = 0.15;

    bool setParameters(const void*) override { return false; } // nothing to set
    void process(float* stereo, int frames) noexcept override;
    void saveState(int slot, uint64_t tag) noexcept override;
    bool restoreState(int slot, uint64_t tag) noexcept override;
    bool hasState(int slot, uint64_t tag) const noexcept override { return tags_.has(slot, tag); }
    void reset() noexcept override;

    // The gain now (1 when nothing is reduced).
    float gain() const { return state_.gain; }

private:
    struct State {
        float gain = 1.0f;
        float reduction = 0.0f; // 1 - gain, kept apart for its precision
        int64_t hold = 0;       // frames left before the gain starts to recover
    };
    int64_t holdFrames_ = 0;   // kHoldSeconds in frames
    float releaseStep_ = 0.0f; // share of the distance to 1 recovered each frame
    State state_;
    std::array<State, kStateSlots> saved_{};
    StateTags tags_;
};

} // namespace audio
