/*
 * Makes test material at run time. It produces interleaved sine tones and repeatable stereo pink
 * noise, writes float samples as WAV through libsndfile or as constant-rate MP3 through LAME, and
 * manages a per-test temporary directory. The generators return interleaved float vectors, which
 * the writers take with the rate and channel count. The number of frames written is the vector
 * size divided by the channel count.
 */
#include "support/fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <lame/lame.h>
#include <numbers>
#include <random>
#include <sndfile.h>

namespace fixtures {

std::vector<float> sine(double freqHz, double amplitude, int rate, int channels, int64_t frames) {
    // Gives every channel the same amplitude and defers to the per-channel version.
    return sine(freqHz, std::vector<double>(static_cast<size_t>(channels), amplitude), rate, frames);
}

std::vector<float> sine(double freqHz, const std::vector<double>& amplitudes, int rate, int64_t frames) {
    const size_t channels = amplitudes.size();
    std::vector<float> out(static_cast<size_t>(frames) * channels);
    // The phase advance per frame. For example, 441 Hz at 44100 repeats every 100 frames.
    const double step = 2.0 * std::numbers::pi * freqHz / rate;
    for (int64_t i = 0; i < frames; ++i) {
        const double s = std::sin(step * static_cast<double>(i));
        for (size_t c = 0; c < channels; ++c) {
            out[static_cast<size_t>(i) * channels + c] = static_cast<float>(amplitudes[c] * s);
        }
    }
    return out;
}

// Pink noise: white noise through a sum of first-order filters that falls 3 dB per octave.
std::vector<float> pinkNoise(int64_t frames) {
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    // The fixed seed makes the noise the same on every run. The right channel takes the draws that
    // follow the left's, so the two channels differ.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    for (int channel = 0; channel < 2; ++channel) {
        float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (int64_t i = 0; i < frames; ++i) {
            const float w = white(random);
            b0 = 0.99886f * b0 + w * 0.0555179f;
            b1 = 0.99332f * b1 + w * 0.0750759f;
            b2 = 0.96900f * b2 + w * 0.1538520f;
            b3 = 0.86650f * b3 + w * 0.3104856f;
            b4 = 0.55000f * b4 + w * 0.5329522f;
            // b6 is updated after the sum, so each output adds the previous frame's white value.
            b5 = -0.7616f * b5 - w * 0.0168980f;
            out[static_cast<size_t>(i) * 2 + static_cast<size_t>(channel)] =
                0.11f * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f);
            b6 = w * 0.115926f;
        }
    }
    return out;
}

bool writeWav(const std::string& path, const std::vector<float>& interleaved, int rate, int channels,
              WavFormat fmt) {
    int sub = SF_FORMAT_PCM_16;
    switch (fmt) {
    case WavFormat::Pcm8:
        // libsndfile converts the float samples to whichever subtype is chosen here.
        sub = SF_FORMAT_PCM_U8; // 8-bit WAV is unsigned
        break;
    case WavFormat::Pcm16:
        sub = SF_FORMAT_PCM_16;
        break;
    case WavFormat::Pcm24:
        sub = SF_FORMAT_PCM_24;
        break;
    case WavFormat::Float32:
        sub = SF_FORMAT_FLOAT;
        break;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | sub;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    // Integer division drops a trailing partial frame.
    const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels));
    const bool ok = sf_writef_float(file, interleaved.data(), frames) == frames;
    // The file is closed even after a short write. Success needs both the full write and a clean
    // close.
    return sf_close(file) == 0 && ok;
}

bool writeMp3(const std::string& path, const std::vector<float>& interleaved, int rate, int channels,
              int kbps, int64_t* framesIn, bool infoTag) {
    // Keeps the older signature by packing its arguments into Mp3Options, with free format off.
    return writeMp3(path, interleaved, rate, channels, Mp3Options{kbps, infoTag, false}, framesIn);
}

bool writeMp3(const std::string& path, const std::vector<float>& interleaved, int rate, int channels,
              const Mp3Options& options, int64_t* framesIn) {
    const int kbps = options.kbps;
    const bool infoTag = options.infoTag;
    if (channels != 1 && channels != 2) {
        return false;
    }
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = interleaved[i * static_cast<size_t>(channels)];
        // For mono, channels - 1 is 0, so right repeats left, and the encoder, set to one channel,
        // uses only the left.
        right[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(channels - 1)];
    }

    lame_global_flags* gf = lame_init();
    if (gf == nullptr) {
        return false;
    }
    lame_set_in_samplerate(gf, rate);
    lame_set_out_samplerate(gf, rate); // no resampling inside the encoder at low bitrates
    lame_set_num_channels(gf, channels);
    lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, kbps);
    lame_set_free_format(gf, options.freeFormat ? 1 : 0);
    lame_set_quality(gf, 7); // fast; the tests do not judge encoder quality
    lame_set_bWriteVbrTag(gf, infoTag ? 1 : 0);
    lame_set_write_id3tag_automatic(gf, 0);
    // The buffer is 1.25 bytes per frame plus 7200. One second at 44100 gives 62325 bytes, which
    // leaves room for the encode and the flush together.
    std::vector<unsigned char> mp3(frames * 5 / 4 + 7200);
    bool ok = lame_init_params(gf) >= 0;
    size_t used = 0;
    if (ok) {
        const int n = lame_encode_buffer_ieee_float(gf, left.data(), right.data(), static_cast<int>(frames),
                                                    mp3.data(), static_cast<int>(mp3.size()));
        ok = n >= 0;
        used = ok ? static_cast<size_t>(n) : 0;
    }
    if (ok) {
        // The flush appends the last buffered frames after those already written.
        const int n = lame_encode_flush(gf, mp3.data() + used, static_cast<int>(mp3.size() - used));
        ok = n >= 0;
        used += ok ? static_cast<size_t>(n) : 0;
    }
    if (ok && infoTag) {
        // The encoder left an empty first frame; the finished info tag goes in its place.
        unsigned char tag[4096];
        const size_t tagSize = lame_get_lametag_frame(gf, tag, sizeof tag);
        // The tag overwrites the start of the output, so it must not be longer than what was
        // written.
        ok = tagSize > 0 && tagSize <= sizeof tag && tagSize <= used;
        if (ok) {
            std::copy(tag, tag + tagSize, mp3.begin());
        }
    }
    // The encoder is released on every path before the result is decided.
    lame_close(gf);
    if (!ok) {
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(used));
    // The frame count is reported only after a successful encode.
    if (framesIn != nullptr) {
        *framesIn = static_cast<int64_t>(frames);
    }
    return static_cast<bool>(out.flush());
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "korvane-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string itself becomes the directory's name.
    if (mkdtemp(pattern.data()) != nullptr) {
        dir_ = pattern;
    } else {
        // The failure is recorded but does not stop the test. dir_ stays empty, and the destructor
        // then removes nothing.
        ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!dir_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string TempDir::path(const std::string& name) const {
    return (std::filesystem::path(dir_) / name).string();
}

} // namespace fixtures
