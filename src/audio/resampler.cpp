#include "audio/resampler.h"

#include <soxr.h>

namespace audio {

struct Resampler::Impl {
    soxr_t soxr = nullptr;
    bool draining = false; // soxr stays in end-of-input mode until cleared
    ~Impl() { soxr_delete(soxr); }
};

Resampler::Resampler(int inRate, int outRate, int channels)
    : impl_(std::make_unique<Impl>()),
      ratio_(inRate > 0 ? static_cast<double>(outRate) / static_cast<double>(inRate) : 0.0) {
    if (inRate <= 0 || outRate <= 0 || channels <= 0) {
        return;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: this already runs on the read-ahead thread.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    impl_->soxr =
        soxr_create(inRate, outRate, static_cast<unsigned>(channels), &err, &io, &quality, &runtime);
    if (err != nullptr) {
        soxr_delete(impl_->soxr);
        impl_->soxr = nullptr;
    }
}

Resampler::~Resampler() = default;

bool Resampler::valid() const {
    return impl_->soxr != nullptr;
}

size_t Resampler::process(const float* in, size_t inFrames, size_t* inUsed, float* out, size_t outCapacity) {
    if (inUsed != nullptr) {
        *inUsed = 0;
    }
    if (impl_->soxr == nullptr) {
        return 0;
    }
    // A null input tells soxr the signal has ended, so it flushes its delay line.
    const bool drain = inFrames == 0 || in == nullptr;
    if (!drain && impl_->draining) {
        reset(); // input after a drain is a new signal, as after a loop back to the start
    }
    impl_->draining = drain;
    size_t used = 0;
    size_t written = 0;
    const soxr_error_t err = soxr_process(impl_->soxr, drain ? nullptr : in, drain ? 0 : inFrames, &used, out,
                                          outCapacity, &written);
    if (err != nullptr) {
        return 0;
    }
    if (inUsed != nullptr) {
        *inUsed = used;
    }
    return written;
}

double Resampler::delay() const {
    return impl_->soxr != nullptr ? soxr_delay(impl_->soxr) : 0.0;
}

void Resampler::reset() {
    if (impl_->soxr != nullptr) {
        soxr_clear(impl_->soxr);
    }
    impl_->draining = false;
}

} // namespace audio
