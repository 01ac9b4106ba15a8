// Tests of the engine on its virtual output: a device whose clock moves only when the test advances
// it (audio::testing::advanceFrames) and which keeps what it played (captured()).
#pragma once

#include "audio/bass.h"
#include "audio/decoder.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace audio::testing {

// A fixture whose SetUp (or test) starts the engine with StartEngine; the engine is freed, and the
// virtual output given up, after each test. Base is ::testing::Test or a TestWithParam.
template <class Base = ::testing::Test> class OnVirtualEngine : public Base {
protected:
    // A device of `rate` that holds `latencyMs` of sound before it is heard.
    void StartEngine(int rate = 44100, double latencyMs = 0) {
        useVirtualOutput(true);
        setOutputLatencyMs(latencyMs);
        ASSERT_TRUE(BASS_Init(-1, rate, 0, nullptr, nullptr));
    }
    void TearDown() override {
        BASS_Free();
        setOutputLatencyMs(0);
        useVirtualOutput(false);
    }
};

// Writes `frames` of stereo pink noise to `path` as a 16-bit WAV and gives back the samples the
// decoder reads from it. No stretch of pink noise looks like another, so a block lost, doubled or
// moved in what the device played cannot hide.
inline std::vector<float> WriteNoise(const std::string& path, int64_t frames, int rate) {
    EXPECT_TRUE(fixtures::writeWav(path, fixtures::pinkNoise(frames), rate, 2, fixtures::WavFormat::Pcm16));
    auto decoder = openDecoder(path);
    if (!decoder)
        return {};
    std::vector<float> decoded(static_cast<size_t>(decoder->format().frames) * 2);
    decoder->read(decoded.data(), decoder->format().frames);
    return decoded;
}

// The samples as the 16-bit device output carries them.
inline std::vector<int16_t> ToPcm16(const std::vector<float>& samples) {
    std::vector<int16_t> pcm;
    pcm.reserve(samples.size());
    for (float x : samples)
        pcm.push_back(static_cast<int16_t>(std::lrint(x * 32768.0f)));
    return pcm;
}

} // namespace audio::testing
