// Folds a file's channels into the stereo pair the mixer works on. Made once when a stream opens;
// apply() runs on the read-ahead thread and touches only the coefficients.
#pragma once

#include <cstdint>
#include <vector>

namespace audio {

// Where a file's channel is meant to sound. Unknown: a channel the file names no place for.
enum class Speaker {
    FrontLeft,
    FrontRight,
    FrontCenter,
    Lfe,
    BackLeft,
    BackRight,
    FrontLeftOfCenter,
    FrontRightOfCenter,
    BackCenter,
    SideLeft,
    SideRight,
    TopCenter,
    TopFrontLeft,
    TopFrontCenter,
    TopFrontRight,
    TopBackLeft,
    TopBackCenter,
    TopBackRight,
    Mono,
    Unknown,
};

// The places of `channels` channels in a WAV file that names none: the usual layouts (stereo, 3.0,
// quad, 5.0, 5.1, 6.1, 7.1).
std::vector<Speaker> defaultSpeakers(int channels);

class Downmix {
public:
    static constexpr int kMaxChannels = 32;

    // ITU-R BS.775: fronts as they are, centre and surrounds at -3 dB, the LFE left out; scaled so
    // that no side can sum past full scale. Mono goes to both sides whole, stereo as it is.
    static Downmix forSpeakers(const std::vector<Speaker>& speakers);

    int channels() const { return channels_; }
    float left(int channel) const { return left_[channel]; }
    float right(int channel) const { return right_[channel]; }

    // `frames` frames of channels() samples each into `out` (frames * 2 floats).
    void apply(const float* in, int64_t frames, float* out) const;

private:
    int channels_ = 2;
    float left_[kMaxChannels] = {};
    float right_[kMaxChannels] = {};
};

} // namespace audio
