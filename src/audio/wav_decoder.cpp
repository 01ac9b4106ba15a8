#include "audio/wav_decoder.h"

#include <algorithm>
#include <sndfile.h>

namespace audio {

std::unique_ptr<WavDecoder> WavDecoder::open(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return nullptr;
    }
    std::unique_ptr<WavDecoder> dec(new WavDecoder());
    dec->file_ = file;

    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool mpeg = major == SF_FORMAT_MPEG || sub == SF_FORMAT_MPEG_LAYER_I ||
                      sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
    if (mpeg || info.channels < 1 || info.samplerate < 1 || info.frames <= 0 || !info.seekable) {
        return nullptr;
    }
    // Integer k reads as k / 2^(bits-1), so 16-bit samples come back exactly.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

    // libsndfile trims a data chunk that claims more than the file holds, so frames is what is there.
    dec->setFormat(info.samplerate, info.channels);
    dec->length_ = static_cast<int64_t>(info.frames);
    dec->publishLength(dec->length_, true);
    return dec;
}

WavDecoder::~WavDecoder() {
    sf_close(file_);
}

int64_t WavDecoder::read(float* out, int64_t frames) {
    const int64_t wanted = std::min(frames, length_ - position_);
    if (wanted <= 0) {
        return 0;
    }
    const sf_count_t got = sf_readf_float(file_, out, static_cast<sf_count_t>(wanted));
    if (got <= 0) {
        return 0;
    }
    position_ += got;
    return static_cast<int64_t>(got);
}

bool WavDecoder::seek(int64_t frame) {
    if (frame < 0 || frame > length_) {
        return false;
    }
    const sf_count_t at = sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET);
    if (at < 0) {
        return false;
    }
    position_ = static_cast<int64_t>(at);
    return position_ == frame;
}

} // namespace audio
