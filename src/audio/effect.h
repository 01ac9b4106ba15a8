// Effects run on the output side: parameters arrive from the UI thread, process() runs on the
// audio thread. setParameters() computes everything and hands it over without locks, so process()
// neither allocates nor waits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace audio {

enum EffectType { ParametricEqType = 7, ReverbType = 8 };

// Record for type 8: input gain dB, reverb mix dB, reverb time ms, high-frequency reverb-time ratio.
struct ReverbParameters {
    float inGainDb = 0.0f;
    float reverbMixDb = 0.0f;
    float reverbTimeMs = 1000.0f;
    float highFreqRtRatio = 0.001f;
};

// Record for type 7: a peaking filter.
struct PeakEqParameters {
    float centerHz = 1000.0f;
    float bandwidthSemitones = 12.0f;
    float gainDb = 0.0f;
};

class Effect {
public:
    virtual ~Effect() = default;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // UI thread. `record` points at the record of this effect's type. False when a value is unusable
    // (the previous parameters then stay).
    virtual bool setParameters(const void* record) = 0;

    // Audio thread: filters interleaved stereo frames in place.
    virtual void process(float* stereo, int frames) noexcept = 0;

    // Audio thread. The signal state (not the parameters) kept in slot `slot` under `tag`, and put back
    // from there, so that frames the device gave back can be filtered again with the parameters of now.
    // restoreState() is false, and changes nothing, when the slot holds no state under that tag. The
    // mixer keeps a state every 512 frames (an effect may need that: see Reverb).
    static constexpr int kStateSlots = 10;
    virtual void saveState(int slot, uint64_t tag) noexcept = 0;
    virtual bool restoreState(int slot, uint64_t tag) noexcept = 0;
    virtual bool hasState(int slot, uint64_t tag) const noexcept = 0;
    // Audio thread: silence in, as when new; every kept state is forgotten.
    virtual void reset() noexcept = 0;

protected:
    Effect() = default;

    // Which tag each slot's saved state was kept under.
    class StateTags {
    public:
        void set(int slot, uint64_t tag) noexcept { tags_[static_cast<size_t>(slot)] = tag + 1; }
        void clear() noexcept { tags_.fill(0); }
        void forget(int slot) noexcept { tags_[static_cast<size_t>(slot)] = 0; }
        bool any(int slot) const noexcept { return tags_[static_cast<size_t>(slot)] != 0; }
        bool has(int slot, uint64_t tag) const noexcept {
            return tags_[static_cast<size_t>(slot)] == tag + 1;
        }

    private:
        std::array<uint64_t, kStateSlots> tags_{}; // tag + 1; 0 = nothing kept
    };
};

// Null for an unknown type.
std::unique_ptr<Effect> makeEffect(int type, int sampleRate);
// Whether an effect of `type` would take `record` (setParameters() true).
bool validParameters(int type, const void* record, int sampleRate);
// The size of `type`'s record; 0 for an unknown type.
std::size_t parameterSize(int type);

} // namespace audio
