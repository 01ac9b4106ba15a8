// Effects run on the output side: parameters arrive from the UI thread, process() runs on the
// audio thread. setParameters() computes everything and hands it over without locks, so process()
// neither allocates nor waits.
#pragma once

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

protected:
    Effect() = default;
};

// Null for an unknown type.
std::unique_ptr<Effect> makeEffect(int type, int sampleRate);

} // namespace audio
