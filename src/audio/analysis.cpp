// History: the audio thread writes samples and then publishes the count with a release store; UI
// readers acquire the count and read only frames already published. Spectrum: any one UI caller.
#include "audio/analysis.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <numbers>

namespace audio {

namespace {

// Keeps a lock-free ring of the last 32768 stereo frames a stream rendered, and turns them into
// packed peak levels, mono snapshots and windowed FFT magnitudes. Only the audio thread calls
// push, clear and rewindTo. Each frame's slot is the running written_ count masked to the
// capacity, and that count is stored with release after the samples, so readers that acquire it
// can read those frames. clears_ counts clears, so a Mark taken before a clear differs from one
// taken after, even when the count comes back to the same value. Spectrum makes its FFTW plan on
// the first magnitudes call, and plan creation and destruction share one process-wide lock.
constexpr uint64_t kMask = History::kCapacity - 1;
// A power-of-two capacity lets `& kMask` stand in for a modulo, and indices stay right as the
// 64-bit count keeps growing.
static_assert((History::kCapacity & kMask) == 0, "the ring index is a mask");

uint32_t toLevel(float peak) {
    // Negative, zero and NaN peaks all read 0, because any comparison with NaN is false.
    if (!(peak > 0.0f)) { // also NaN
        return 0;
    }
    // Peaks above 1 are clamped, so 0.5 gives 16384 and 2.0 gives 32768, which still fits in a
    // 16-bit half.
    return static_cast<uint32_t>(std::lround(std::min(peak, 1.0f) * 32768.0f));
}

// The FFTW planner is not thread-safe; plans are made and destroyed under this lock.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

uint32_t packLevel(float peakLeft, float peakRight) {
    return toLevel(peakLeft) | (toLevel(peakRight) << 16);
}

uint32_t peakLevel(const float* interleaved, int frames, int channels) {
    if (interleaved == nullptr || frames <= 0 || channels <= 0) {
        return 0;
    }
    float left = 0.0f;
    float right = 0.0f;
    // Mono reads sample 0 for both sides. With more than two channels, the remaining samples of
    // each frame are only stepped over.
    const int rightChannel = channels == 1 ? 0 : 1;
    for (int i = 0; i < frames; ++i) {
        const float* frame = interleaved + static_cast<std::ptrdiff_t>(i) * channels;
        left = std::max(left, std::fabs(frame[0]));
        right = std::max(right, std::fabs(frame[rightChannel]));
    }
    return packLevel(left, right);
}

History::History()
    : left_(std::make_unique<std::atomic<float>[]>(kCapacity)),
      right_(std::make_unique<std::atomic<float>[]>(kCapacity)) {}

void History::push(const float* stereo, int frames) noexcept {
    if (frames <= 0) {
        return;
    }
    // Only this thread stores written_, so a relaxed load sees its own last value.
    const uint64_t written = written_.load(std::memory_order_relaxed); // single writer
    // Of a block longer than the ring only the newest kCapacity frames can be kept.
    const int skip = std::max(0, frames - kCapacity);
    for (int i = skip; i < frames; ++i) {
        // For example, written 32760 with 16 frames fills slots 32760..32767 and then 0..7.
        const uint64_t index = (written + static_cast<uint64_t>(i)) & kMask;
        left_[index].store(stereo[2 * i], std::memory_order_relaxed);
        right_[index].store(stereo[2 * i + 1], std::memory_order_relaxed);
    }
    // The count advances by the whole block, skipped frames included, and only after every sample
    // store. A reader that acquires the new count therefore finds those samples stored.
    written_.store(written + static_cast<uint64_t>(frames), std::memory_order_release);
}

void History::clear() noexcept {
    // Raising clears_ makes every later Mark differ from any earlier one, even when the count
    // returns to an old value.
    clears_.fetch_add(1, std::memory_order_acq_rel);
    written_.store(0, std::memory_order_release);
}

void History::rewindTo(uint64_t written) noexcept {
    // Only moves the count back; a value at or past the current count leaves it unchanged. The
    // samples stay in the ring until the next push overwrites them.
    if (written < written_.load(std::memory_order_relaxed))
        written_.store(written, std::memory_order_release);
}

History::Mark History::mark(int unheard) const noexcept {
    const uint64_t clears = clears_.load(std::memory_order_acquire);
    const uint64_t all = written_.load(std::memory_order_acquire);
    // For example, all 1000 with unheard 300 marks 700 as heard. Unheard 2000 marks 0 rather than
    // wrapping, and unheard is capped at kMaxUnheard.
    return {clears,
            all - std::min<uint64_t>(all, static_cast<uint64_t>(std::clamp(unheard, 0, kMaxUnheard)))};
}

uint32_t History::level(int frames, int unheard) const noexcept {
    const uint64_t all = written_.load(std::memory_order_acquire);
    const uint64_t written =
        all - std::min<uint64_t>(all, static_cast<uint64_t>(std::clamp(unheard, 0, kMaxUnheard)));
    // The frame count is capped by what was written and by the ring size. For example, frames 1024
    // with 100 heard scans indices 0..99, and negative frames scan nothing and read 0.
    const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(std::max(frames, 0)), written, kCapacity});
    float left = 0.0f;
    float right = 0.0f;
    for (uint64_t i = written - n; i < written; ++i) {
        left = std::max(left, std::fabs(left_[i & kMask].load(std::memory_order_relaxed)));
        right = std::max(right, std::fabs(right_[i & kMask].load(std::memory_order_relaxed)));
    }
    return packLevel(left, right);
}

