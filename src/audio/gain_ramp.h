// The output's left and right gain. A change glides over kRampSeconds instead of stepping, so a
// dragged knob does not zipper; the gain it reaches is exactly the one asked for (word / 0xFFFF),
// and at 0xFFFF the sound passes bit for bit. The output's thread alone owns it.
#pragma once

#include "audio/effect.h"

#include <array>
#include <cstdint>

namespace audio {

class GainRamp {
public:
    static constexpr double kRampSeconds = 0.005;

    explicit GainRamp(int sampleRate);
    // Before the output's thread runs it.
    void setRate(int sampleRate);
    // The gains of `word` at once: nothing sounds that a step could be heard in.
    void jump(uint32_t word) noexcept;

    // Interleaved stereo in place, towards the gains `word` holds: left in the low 16 bits, right
    // in the high 16 (0xFFFF = unity). A new word starts a ramp from the gains of now.
    void process(float* stereo, int frames, uint32_t word) noexcept;

    // The gain a word's side stands for.
    static float gainOf(uint32_t side) { return static_cast<float>(side & 0xFFFF) / 65535.0f; }

    float left() const { return state_.left; }
    float right() const { return state_.right; }
    int rampFrames() const { return rampFrames_; }

    // As an effect's state: the gains and the ramp under way at a checkpoint, put back when what
    // the device gave back is rendered again.
    void saveState(int slot, uint64_t tag) noexcept;
    bool restoreState(int slot, uint64_t tag) noexcept;

private:
    struct State {
        uint32_t word = 0xFFFFFFFF; // the target
        float left = 1.0f, right = 1.0f;
        float fromLeft = 1.0f, fromRight = 1.0f;
        int done = 0; // frames of the ramp behind; rampFrames_ when it has arrived
    };
    int rampFrames_ = 1;
    State state_;
    std::array<State, Effect::kStateSlots> saved_{};
    std::array<uint64_t, Effect::kStateSlots> tags_{}; // tag + 1; 0 = nothing kept
};

} // namespace audio
