/*
 * Maps an effect type number to the effect built for it, to a check of that type's parameter
 * record, and to the record's size; an unknown type gives null, false or 0.
 */
#include "audio/effect.h"

#include "audio/peaking_eq.h"
#include "audio/reverb.h"

namespace audio {

std::unique_ptr<Effect> makeEffect(int type, int sampleRate) {
    // A non-positive rate builds no effect, whatever the type.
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

bool validParameters(int type, const void* record, int sampleRate) {
    if (record == nullptr)
        return false;
    switch (type) {
    case ParametricEqType:
        // The record is read as this type's struct, so the caller must pass one of exactly that
        // type.
        return PeakingEq::valid(*static_cast<const PeakEqParameters*>(record), sampleRate);
    case ReverbType:
        return Reverb::valid(*static_cast<const ReverbParameters*>(record));
    default:
        return false;
    }
}

std::size_t parameterSize(int type) {
    switch (type) {
    case ParametricEqType:
        return sizeof(PeakEqParameters);
    case ReverbType:
        return sizeof(ReverbParameters);
    default:
        return 0;
    }
}

} // namespace audio
