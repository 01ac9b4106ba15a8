// Lets the UI thread retire memory that the audio thread may still be reading: the render thread
// marks each pass, and retire() waits until a pass that might have seen the old pointer has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace audio {

class RenderGate {
public:
    // Render thread, around each pass.
    void enter() noexcept {
        seq_.fetch_add(1, std::memory_order_seq_cst);
        // The pass's loads of published pointers are acquire loads: without a full fence they may
        // be satisfied before the mark above is seen, and so see a pointer retired meanwhile.
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    void leave() noexcept { seq_.fetch_add(1, std::memory_order_seq_cst); }

    // Any other thread, after unpublishing a pointer: returns once no render pass can still hold it.
    void waitForPass() const {
        const uint64_t s = seq_.load(std::memory_order_seq_cst);
        if ((s & 1) == 0)
            return;
        while (seq_.load(std::memory_order_seq_cst) == s)
            std::this_thread::yield();
    }

private:
    std::atomic<uint64_t> seq_{0};
};

} // namespace audio
