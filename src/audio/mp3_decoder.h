// MP3 through libmpg123: float output at the file's own rate and channel count, exact gapless length.
#pragma once

#include "audio/decoder.h"

#include <memory>
#include <string>

struct mpg123_handle_struct;

namespace audio {

class Mp3Decoder final : public Decoder {
public:
    // Null when the file holds no decodable MPEG audio.
    static std::unique_ptr<Mp3Decoder> open(const std::string& path);
    ~Mp3Decoder() override;

    int64_t read(float* out, int64_t frames) override;
    bool seek(int64_t frame) override;

private:
    Mp3Decoder() = default;

    mpg123_handle_struct* handle_ = nullptr;
    int64_t position_ = 0;
    bool failed_ = false; // a decoding error ends the stream until the next seek
};

} // namespace audio
