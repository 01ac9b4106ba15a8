// The mixer's float frames in the sample format the device takes. 16 bits can be dithered
// (triangular noise of two steps' width, TPDF), so what lies below the last bit of a finer
// source stays heard as itself under a flat noise floor instead of turning into distortion or
// silence. Runs on the output's thread; no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

enum class SampleFormat { S16, S24, S32, Float }; // native byte order; S24 in the low 3 bytes of 4

// Bytes of one sample, and the bits of it that carry sound (0 for float).
size_t sampleBytes(SampleFormat f);
int sampleBits(SampleFormat f);

class Tpdf {
public:
    // Noise in steps of the last bit: the sum of two uniform values in [-0.5, 0.5).
    float next() noexcept { return uniform() + uniform(); }

private:
    float uniform() noexcept {
        // xorshift32: cheap, and more than random enough for noise at -96 dB
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f) - 0.5f;
    }
    uint32_t state_ = 0x9E3779B9u;
};

// `samples` floats (nominally -1..1) into `out` in format `f`, rounded to nearest and clamped;
// with `dither` (S16 only) the TPDF noise is added before the rounding, except to exact zeros.
void toDevice(const float* in, size_t samples, SampleFormat f, void* out, Tpdf* dither) noexcept;

} // namespace audio
