// Gapless joins of resampled streams: the converter's run goes on from one stream into the one
// queued after it, so the join is converted as the album would be in one piece, without the
// converter's start from rest and drain into silence at every track.
// Threads: whoever holds the producer lock of the ending stream (the read-ahead thread, or a
// test's) runs this, and takes the queued stream's producer lock after its own, never the other
// way; the engine takes the ending stream's lock to unqueue a stream, so none is freed meanwhile.
#include "audio/stream.h"

#include <algorithm>
#include <utility>

namespace audio {

bool Stream::holdDrain() {
    // A stream is queued once the end is announced: wait for it while the queue holds more than a
    // few blocks; the render side wakes the read-ahead when it is down to them. A loop goes on
    // with itself.
    const int floor = std::max(3, aheadBlocks_ / 8);
    if (looping() || next_.load(std::memory_order_acquire) != nullptr || queue_->queued() <= floor) {
        holdUntil_.store(-1, std::memory_order_relaxed);
        return false;
    }
    holdUntil_.store(floor, std::memory_order_seq_cst);
    // Looked at again after the mark: a block the render side took before it saw the mark is seen here.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (queue_->queued() > floor)
        return true;
    holdUntil_.store(-1, std::memory_order_relaxed);
    return false;
}

bool Stream::handOver() {
    Stream* next = next_.load(std::memory_order_acquire);
    if (next == nullptr || looping() || next->decodeOnly_ || next->format().rate != format().rate ||
        next->deviceRate_ != deviceRate_)
        return false;
    {
        std::lock_guard lock(next->producerMutex_);
        if (!next->resampler_ || next->state() != State::Stopped || next->position() != 0 ||
            !next->joinRun(*this))
            return false;
    }
    drained_ = true; // the run goes on in `next`: nothing here to drain
    // What `next` had read ahead is gone: some of it again before this stream's end is reached.
    for (int i = 0; i < 4; ++i)
        next->fillStep();
    return true;
}

bool Stream::joinRun(Stream& from) {
    // The converter's output frames before the instant `from` ends are its own; those after, ours.
    const int64_t in = from.format().rate;
    const int64_t owed = (from.runIn_ * deviceRate_ + in - 1) / in - from.runOut_;
    if (owed < 0 || owed > Block::kFrames)
        return false;
    const int64_t start = from.resampledSource(from.srcPos_);

    seekLocked(0); // what was read ahead from rest is dropped
    Block& b = from.queue_->writeSlot();
    int64_t made = 0;
    int64_t used = 0;
    while (made < owed) {
        if (pendingFrames_ == 0) {
            const int64_t n = decoder_->read(decodeBuf_.data(), inChunk_);
            if (n <= 0) {
                seekLocked(0); // shorter than the converter's reach: each stream on its own
                return false;
            }
            toStereo(decodeBuf_.data(), n, stereoIn_.data());
            pendingSrcStart_ = srcPos_;
            pendingOffset_ = 0;
            pendingFrames_ = n;
            srcPos_ += n;
            framesThisPass_ += n;
        }
        size_t took = 0;
        made += static_cast<int64_t>(from.resampler_->process(
            stereoIn_.data() + 2 * pendingOffset_, static_cast<size_t>(pendingFrames_), &took,
            b.data + 2 * made, static_cast<size_t>(owed - made)));
        pendingOffset_ += static_cast<int64_t>(took);
        pendingFrames_ -= static_cast<int64_t>(took);
        used += static_cast<int64_t>(took);
    }
    if (made > 0) {
        b.gen = from.prodGen_;
        b.kind = Block::Audio;
        b.frames = static_cast<int>(made);
        b.srcStart = start;
        b.srcEnd = from.srcPos_;
        from.queue_->publish();
    }
    runIn_ = from.runIn_ + used;
    runOut_ = from.runOut_ + made;
    std::swap(resampler_, from.resampler_);
    return true;
}

} // namespace audio
