// Decoded audio travels from the read-ahead thread to the audio thread in fixed blocks.
// BlockQueue: what is read ahead and not yet rendered. One producer (whoever holds the stream's
// producer lock) writes and may drop everything queued at once (a seek), also while the consumer
// does not run; one consumer (the render thread) takes blocks out, copying each, so a slot is free
// again as soon as it is taken. BlockHistory: the consumer's own copies of the blocks it took, kept so
// that it can go back and render them again (a rewind). Neither side ever waits for the other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace audio {

struct Block {
    static constexpr int kFrames = 1024; // device-rate stereo frames

    enum Kind : uint8_t { Audio, End };

    uint32_t gen = 0;     // seek generation the block was decoded for
    Kind kind = Audio;    // End marks the end of the file; data after it starts again at frame 0
    int frames = 0;       // frames in data (0 for End)
    int64_t srcStart = 0; // source frame heard at the block's first frame
    int64_t srcEnd = 0;   // source frame after the block's last frame
    float data[kFrames * 2];

    // Copies what is in use: the header and the frames.
    void copyFrom(const Block& b) noexcept {
        gen = b.gen;
        kind = b.kind;
        frames = b.frames;
        srcStart = b.srcStart;
        srcEnd = b.srcEnd;
        std::memcpy(data, b.data, static_cast<size_t>(std::clamp(b.frames, 0, kFrames)) * 2 * sizeof(float));
    }
};

class BlockQueue {
public:
    // Room for `limit` blocks queued, and one the consumer may be copying out.
    explicit BlockQueue(int limit)
        : limit_(limit), capacity_(limit + 1),
          blocks_(std::make_unique<Block[]>(static_cast<size_t>(limit + 1))) {}

    int limit() const { return limit_; }

    // Producer side.
    bool hasRoom() const {
        const uint64_t w = written_.load(std::memory_order_relaxed);
        const uint64_t r = read_.load(std::memory_order_seq_cst);
        const uint64_t copying = copying_.load(std::memory_order_seq_cst);
        return w - r < static_cast<uint64_t>(limit_) &&
               w - std::min(r, copying) < static_cast<uint64_t>(capacity_);
    }
    Block& writeSlot() { return blocks_[written_.load(std::memory_order_relaxed) % capacity_]; }
    void publish() { written_.fetch_add(1, std::memory_order_release); }
    // Everything queued goes: the consumer takes nothing written before now.
    void dropQueued() {
        uint64_t r = read_.load(std::memory_order_seq_cst);
        const uint64_t w = written_.load(std::memory_order_relaxed);
        while (r < w && !read_.compare_exchange_weak(r, w, std::memory_order_seq_cst)) {
        }
    }

    // Consumer side: copies the oldest queued block into `into` and frees its slot; false when none is
    // queued.
    bool take(Block& into) noexcept {
        while (true) {
            uint64_t r = read_.load(std::memory_order_acquire);
            if (r == written_.load(std::memory_order_acquire))
                return false;
            // Marked before it is read: a producer that dropped it meanwhile does not reuse its slot.
            copying_.store(r, std::memory_order_seq_cst);
            if (read_.load(std::memory_order_seq_cst) != r)
                continue; // dropped meanwhile
            into.copyFrom(blocks_[r % capacity_]);
            const bool mine = read_.compare_exchange_strong(r, r + 1, std::memory_order_seq_cst);
            copying_.store(kNone, std::memory_order_release);
            if (mine)
                return true;
        }
    }

    // Any thread: blocks waiting to be rendered.
    int queued() const {
        const uint64_t r = read_.load(std::memory_order_acquire);
        const uint64_t w = written_.load(std::memory_order_acquire);
        return w > r ? static_cast<int>(w - r) : 0;
    }

private:
    static constexpr uint64_t kNone = UINT64_MAX;
    const int limit_;
    const uint64_t capacity_;
    std::unique_ptr<Block[]> blocks_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> copying_{kNone}; // the index the consumer is copying out
};

// The consumer's blocks, by the index it took them at: the newest `capacity` can be read again.
class BlockHistory {
public:
    explicit BlockHistory(int capacity)
        : capacity_(static_cast<uint64_t>(capacity)),
          blocks_(std::make_unique<Block[]>(static_cast<size_t>(capacity))) {}

    uint64_t end() const { return end_; } // the index the next block taken gets
    // Whether reading can go back to `index` (end(): nothing to read again).
    bool reaches(uint64_t index) const { return index <= end_ && end_ - index < capacity_; }
    Block& at(uint64_t index) { return blocks_[index % capacity_]; }
    // The slot for the next block; push() keeps it.
    Block& next() { return blocks_[end_ % capacity_]; }
    void push() { ++end_; }

private:
    const uint64_t capacity_;
    std::unique_ptr<Block[]> blocks_;
    uint64_t end_ = 0;
};

} // namespace audio
