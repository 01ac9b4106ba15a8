// Reverb (effect type 8): parallel feedback combs with damping, then series allpasses, one network
// per side with different delays for width. UI thread: setParameters() computes gains and publishes
// them through a seqlock. Audio thread: process() adopts a newer set at the start of a block.
// Each delay line keeps kHistoryFrames more than its delay, so going back that far needs only where
// each line stood and the damping filters: a checkpoint copies no samples.
#pragma once

#include "audio/effect.h"
#include "audio/seqlock.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace audio {

class Reverb final : public Effect {
public:
    explicit Reverb(int sampleRate);

    bool setParameters(const void* record) override;
    void process(float* stereo, int frames) noexcept override;
    void saveState(int slot, uint64_t tag) noexcept override;
    bool restoreState(int slot, uint64_t tag) noexcept override;
    bool hasState(int slot, uint64_t tag) const noexcept override;
    void reset() noexcept override;
    static bool valid(const ReverbParameters& p);

    static constexpr int kCombs = 8;     // per side
    static constexpr int kAllpasses = 4; // per side

private:
    static constexpr int kChunk = 256;     // frames per pass through the network
    static constexpr int kCombsPerRun = 8; // damping filters run side by side in one pass: a side's combs

    struct Settings {
        float inGain = 1.0f;  // applied to the reverb input, together with the comb normalisation
        float wetGain = 1.0f; // reverb mix
        std::array<float, 2 * kCombs> feedback{};
        std::array<float, 2 * kCombs> damping{}; // pole of the one-pole lowpass in each comb's loop
    };
    // A delay of `length` frames in a buffer of `size` (length + kHistoryFrames): written at `pos`,
    // read `length` behind it; what was read since the last kHistoryFrames is still there.
    struct DelayLine {
        float* data = nullptr;
        int length = 0;
        int size = 0;
        int pos = 0;
        int readPos() const { return pos >= length ? pos - length : pos - length + size; }
    };

    Settings compute(const ReverbParameters& p) const;
    void runCombs(int first, const float* in, float* wet, int frames) noexcept;
    static void runAllpass(DelayLine& line, float* signal, int frames) noexcept;

    double sampleRate_;
    std::unique_ptr<float[]> memory_;           // all delay lines, allocated once
    std::array<DelayLine, 2 * kCombs> combs_{}; // left side first, then right
    std::array<DelayLine, 2 * kAllpasses> allpasses_{};

    std::mutex writerMutex_; // serialises setParameters() callers; process() never takes it
    Seqlock<Settings> published_;

    // Audio thread only.
    uint64_t seen_ = 0;
    Settings active_;
    std::array<float, 2 * kCombs> lowpass_{}; // damping filter state of each comb
    uint64_t processed_ = 0;                  // frames through the network so far
    std::array<float, kChunk> input_{};
    std::array<std::array<float, kChunk>, 2> wet_{};

    struct Saved {
        std::array<int, 2 * kCombs> combPos{};
        std::array<int, 2 * kAllpasses> allpassPos{};
        std::array<float, 2 * kCombs> lowpass{};
        uint64_t processed = 0;
    };
    std::array<Saved, kStateSlots> saved_{};
    StateTags savedTags_;
};

} // namespace audio
