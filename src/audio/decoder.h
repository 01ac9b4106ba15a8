// Decoders turn a file into interleaved float frames at the file's own rate and channel count.
// A decoder is used by one thread at a time (the read-ahead thread, or the caller of a decode stream);
// format(), lengthExact() and waitForExactLength() may be called from any thread.
#pragma once

#include "audio/downmix.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audio {

struct SourceFormat {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0; // length in frames: exact, or an estimate while lengthExact() is false
};

class Decoder {
public:
    virtual ~Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // How sure the length is, least first. Each may replace the ones before it while the stream is
    // in use (see Mp3Decoder): an estimate; what a tag that agrees with the file says; the frames
    // counted; where reading found the end, which is final.
    enum class LengthFrom { Estimate, Tag, Count, Decode };
    SourceFormat format() const { return {rate_, channels_, frames_.load(std::memory_order_acquire)}; }
    // From a tag on: near enough to go by for seeks and steps.
    bool lengthExact() const { return exact_.load(std::memory_order_acquire); }
    // Returns once the frames have confirmed the length (counted or read to the end).
    void waitForExactLength() const;

    // Reads up to `frames` frames into `out` (frames * channels floats, nominally -1..1).
    // Returns the frames read; 0 at the end of the data or on a decoding error that cannot be passed.
    virtual int64_t read(float* out, int64_t frames) = 0;

    // Makes the next read start at `frame` (0 <= frame <= length). False when the decoder cannot.
    virtual bool seek(int64_t frame) = 0;

    // The bits of resolution the source's samples have: more than 16 are dithered on a 16-bit
    // device. An MP3 counts as 16, as its reference decoders give it.
    virtual int sourceBits() const { return 16; }

    // Where each channel is meant to sound, in the order read() gives them.
    virtual std::vector<Speaker> speakers() const { return defaultSpeakers(format().channels); }

protected:
    Decoder() = default;
    // Before the decoder is handed out.
    void setFormat(int rate, int channels) {
        rate_ = rate;
        channels_ = channels;
    }
    // Any thread. A length replaces only what is less sure; `exact` means counted.
    void publishLength(int64_t frames, LengthFrom from);
    void publishLength(int64_t frames, bool exact) {
        publishLength(frames, exact ? LengthFrom::Count : LengthFrom::Estimate);
    }

private:
    int rate_ = 0;
    int channels_ = 0;
    std::atomic<int64_t> frames_{0};
    std::atomic<bool> exact_{false};
    LengthFrom from_ = LengthFrom::Estimate; // under lengthMutex_
    bool published_ = false;                 // under lengthMutex_
    mutable std::mutex lengthMutex_;
    mutable std::condition_variable lengthFinal_;
};

// What a file must have to be opened: a rate and a channel count that real files have.
inline constexpr int kMinRate = 1000;
inline constexpr int kMaxRate = 384000;
inline constexpr int kMaxChannels = 8;

// Opens `path` as WAV (RIFF/RF64/W64 header) or MP3. Returns null for anything it cannot decode:
// a missing file, a folder, an empty file, data with no audio in it, a header whose rate or
// channel count is outside the limits above.
// `sequential`: the caller reads from the start to the end without seeking (a decode stream), so an
// MP3 needs no seek index built in the background.
std::unique_ptr<Decoder> openDecoder(const std::string& path, bool sequential = false);

} // namespace audio
