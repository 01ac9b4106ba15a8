// Test fixtures made at test time: tones, WAV and MP3 files, and a temporary directory per test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// Interleaved sine, phase 0 at frame 0, the same tone on every channel.
std::vector<float> sine(double freqHz, double amplitude, int rate, int channels, int64_t frames);

// Interleaved sine with one amplitude per channel (its size is the channel count), e.g. {0.8, 0.0}
// for a tone on the left only.
std::vector<float> sine(double freqHz, const std::vector<double>& amplitudes, int rate, int64_t frames);

// Interleaved stereo pink noise at 44.1 kHz (falling 3 dB per octave), the same every time: every
// analyser bar moves on every frame.
std::vector<float> pinkNoise(int64_t frames);

enum class WavFormat { Pcm8, Pcm16, Pcm24, Float32 };

// Writes interleaved floats as a WAV file through libsndfile. False on any error.
bool writeWav(const std::string& path, const std::vector<float>& interleaved, int rate, int channels,
              WavFormat fmt);

// Encodes interleaved floats (mono or stereo) as CBR MP3 through LAME, with a LAME info tag that
// records encoder delay and padding, so decoders give back exactly `framesIn` frames. False when the
// tag does not fit a frame (below 56 kbps at 22.05 kHz mono) or on any other error.
// `infoTag` false writes no tag frame at all, as older encoders did (no delay or padding is known).
bool writeMp3(const std::string& path, const std::vector<float>& interleaved, int rate, int channels,
              int kbps, int64_t* framesIn = nullptr, bool infoTag = true);

// How writeMp3 encodes: constant bit rate `kbps`, or free format at that rate (a bit rate no header
// can name, so each frame's size is found from where the next one starts).
struct Mp3Options {
    int kbps = 128;
    bool infoTag = true;
    bool freeFormat = false;
};
bool writeMp3(const std::string& path, const std::vector<float>& interleaved, int rate, int channels,
              const Mp3Options& options, int64_t* framesIn = nullptr);

// A fresh directory under the test temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const; // dir() joined with a file name

private:
    std::string dir_;
};

} // namespace fixtures
