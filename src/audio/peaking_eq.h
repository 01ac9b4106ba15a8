// Peaking equaliser (effect type 7): one second-order section per stereo channel.
// UI thread: setParameters() computes the coefficients and publishes them through a seqlock.
// Audio thread: process() picks up a newer set at the start of a block and keeps the filter state.
#pragma once

#include "audio/effect.h"
#include "audio/seqlock.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace audio {

class PeakingEq final : public Effect {
public:
    explicit PeakingEq(int sampleRate);

    bool setParameters(const void* record) override;
    void process(float* stereo, int frames) noexcept override;
    void saveState(int slot, uint64_t tag) noexcept override;
    bool restoreState(int slot, uint64_t tag) noexcept override;
    bool hasState(int slot, uint64_t tag) const noexcept override { return savedTags_.has(slot, tag); }
    void reset() noexcept override;
    static bool valid(const PeakEqParameters& p, int sampleRate);

    static constexpr float kMaxGainDb = 15.0f;

private:
    // The filter as a state-space system over two integrator states s (a trapezoidal state-variable
    // filter): s' = A s + B x, y = C s + D x. Unlike past outputs, these states stay near the signal
    // level whatever the tuning, so swapping coefficients mid-stream gives no large transient.
    // The two-step matrices let one step produce two frames: s'' = A2 s + AB x + B x', y' = CA s +
    // CB x + D x'. `bypass` when the gain is 0 dB: the signal then passes bit for bit.
    struct Coefficients {
        double a11 = 1.0, a12 = 0.0, a21 = 0.0, a22 = 1.0, b1 = 0.0, b2 = 0.0, c1 = 0.0, c2 = 0.0, d = 1.0;
        double aa11 = 1.0, aa12 = 0.0, aa21 = 0.0, aa22 = 1.0, ab1 = 0.0, ab2 = 0.0, ca1 = 0.0, ca2 = 0.0,
               cb = 0.0;
        bool bypass = true;
    };
    struct State {
        double s1 = 0.0, s2 = 0.0;
    };

    double sampleRate_;
    std::mutex writerMutex_; // serialises setParameters() callers; process() never takes it
    Seqlock<Coefficients> published_;

    // Audio thread only.
    uint64_t seen_ = 0;
    Coefficients active_;
    std::array<State, 2> state_{};
    std::array<std::array<State, 2>, kStateSlots> saved_{};
    StateTags savedTags_;
};

} // namespace audio
