// Frames the device may have thrown away. A device that runs dry while a buffer is on its way to it
// drops that buffer when it starts again (PortAudio's ALSA host does so when its commit finds the
// device under-run), so the mixer keeps each buffer it hands over and, when the device reports that it
// ran dry after a buffer that came too late, hands the same frames over again before any new ones.
// Render thread only; fixed arrays, no allocation after construction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace audio {

class Resend {
public:
    // A buffer longer than this is not kept: its loss could not be made good.
    static constexpr int kMaxFrames = 16384;

    Resend()
        : last_(std::make_unique<int16_t[]>(2 * kMaxFrames)),
          queue_(std::make_unique<int16_t[]>(4 * kMaxFrames)) {}

    // The buffer just handed over, and whether it reached the device only after the device had played
    // everything before it.
    void handedOver(const int16_t* out, int frames) noexcept {
        lastFrames_ = frames <= kMaxFrames ? frames : 0;
        if (lastFrames_ > 0)
            std::memcpy(last_.get(), out, bytes(lastFrames_));
        lastLate_ = false;
    }
    void lastWasLate() noexcept { lastLate_ = true; }

    // The device reports that it ran dry: a late last buffer was dropped and goes out again first.
    void deviceRanDry() noexcept {
        if (!lastLate_ || lastFrames_ == 0 || queued_ + lastFrames_ > 2 * kMaxFrames)
            return;
        std::memmove(queue_.get() + 2 * lastFrames_, queue_.get(), bytes(queued_));
        std::memcpy(queue_.get(), last_.get(), bytes(lastFrames_));
        queued_ += lastFrames_;
        lastFrames_ = 0;
        lastLate_ = false;
        ++resent_;
    }

    // Frames waiting to go out again: the newest the mixer rendered, in order.
    int queued() const noexcept { return queued_; }
    // Moves up to `frames` of them into `out`; returns how many.
    int take(int16_t* out, int frames) noexcept {
        const int n = std::min(frames, queued_);
        std::memcpy(out, queue_.get(), bytes(n));
        std::memmove(queue_.get(), queue_.get() + 2 * n, bytes(queued_ - n));
        queued_ -= n;
        return n;
    }
    // The device threw away everything it held (render thread stopped): nothing is owed any more.
    void clear() noexcept {
        lastFrames_ = queued_ = 0;
        lastLate_ = false;
    }
    // Buffers handed over again so far.
    uint64_t resent() const noexcept { return resent_; }

private:
    static size_t bytes(int frames) { return static_cast<size_t>(frames) * 2 * sizeof(int16_t); }

    std::unique_ptr<int16_t[]> last_;
    int lastFrames_ = 0;
    bool lastLate_ = false;
    std::unique_ptr<int16_t[]> queue_;
    int queued_ = 0;
    uint64_t resent_ = 0;
};

} // namespace audio
