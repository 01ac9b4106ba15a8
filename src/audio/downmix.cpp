/*
 * Folds any channel layout down to the interleaved stereo the rest of the audio path uses.
 * defaultSpeakers gives a speaker order for a bare channel count, and forSpeakers turns a speaker
 * list into one left gain and one right gain per channel; apply then mixes each frame with those
 * gains. A Downmix is built once per layout and holds only its gain tables, so apply keeps no
 * state between calls.
 */
#include "audio/downmix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {
namespace {

// A gain of 1/sqrt(2), which halves the power.
constexpr float kMinus3dB = 0.70710678f;

struct Share {
    float left, right;
};

// Front speakers go fully to their own side; back, side and top-back speakers go to their own side
// at -3 dB. Centre, mono and unknown speakers go to both sides at -3 dB, and LFE is dropped.
Share shareOf(Speaker s) {
    switch (s) {
    case Speaker::FrontLeft:
    case Speaker::FrontLeftOfCenter:
    case Speaker::TopFrontLeft:
        return {1.0f, 0.0f};
    case Speaker::FrontRight:
    case Speaker::FrontRightOfCenter:
    case Speaker::TopFrontRight:
        return {0.0f, 1.0f};
    case Speaker::BackLeft:
    case Speaker::SideLeft:
    case Speaker::TopBackLeft:
        return {kMinus3dB, 0.0f};
    case Speaker::BackRight:
    case Speaker::SideRight:
    case Speaker::TopBackRight:
        return {0.0f, kMinus3dB};
    // A single surround feeds both surround sides at -3 dB, each of which comes in at -3 dB.
    case Speaker::BackCenter:
    case Speaker::TopBackCenter:
        return {0.5f, 0.5f};
    case Speaker::Lfe:
        return {0.0f, 0.0f};
    case Speaker::FrontCenter:
    case Speaker::TopCenter:
    case Speaker::TopFrontCenter:
    case Speaker::Mono:
    case Speaker::Unknown:
        break;
    }
    return {kMinus3dB, kMinus3dB};
}

} // namespace

// A count of 0 or less gives an empty list, and a count above 8 gives that many Unknown speakers.
std::vector<Speaker> defaultSpeakers(int channels) {
    using S = Speaker;
    switch (channels) {
    case 1:
        return {S::Mono};
    case 2:
        return {S::FrontLeft, S::FrontRight};
    case 3:
        return {S::FrontLeft, S::FrontRight, S::FrontCenter};
    case 4:
        return {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight};
    case 5:
        return {S::FrontLeft, S::FrontRight, S::FrontCenter, S::BackLeft, S::BackRight};
    case 6:
        return {S::FrontLeft, S::FrontRight, S::FrontCenter, S::Lfe, S::BackLeft, S::BackRight};
    case 7:
        return {S::FrontLeft,  S::FrontRight, S::FrontCenter, S::Lfe,
                S::BackCenter, S::SideLeft,   S::SideRight};
    case 8:
        return {S::FrontLeft, S::FrontRight, S::FrontCenter, S::Lfe,
                S::BackLeft,  S::BackRight,  S::SideLeft,    S::SideRight};
    default:
        break;
    }
    return std::vector<Speaker>(static_cast<size_t>(std::max(0, channels)), S::Unknown);
}

Downmix Downmix::forSpeakers(const std::vector<Speaker>& speakers) {
    Downmix d;
    // An empty list still gives one channel, and only the first kMaxChannels speakers are used.
    d.channels_ = std::clamp(static_cast<int>(speakers.size()), 1, kMaxChannels);
    if (d.channels_ == 1) {
        d.left_[0] = d.right_[0] = 1.0f;
        return d;
    }
    if (d.channels_ == 2) {
        d.left_[0] = d.right_[1] = 1.0f;
        return d;
    }
    float sumL = 0.0f, sumR = 0.0f;
    for (int c = 0; c < d.channels_; ++c) {
        const Share s = shareOf(speakers[static_cast<size_t>(c)]);
        d.left_[c] = s.left;
        d.right_[c] = s.right;
        sumL += s.left;
        sumR += s.right;
    }
    // Every channel at full scale in phase must still fit: the price is a quieter stereo image.
    const float most = std::max(sumL, sumR);
    // For default 5.1, sumL is 1 (FL) + 0.707 (FC) + 0.707 (BL) = 2.414, so every gain is divided
    // by 2.414 and FL ends up at about 0.414.
    if (most > 1.0f) {
        for (int c = 0; c < d.channels_; ++c) {
            d.left_[c] /= most;
            d.right_[c] /= most;
        }
    }
    return d;
}

// `in` holds frames * channels_ floats and `out` gets frames * 2. Stereo is copied unchanged, and
// mono is written to both sides at full scale.
void Downmix::apply(const float* in, int64_t frames, float* out) const {
    const int ch = channels_;
    if (ch == 2) {
        std::memcpy(out, in, static_cast<size_t>(frames) * 2 * sizeof(float));
        return;
    }
    if (ch == 1) {
        for (int64_t i = 0; i < frames; ++i)
            out[2 * i] = out[2 * i + 1] = in[i];
        return;
    }
    for (int64_t i = 0; i < frames; ++i) {
        const float* f = in + i * ch;
        float l = 0.0f, r = 0.0f;
        for (int c = 0; c < ch; ++c) {
            l += f[c] * left_[c];
            r += f[c] * right_[c];
        }
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
}

} // namespace audio
