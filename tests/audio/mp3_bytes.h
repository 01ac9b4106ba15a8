// MP3 files as bytes for tests that change them after encoding, and the mpg123 program's decode of
// a file to hold what the layer reads against.
#pragma once

#include "audio/decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp3bytes {

using Bytes = std::vector<char>;

Bytes read(const std::string& path);
void write(const std::string& path, const Bytes& bytes);

// The MPEG audio frames one after another from `from` (layer III, with a bit rate in the header),
// up to the first thing that is not one.
struct Frame {
    size_t offset = 0;
    size_t size = 0;
};
std::vector<Frame> frames(const Bytes& b, size_t from = 0);

// The 4 bytes `after` bytes past the Xing or Info marker, read or written big-endian; `marker`
// non-null also replaces the marker.
uint32_t tagField(const Bytes& b, size_t after);
void patchTag(Bytes& b, size_t after, uint32_t value, const char* marker = nullptr);

// `mpg123 -s` at `rate` (a frame of another rate is converted to it, as the layer does; 0: each
// frame at its own) and in `channels` (as the layer keeps the first frame's): interleaved 16-bit
// samples. `ran` is false when the program cannot be run.
struct Reference {
    bool ran = false;
    std::vector<int16_t> samples;
};
Reference mpg123Decode(const std::string& path, int rate, int channels = 2);

// Reads to the end in odd-sized chunks; stops at `maxFrames`, so a decoder that never ends fails.
std::vector<float> readAll(audio::Decoder& dec, int64_t maxFrames = 10'000'000);

// How many samples of `got` and of `ref` from sample `refOffset` on are more than two 16-bit steps
// apart (the rounding of a float decode and of mpg123's 16-bit one), over the samples both hold.
size_t samplesApart(const std::vector<float>& got, const std::vector<int16_t>& ref, size_t refOffset);

} // namespace mp3bytes
