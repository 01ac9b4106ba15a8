/*
 * Helpers for tests that work on MP3 files as raw bytes: whole-file read and write, walking layer
 * III frames from an offset, reading and patching big-endian fields found after the Xing or Info
 * marker, decoding a reference with the mpg123 command-line tool, draining a Decoder, and counting
 * samples that differ from that reference. The tag helpers look for the marker again on each call,
 * so a marker rewritten by patchTag is still found by later calls.
 */
#include "mp3_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace mp3bytes {

Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.flush()) << path;
}

namespace {

// The size of the layer III frame whose header is at `p`, 0 when it is none (or free format).
size_t frameSize(const unsigned char* p) {
    // Needs the 11 sync bits and layer bits equal to 1, which is layer III.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != 1)
        return 0;
    const int v = (p[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int bitrate = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    // Version 1 is reserved, bitrate index 0 is free format, 15 is invalid, and rate index 3 is
    // reserved.
    if (v == 1 || bitrate == 0 || bitrate == 15 || rateIndex == 3)
        return 0;
    static constexpr int kKbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static constexpr int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const int version = v == 3 ? 0 : v == 2 ? 1 : 2;
    const int kbps = kKbps[version == 0 ? 0 : 1][bitrate];
    // Integer division truncates, so MPEG-1 at 128 kbps and 44100 Hz with no padding gives 144000
    // * 128 / 44100 = 417 bytes, and 418 with the padding bit set.
    return static_cast<size_t>((version == 0 ? 144000 : 72000) * kbps / kRates[version][rateIndex] +
                               ((p[2] >> 1) & 1));
}

size_t markerAt(const Bytes& b) {
    // Only the first 512 bytes are searched.
    for (size_t i = 0; i + 4 <= std::min<size_t>(b.size(), 512); ++i) {
        if (std::memcmp(&b[i], "Info", 4) == 0 || std::memcmp(&b[i], "Xing", 4) == 0)
            return i;
    }
    // With no marker the test fails and 0 is returned, so callers read or patch relative to byte
    // 0.
    ADD_FAILURE() << "no Xing or Info marker";
    return 0;
}

} // namespace

std::vector<Frame> frames(const Bytes& b, size_t from) {
    std::vector<Frame> out;
    size_t at = from;
    while (at + 4 <= b.size()) {
        const size_t n = frameSize(reinterpret_cast<const unsigned char*>(&b[at]));
        // The walk ends at the first bad header or at a frame that runs past the end, so trailing
        // tags are left out.
        if (n == 0 || at + n > b.size())
            break;
        out.push_back({at, n});
        at += n;
    }
    return out;
}

uint32_t tagField(const Bytes& b, size_t after) {
    const size_t i = markerAt(b);
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k)
        v = v << 8 | static_cast<unsigned char>(b.at(i + after + k));
    return v;
}

void patchTag(Bytes& b, size_t after, uint32_t value, const char* marker) {
    const size_t i = markerAt(b);
    if (marker != nullptr)
        std::memcpy(&b[i], marker, 4);
    for (size_t k = 0; k < 4; ++k)
        b.at(i + after + k) = static_cast<char>((value >> (24 - 8 * k)) & 0xff);
}

Reference mpg123Decode(const std::string& path, int rate, int channels) {
    Reference r;
    // Without mpg123, ran stays false and samples stay empty, so callers can tell a skip from a
    // decode.
    if (std::system("command -v mpg123 >/dev/null 2>&1") != 0)
        return r;
    const std::string rateArg = rate > 0 ? "-r " + std::to_string(rate) + " " : "";
    const std::string channelArg = channels == 1 ? "--mono " : "--stereo ";
    // The -s option writes raw 16-bit samples to stdout.
    const std::string command = "mpg123 -q -s " + rateArg + channelArg + "'" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return r;
    int16_t buf[8192];
    size_t n = 0;
    while ((n = fread(buf, sizeof buf[0], std::size(buf), pipe)) > 0)
        r.samples.insert(r.samples.end(), buf, buf + n);
    pclose(pipe); // a file it gives up on part way ends with a failure status: what it wrote counts
    r.ran = true;
    return r;
}

std::vector<float> readAll(audio::Decoder& dec, int64_t maxFrames) {
    const int channels = dec.format().channels;
    std::vector<float> all;
    std::vector<float> chunk(static_cast<size_t>(997 * channels));
    int64_t total = 0;
    // A decoder that never ends is read at most one chunk past maxFrames before the expectation
    // below fails.
    while (total <= maxFrames) {
        const int64_t got = dec.read(chunk.data(), 997);
        if (got <= 0)
            break;
        all.insert(all.end(), chunk.begin(), chunk.begin() + got * channels);
        total += got;
    }
    EXPECT_LE(total, maxFrames) << "decoder did not stop";
    return all;
}

size_t samplesApart(const std::vector<float>& got, const std::vector<int16_t>& ref, size_t refOffset) {
    size_t apart = 0;
    for (size_t i = 0; i < got.size() && refOffset + i < ref.size(); ++i) {
        // Scales each float to 16-bit and rounds and clamps it, then counts samples more than 2
        // steps off, over the overlap only.
        const double v = std::clamp(std::nearbyint(got[i] * 32768.0), -32768.0, 32767.0);
        apart += std::abs(v - ref[refOffset + i]) > 2.0 ? 1 : 0;
    }
    return apart;
}

} // namespace mp3bytes
