// Reverb (effect type 8): parallel feedback combs with damping, then series allpasses, one network
// per side with different delays for width. UI thread: setParameters() computes gains and publishes
// them through a seqlock. Audio thread: process() adopts a newer set at the start of a block.
// A checkpoint keeps, of each delay line, only what the next kJournalFrames frames will overwrite;
// going back applies those journals from the newest back to the one wanted.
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

    // The most frames between two saveState() calls that restoreState() can go back over.
    static constexpr int kJournalFrames = 512;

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
    struct DelayLine {
        float* data = nullptr;
        int length = 0;
        int pos = 0;
    };

    Settings compute(const ReverbParameters& p) const;
    void runCombs(int first, const float* in, float* wet, int frames) noexcept;
    static void runAllpass(DelayLine& line, float* signal, int frames) noexcept;

    double sampleRate_;
    std::unique_ptr<float[]> memory_; // all delay lines, allocated once
    std::size_t memorySize_ = 0;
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

    // Saved states: of each line, the next min(length, kJournalFrames) samples from where it stands,
    // all lines of a slot in one block, allocated once; the rest here.
    struct Saved {
        std::array<int, 2 * kCombs> combPos{};
        std::array<int, 2 * kAllpasses> allpassPos{};
        std::array<float, 2 * kCombs> lowpass{};
        uint64_t processed = 0;
    };
    // The slots kept from `slot` on, newest first, each covering what was written until the next;
    // 0 when they do not (too far apart, or not kept).
    int journalsSince(int slot, std::array<int, kStateSlots>& order) const noexcept;
    std::unique_ptr<float[]> journals_;
    std::size_t journalSize_ = 0; // floats per slot
    std::array<Saved, kStateSlots> saved_{};
    StateTags savedTags_;
};

} // namespace audio
