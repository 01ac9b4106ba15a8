// WAV (and the other RIFF-like containers) through libsndfile, read-only, as normalised floats.
#pragma once

#include "audio/decoder.h"

#include <memory>
#include <string>
#include <vector>

struct sf_private_tag;

namespace audio {

class WavDecoder final : public Decoder {
public:
    // Null when libsndfile cannot open the file, it holds no frames, or its data is MPEG (left to libmpg123).
    static std::unique_ptr<WavDecoder> open(const std::string& path);
    ~WavDecoder() override;

    int64_t read(float* out, int64_t frames) override;
    bool seek(int64_t frame) override;
    std::vector<Speaker> speakers() const override { return speakers_; }
    int sourceBits() const override { return bits_; }

private:
    WavDecoder() = default;

    sf_private_tag* file_ = nullptr;
    int64_t length_ = 0;
    int64_t position_ = 0;
    std::vector<Speaker> speakers_;
    // 32-bit integer data is read as integers and converted here (see wav_decoder.cpp).
    bool int32_ = false;
    int bits_ = 16;
    std::vector<int32_t> ints_;
};

} // namespace audio
