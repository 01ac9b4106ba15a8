// Hands a small parameter set from the UI thread (writer) to the audio thread (reader) without locks.
// The writer publishes a whole set; the reader copies it only when it read a complete, newer set, so it
// never uses a half-written one. One writer at a time (callers serialise writes themselves).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace audio {

template <typename T> class Seqlock {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

public:
    explicit Seqlock(const T& initial) noexcept { store(initial); }

    // Writer.
    void store(const T& value) noexcept {
        std::array<uint64_t, kWords> words{};
        std::memcpy(words.data(), &value, sizeof(T));
        const uint64_t seq = seq_.load(std::memory_order_relaxed);
        seq_.store(seq + 1, std::memory_order_relaxed); // odd: a write is under way
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < kWords; ++i) {
            words_[i].store(words[i], std::memory_order_relaxed);
        }
        seq_.store(seq + 2, std::memory_order_release);
    }

    // Reader. Fills `out` and returns true when a complete set newer than `seen` is available. A
    // write that overlaps the read is retried a few times; after that the caller keeps its old set
    // and will pick up the new one on its next call, so the reader never waits for the writer.
    bool loadIfNewer(T& out, uint64_t& seen) const noexcept {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const uint64_t before = seq_.load(std::memory_order_acquire);
            if (before == seen) {
                return false;
            }
            if ((before & 1) != 0) {
                continue;
            }
            std::array<uint64_t, kWords> words;
            for (std::size_t i = 0; i < kWords; ++i) {
                words[i] = words_[i].load(std::memory_order_relaxed);
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            if (seq_.load(std::memory_order_relaxed) == before) {
                std::memcpy(static_cast<void*>(&out), words.data(), sizeof(T)); // T is trivially copyable
                seen = before;
                return true;
            }
        }
        return false;
    }

private:
    std::atomic<uint64_t> seq_{0};
    std::array<std::atomic<uint64_t>, kWords> words_{};
};

} // namespace audio
