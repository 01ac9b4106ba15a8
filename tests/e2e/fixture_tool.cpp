// Test files for the end-to-end tests, with the exact samples the player will send to the device.
//   e2e_fixture mp3 <out.mp3> <ref.wav> <seconds>   an MP3, and its decoded samples as 16-bit WAV
//   e2e_fixture wav <out.wav> <seconds> <freq>      a 16-bit stereo tone (different per channel)
//   e2e_fixture pink <out.mp3> <seconds>            a 192 kbit/s MP3 of pink noise, for benchmarks:
//                                                   every analyser bar moves on every frame
//   e2e_fixture sweep-list <dir> <tracks> <seconds>  one rising sweep cut sample-exactly into tracks of
//                                                   about <seconds> (lengths that end inside a buffer),
//                                                   as dir/tN.wav and dir/tN.mp3, with dir/tN-ref.wav
//                                                   the MP3's decoded samples, for the gap benchmark
#include "audio/decoder.h"
#include "support/fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

// As the mixer does it: scale by 32768, clamp, round to nearest.
short toDevice(float x) {
    const float v = std::fmin(std::fmax(x * 32768.0f, -32768.0f), 32767.0f);
    return static_cast<short>(std::lrint(v));
}

bool writePcm16(const std::string& path, const std::vector<short>& pcm) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf)
        return false;
    const auto frames = static_cast<sf_count_t>(pcm.size() / 2);
    const bool ok = sf_writef_short(sf, pcm.data(), frames) == frames;
    return sf_close(sf) == 0 && ok;
}

std::vector<float> signal(double seconds, double freq) {
    const auto frames = static_cast<int64_t>(seconds * kRate);
    std::vector<float> left = fixtures::sine(freq, 0.4, kRate, 1, frames);
    std::vector<float> right = fixtures::sine(freq * 1.5 + 7.0, 0.3, kRate, 1, frames);
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        // A small offset keeps frame 0 from being silent, so the comparison finds the start.
        out[static_cast<size_t>(i) * 2] = left[static_cast<size_t>(i)] + 0.01f;
        out[static_cast<size_t>(i) * 2 + 1] = right[static_cast<size_t>(i)] + 0.01f;
    }
    return out;
}

int makeMp3(const std::string& mp3, const std::string& ref, double seconds) {
    if (!fixtures::writeMp3(mp3, signal(seconds, 523.0), kRate, 2, 192))
        return 1;
    auto decoder = audio::openDecoder(mp3);
    if (!decoder || decoder->format().channels != 2 || decoder->format().rate != kRate)
        return 1;
    std::vector<float> pcm(static_cast<size_t>(decoder->format().frames) * 2);
    const int64_t got = decoder->read(pcm.data(), decoder->format().frames);
    std::vector<short> out(static_cast<size_t>(got) * 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = toDevice(pcm[i]);
    return writePcm16(ref, out) ? 0 : 1;
}

int makeWav(const std::string& path, double seconds, double freq) {
    const std::vector<float> pcm = signal(seconds, freq);
    std::vector<short> out(pcm.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = toDevice(pcm[i]);
    return writePcm16(path, out) ? 0 : 1;
}

int makePink(const std::string& mp3, double seconds) {
    return fixtures::writeMp3(mp3, fixtures::pinkNoise(static_cast<int64_t>(seconds * kRate)), kRate, 2, 192)
               ? 0
               : 1;
}

// Every frame of the whole sweep is unlike every other, so a track's place in a capture is found
// from any stretch of it; a little noise floor keeps it from ever being silent.
int makeSweepList(const std::string& dir, int tracks, double seconds) {
    const auto each = static_cast<int64_t>(seconds * kRate);
    const int64_t total = each * tracks + 977 * tracks;
    std::vector<float> sweep(static_cast<size_t>(total) * 2);
    double phase = 0.0;
    for (int64_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(total);
        phase += 2.0 * 3.141592653589793 * 60.0 * std::pow(200.0, t) / kRate; // 60 Hz to 12 kHz
        sweep[static_cast<size_t>(2 * i)] = static_cast<float>(0.4 * std::sin(phase) + 0.02);
        sweep[static_cast<size_t>(2 * i + 1)] = static_cast<float>(0.3 * std::cos(1.5 * phase) + 0.02);
    }
    int64_t at = 0;
    for (int n = 1; n <= tracks; ++n) {
        const int64_t frames = each + 977 * ((n * 7) % 5); // not a multiple of any device buffer
        const std::vector<float> cut(sweep.begin() + 2 * at,
                                     sweep.begin() + 2 * std::min(total, at + frames));
        at += frames;
        const std::string base = dir + "/t" + std::to_string(n);
        std::vector<short> pcm(cut.size());
        for (size_t i = 0; i < cut.size(); ++i)
            pcm[i] = toDevice(cut[i]);
        if (!writePcm16(base + ".wav", pcm) || !fixtures::writeMp3(base + ".mp3", cut, kRate, 2, 192))
            return 1;
        auto decoder = audio::openDecoder(base + ".mp3");
        if (!decoder)
            return 1;
        std::vector<float> decoded(static_cast<size_t>(decoder->format().frames) * 2);
        const int64_t got = decoder->read(decoded.data(), decoder->format().frames);
        std::vector<short> ref(static_cast<size_t>(got) * 2);
        for (size_t i = 0; i < ref.size(); ++i)
            ref[i] = toDevice(decoded[i]);
        if (!writePcm16(base + "-ref.wav", ref))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 4 && a[0] == "mp3")
        return makeMp3(a[1], a[2], std::atof(a[3].c_str()));
    if (a.size() == 4 && a[0] == "wav")
        return makeWav(a[1], std::atof(a[2].c_str()), std::atof(a[3].c_str()));
    if (a.size() == 3 && a[0] == "pink")
        return makePink(a[1], std::atof(a[2].c_str()));
    if (a.size() == 4 && a[0] == "sweep-list")
        return makeSweepList(a[1], std::atoi(a[2].c_str()), std::atof(a[3].c_str()));
    std::fprintf(stderr,
                 "usage: e2e_fixture mp3 OUT.mp3 REF.wav SECONDS | wav OUT.wav SECONDS FREQ | pink OUT.mp3 "
                 "SECONDS | sweep-list DIR TRACKS SECONDS\n");
    return 2;
}