void History::latestMono(float* out, int n, int unheard) const noexcept {
    // Capping n at 4096 keeps n plus the largest unheard within the ring.
    n = std::clamp(n, 0, kCapacity - kMaxUnheard);
    const uint64_t all = written_.load(std::memory_order_acquire);
    const uint64_t written =
        all - std::min<uint64_t>(all, static_cast<uint64_t>(std::clamp(unheard, 0, kMaxUnheard)));
    const int heard = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(n), written));
    // For example, n 1024 with 300 frames heard writes 724 leading zeros, then frames 0..299
    // oldest first.
    std::fill(out, out + (n - heard), 0.0f);
    uint64_t index = written - static_cast<uint64_t>(heard);
    for (int i = n - heard; i < n; ++i, ++index) {
        out[i] = 0.5f * (left_[index & kMask].load(std::memory_order_relaxed) +
                         right_[index & kMask].load(std::memory_order_relaxed));
    }
}

// Holds the FFTW input and output buffers, the plan bound to them, and the precomputed window.
struct Spectrum::Plan {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
    std::array<float, kSize> window{};
};

Spectrum::Spectrum() : plan_(std::make_unique<Plan>()) {
    // Periodic Hann: its DFT is exactly N/2 at bin 0 and -N/4 at bins +-1 and zero elsewhere, so a sine
    // of amplitude 1 centred on bin k gives |X[k]| = N/4 and |X[k+-1]| = N/8, nothing farther out.
    for (int i = 0; i < kSize; ++i) {
        // Dividing by kSize rather than kSize - 1 is what makes the window periodic.
        plan_->window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kSize));
    }
}

bool Spectrum::Planned() {
    // Once a plan exists the lock is skipped. A failed allocation or plan is tried again on the
    // next call.
    if (plan_->plan != nullptr)
        return true;
    const std::lock_guard lock(plannerMutex());
    if (plan_->in == nullptr)
        plan_->in = fftwf_alloc_real(kSize);
    if (plan_->out == nullptr)
        plan_->out = fftwf_alloc_complex(kSize / 2 + 1);
    if (plan_->in != nullptr && plan_->out != nullptr)
        plan_->plan = fftwf_plan_dft_r2c_1d(kSize, plan_->in, plan_->out, FFTW_ESTIMATE);
    return plan_->plan != nullptr;
}

Spectrum::~Spectrum() {
    // Destroying a plan uses the planner too, so it takes the same lock.
    const std::lock_guard lock(plannerMutex());
    if (plan_->plan != nullptr)
        fftwf_destroy_plan(plan_->plan);
    fftwf_free(plan_->in);
    fftwf_free(plan_->out);
}

void Spectrum::magnitudes(const float* samples, float* out512) {
    if (!Planned()) {
        std::fill(out512, out512 + kSize / 2, 0.0f);
        return;
    }
    Plan& p = *plan_;
    for (int i = 0; i < kSize; ++i) {
        // samples must hold kSize floats.
        p.in[i] = samples[i] * p.window[i];
    }
    fftwf_execute(p.plan);
    constexpr float kScale = 4.0f / kSize; // makes |X[k]| = N/4 read 1.0
    // Bins 0..511 are written and the Nyquist bin 512 is dropped. A sine of amplitude 1 on bin k
    // reads 256 × 4/1024 = 1.0 there and 0.5 in each neighbouring bin.
    for (int k = 0; k < kSize / 2; ++k) {
        out512[k] = kScale * std::sqrt(p.out[k][0] * p.out[k][0] + p.out[k][1] * p.out[k][1]);
    }
}

} // namespace audio
