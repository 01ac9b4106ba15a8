// What was heard: the audio thread appends every rendered block of a stream to its History; the UI
// thread reads peaks and spectra from it. Single writer, lock-free readers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace audio {

// Packs two peaks (0..1, clamped) as the layer reports levels: left in the low 16 bits, right in the
// high 16 bits, each 0..32768.
uint32_t packLevel(float peakLeft, float peakRight);

// Peaks of interleaved frames with 1 or 2 (or more: first two used) channels; mono counts on both sides.
uint32_t peakLevel(const float* interleaved, int frames, int channels);

class History {
public:
    // Frames: the 1024 read, one device period and a device latency of up to kMaxUnheard frames.
    static constexpr int kCapacity = 32768;
    static constexpr int kMaxUnheard = kCapacity - 4096;

    History();

    // Audio thread.
    void push(const float* stereo, int frames) noexcept;
    void clear() noexcept; // audio thread, or any thread while no render runs
    // Audio thread: frames pushed so far; rewindTo() takes back the newest ones, down to `written`
    // (frames the device gave back, pushed again once rendered again).
    uint64_t written() const noexcept { return written_.load(std::memory_order_relaxed); }
    void rewindTo(uint64_t written) noexcept;

    // Any thread. Where what is heard stands when the `unheard` newest frames are not: the same mark
    // means the same frames heard (a clear starts another count).
    struct Mark {
        uint64_t clears = 0;
        uint64_t heard = 0;
        bool operator==(const Mark&) const = default;
    };
    Mark mark(int unheard) const noexcept;

    // Any thread. `unheard` newest frames are skipped: they are still on their way out of the device.
    // Peaks of the `frames` frames before them.
    uint32_t level(int frames, int unheard = 0) const noexcept;
    // The `n` (<= 2048) frames before them, mixed to mono, oldest first; zeros where nothing was heard.
    void latestMono(float* out, int n, int unheard = 0) const noexcept;

private:
    std::unique_ptr<std::atomic<float>[]> left_;
    std::unique_ptr<std::atomic<float>[]> right_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> clears_{0};
};

// 1024-point spectrum: Hann window, 512 magnitudes, a full-scale sine centred on a bin reads 1.0.
// The FFT is planned at the first call: FFTW's first plan sets up its planner, milliseconds that the
// program's start need not wait for.
class Spectrum {
public:
    static constexpr int kSize = 1024;
    Spectrum();
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    // UI thread (one caller at a time). All zeros when no plan can be made (no memory).
    void magnitudes(const float* samples, float* out512);

private:
    struct Plan;
    bool Planned();
    std::unique_ptr<Plan> plan_;
};

} // namespace audio
