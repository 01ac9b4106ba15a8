#include "audio/effect.h"

#include "audio/peaking_eq.h"
#include "audio/reverb.h"

namespace audio {

std::unique_ptr<Effect> makeEffect(int type, int sampleRate) {
    if (sampleRate <= 0) {
        return nullptr;
    }
    switch (type) {
    case ParametricEqType:
        return std::make_unique<PeakingEq>(sampleRate);
    case ReverbType:
        return std::make_unique<Reverb>(sampleRate);
    default:
        return nullptr;
    }
}

} // namespace audio
