// Decoded audio travels from the read-ahead thread to the audio thread in fixed blocks.
// One producer (whoever holds the stream's producer lock), one consumer (the render thread). The
// consumer keeps the blocks it read until it releases them, so it can go back and read them again.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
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
};

class BlockRing {
public:
    explicit BlockRing(int capacity) : capacity_(capacity), blocks_(std::make_unique<Block[]>(capacity)) {}

    int capacity() const { return capacity_; }

    // Producer side. After a seek the blocks from before it still sit in the ring until the
    // consumer drops them; counting only blocks written since `freshFrom` lets the new position
    // be read ahead at once instead of waiting for that.
    uint64_t writeIndex() const { return written_.load(std::memory_order_relaxed); }
    bool hasRoom(uint64_t freshFrom, int limit) const {
        const uint64_t w = written_.load(std::memory_order_relaxed);
        if (w - released_.load(std::memory_order_acquire) >= static_cast<uint64_t>(capacity_))
            return false;
        return w - std::max(read_.load(std::memory_order_acquire), freshFrom) < static_cast<uint64_t>(limit);
    }
    Block& writeSlot() { return blocks_[written_.load(std::memory_order_relaxed) % capacity_]; }
    void publish() { written_.fetch_add(1, std::memory_order_release); }

    // Consumer side.
    Block* front() {
        const uint64_t r = read_.load(std::memory_order_relaxed);
        if (r == written_.load(std::memory_order_acquire))
            return nullptr;
        return &blocks_[r % capacity_];
    }
    void pop() { read_.fetch_add(1, std::memory_order_release); }
    // Where the consumer reads; it may go back to any index it has not released.
    uint64_t readIndex() const { return read_.load(std::memory_order_relaxed); }
    void rewindTo(uint64_t index) {
        if (index >= released_.load(std::memory_order_relaxed) && index <= readIndex())
            read_.store(index, std::memory_order_release);
    }
    // The producer may reuse every slot before `index` (at most the read index).
    void release(uint64_t index) {
        index = std::min(index, readIndex());
        if (index > released_.load(std::memory_order_relaxed))
            released_.store(index, std::memory_order_release);
    }

    // Any thread: blocks waiting to be heard.
    int queued() const {
        return static_cast<int>(written_.load(std::memory_order_acquire) -
                                read_.load(std::memory_order_acquire));
    }

private:
    const int capacity_;
    std::unique_ptr<Block[]> blocks_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> released_{0}; // <= read_
};

} // namespace audio
