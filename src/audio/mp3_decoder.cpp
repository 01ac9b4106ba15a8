#include "audio/mp3_decoder.h"

#include <algorithm>
#include <mpg123.h>

namespace audio {
namespace {

// mpg123_init is a no-op since API 46 but older libraries need it once before any handle.
bool initLibrary() {
    static const bool ok = mpg123_init() == MPG123_OK;
    return ok;
}

struct HandleCloser {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleCloser>;

} // namespace

std::unique_ptr<Mp3Decoder> Mp3Decoder::open(const std::string& path) {
    if (!initLibrary()) {
        return nullptr;
    }
    int err = MPG123_OK;
    Handle h(mpg123_new(nullptr, &err));
    if (!h) {
        return nullptr;
    }
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);

    // One fixed output format for the whole file: float, the native channel count of the first frame.
    if (mpg123_open_fixed(h.get(), path.c_str(), MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) !=
        MPG123_OK) {
        return nullptr;
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 ||
        channels > 2 || encoding != MPG123_ENC_FLOAT_32) {
        return nullptr;
    }
    // A full scan counts every frame, so the length is exact and the seek index complete.
    if (mpg123_scan(h.get()) != MPG123_OK) {
        return nullptr;
    }
    const off_t length = mpg123_length(h.get());
    if (length <= 0) {
        return nullptr;
    }

    std::unique_ptr<Mp3Decoder> dec(new Mp3Decoder());
    dec->handle_ = h.release();
    dec->format_.rate = static_cast<int>(rate);
    dec->format_.channels = channels;
    dec->format_.frames = static_cast<int64_t>(length);

    // Random bytes can hold false sync words; a stream that cannot decode its start is not audio.
    float probe[2 * 1152];
    if (dec->read(probe, 1152) <= 0 || !dec->seek(0)) {
        return nullptr;
    }
    return dec;
}

Mp3Decoder::~Mp3Decoder() {
    mpg123_delete(handle_);
}

int64_t Mp3Decoder::read(float* out, int64_t frames) {
    const int64_t wanted = std::min(frames, format_.frames - position_);
    if (wanted <= 0 || failed_) {
        return 0;
    }
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(format_.channels);
    auto* dest = reinterpret_cast<unsigned char*>(out);
    size_t filled = 0;
    const size_t total = static_cast<size_t>(wanted) * frameBytes;
    // Each call decodes at least one MPEG frame or ends the stream; a few empty returns
    // (format notices) are allowed, an endless run of them is not.
    int idle = 0;
    while (filled < total && idle < 8) {
        size_t done = 0;
        const int rc = mpg123_read(handle_, dest + filled, total - filled, &done);
        filled += done;
        if (rc == MPG123_DONE) {
            break;
        }
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
            failed_ = true;
            break;
        }
        idle = done == 0 ? idle + 1 : 0;
    }
    const int64_t got = static_cast<int64_t>(filled / frameBytes);
    position_ += got;
    return got;
}

bool Mp3Decoder::seek(int64_t frame) {
    if (frame < 0 || frame > format_.frames) {
        return false;
    }
    const off_t at = mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET);
    if (at < 0) {
        return false;
    }
    position_ = static_cast<int64_t>(at);
    failed_ = false;
    return position_ == frame;
}

} // namespace audio
