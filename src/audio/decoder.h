// Decoders turn a file into interleaved float frames at the file's own rate and channel count.
// A decoder is used by one thread at a time (the read-ahead thread, or the caller of a decode stream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace audio {

struct SourceFormat {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0; // exact length in frames
};

class Decoder {
public:
    virtual ~Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    const SourceFormat& format() const { return format_; }

    // Reads up to `frames` frames into `out` (frames * channels floats, nominally -1..1).
    // Returns the frames read; 0 at the end of the data or on a decoding error that cannot be passed.
    virtual int64_t read(float* out, int64_t frames) = 0;

    // Makes the next read start at `frame` (0 <= frame <= length). False when the decoder cannot.
    virtual bool seek(int64_t frame) = 0;

protected:
    Decoder() = default;
    SourceFormat format_;
};

// What a file must have to be opened: a rate and a channel count that real files have.
inline constexpr int kMinRate = 1000;
inline constexpr int kMaxRate = 384000;
inline constexpr int kMaxChannels = 8;

// Opens `path` as WAV (RIFF/RF64/W64 header) or MP3. Returns null for anything it cannot decode:
// a missing file, a folder, an empty file, data with no audio in it, a header whose rate or
// channel count is outside the limits above.
std::unique_ptr<Decoder> openDecoder(const std::string& path);

} // namespace audio
