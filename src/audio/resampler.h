// Sample-rate conversion on the read-ahead thread, for files not at the device rate.
#pragma once

#include <cstddef>
#include <memory>

namespace audio {

class Resampler {
public:
    Resampler(int inRate, int outRate, int channels);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool valid() const;                     // false when the converter could not be made
    double ratio() const { return ratio_; } // outRate / inRate

    // Converts interleaved input. Consumes as much input as fits and reports it in `inUsed`;
    // returns the frames written to `out` (at most outCapacity). Pass inFrames = 0 to drain the
    // converter's delay line at the end of the input.
    size_t process(const float* in, size_t inFrames, size_t* inUsed, float* out, size_t outCapacity);

    // Forgets all state, as after a seek.
    void reset();

    // Output frames the converter owes for input it has taken: how far its output lags its input.
    double delay() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    double ratio_;
};

} // namespace audio
