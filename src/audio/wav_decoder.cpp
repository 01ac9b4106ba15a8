#include "audio/wav_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <sndfile.h>

namespace audio {
namespace {

Speaker speakerOf(int sfMap) {
    switch (sfMap) {
    case SF_CHANNEL_MAP_MONO:
        return Speaker::Mono;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
        return Speaker::FrontLeft;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
        return Speaker::FrontRight;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
        return Speaker::FrontCenter;
    case SF_CHANNEL_MAP_REAR_CENTER:
        return Speaker::BackCenter;
    case SF_CHANNEL_MAP_REAR_LEFT:
        return Speaker::BackLeft;
    case SF_CHANNEL_MAP_REAR_RIGHT:
        return Speaker::BackRight;
    case SF_CHANNEL_MAP_LFE:
        return Speaker::Lfe;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        return Speaker::FrontLeftOfCenter;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        return Speaker::FrontRightOfCenter;
    case SF_CHANNEL_MAP_SIDE_LEFT:
        return Speaker::SideLeft;
    case SF_CHANNEL_MAP_SIDE_RIGHT:
        return Speaker::SideRight;
    case SF_CHANNEL_MAP_TOP_CENTER:
        return Speaker::TopCenter;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        return Speaker::TopFrontLeft;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        return Speaker::TopFrontRight;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
        return Speaker::TopFrontCenter;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        return Speaker::TopBackLeft;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        return Speaker::TopBackRight;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER:
        return Speaker::TopBackCenter;
    default:
        break;
    }
    return Speaker::Unknown;
}

// The file's own channel map (a WAVE_FORMAT_EXTENSIBLE mask, a CAF layout), else the usual order.
std::vector<Speaker> speakersOf(SNDFILE* file, int channels) {
    std::vector<int> map(static_cast<size_t>(channels), SF_CHANNEL_MAP_INVALID);
    const auto bytes = static_cast<int>(map.size() * sizeof(int));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), bytes) != SF_TRUE)
        return defaultSpeakers(channels);
    std::vector<Speaker> speakers;
    for (int m : map)
        speakers.push_back(speakerOf(m));
    if (std::count(speakers.begin(), speakers.end(), Speaker::Unknown) == channels)
        return defaultSpeakers(channels);
    return speakers;
}

// k / 2^31 as a float whose rounding to any coarser grid (16 bits, or 24 below full scale) is
// that of k itself. A float keeps 24 bits: the bits dropped leave a mark in the lowest one kept
// (rounding to odd), so a later rounding to nearest cannot round twice the wrong way.
float exactFloat(int32_t k) {
    const uint32_t mag = k < 0 ? 0u - static_cast<uint32_t>(k) : static_cast<uint32_t>(k);
    const int drop = std::max(0, static_cast<int>(std::bit_width(mag)) - 24);
    uint32_t kept = mag >> drop;
    if ((mag & ((uint32_t{1} << drop) - 1)) != 0)
        kept |= 1u;
    const float v = std::ldexp(static_cast<float>(kept), drop - 31);
    return k < 0 ? -v : v;
}

// Formats finer than 16 bits; everything else (8 and 16 bits, the companded ones) fits in 16.
int bitsOf(int sub) {
    switch (sub) {
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    default:
        break;
    }
    return 16;
}

} // namespace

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
    dec->speakers_ = speakersOf(file, info.channels);
    dec->int32_ = sub == SF_FORMAT_PCM_32;
    dec->bits_ = bitsOf(sub);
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
    sf_count_t got = 0;
    if (int32_) {
        // libsndfile's own float of a 32-bit sample is rounded once, and once more to the device's bits.
        const int ch = format().channels;
        ints_.resize(static_cast<size_t>(wanted * ch));
        got = sf_readf_int(file_, ints_.data(), static_cast<sf_count_t>(wanted));
        for (int64_t i = 0; i < std::max<int64_t>(0, got) * ch; ++i)
            out[i] = exactFloat(ints_[static_cast<size_t>(i)]);
    } else {
        got = sf_readf_float(file_, out, static_cast<sf_count_t>(wanted));
    }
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
