#include "audio/pcm_out.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

size_t sampleBytes(SampleFormat f) {
    return f == SampleFormat::S16 ? 2 : 4;
}

int sampleBits(SampleFormat f) {
    switch (f) {
    case SampleFormat::S16:
        return 16;
    case SampleFormat::S24:
        return 24;
    case SampleFormat::S32:
        return 32;
    case SampleFormat::Float:
        break;
    }
    return 0;
}

namespace {

// x * 2^(bits-1) rounded and clamped to the integer range. In double for 32 bits, where a float
// cannot hold the largest value.
template <class Int> Int toInt(float x, int bits) noexcept {
    const double scale = std::ldexp(1.0, bits - 1);
    const double v = std::clamp(static_cast<double>(x) * scale, -scale, scale - 1.0);
    return static_cast<Int>(std::llrint(v));
}

} // namespace

void toDevice(const float* in, size_t samples, SampleFormat f, void* out, Tpdf* dither) noexcept {
    switch (f) {
    case SampleFormat::S16: {
        auto* o = static_cast<int16_t*>(out);
        // As the mixer always did: float arithmetic, so an undithered 16-bit source comes out whole.
        for (size_t i = 0; i < samples; ++i) {
            float v = in[i] * 32768.0f;
            // Digital silence stays silence (a muted side, the gap before a track): no noise on it.
            if (dither != nullptr && v != 0.0f)
                v += dither->next();
            o[i] = static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
        }
        return;
    }
    case SampleFormat::S24: {
        auto* o = static_cast<int32_t*>(out);
        for (size_t i = 0; i < samples; ++i)
            o[i] = toInt<int32_t>(in[i], 24);
        return;
    }
    case SampleFormat::S32: {
        auto* o = static_cast<int32_t*>(out);
        for (size_t i = 0; i < samples; ++i)
            o[i] = toInt<int32_t>(in[i], 32);
        return;
    }
    case SampleFormat::Float:
        std::memcpy(out, in, samples * sizeof(float));
        return;
    }
}

} // namespace audio
