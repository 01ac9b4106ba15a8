/*
 * Checks the level and spectrum helpers of the analysis code against signals whose answers can be
 * worked out by hand. Levels come back packed, with left in the low 16 bits and right in the high
 * 16, and 1.0 reads 32768. History is filled by pushes of interleaved stereo frames. It is read
 * back either as a peak over its newest frames or as a mono stream, oldest first. Spectrum turns a
 * block of kSize samples into 512 magnitudes.
 */
#include "audio/analysis.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>
#include <vector>

namespace audio {
namespace {

uint32_t leftOf(uint32_t level) {
    return level & 0xffff;
}
uint32_t rightOf(uint32_t level) {
    return level >> 16;
}

// Interleaved frames with a sine of its own amplitude in each channel.
std::vector<float> sines(const std::vector<double>& amplitudes, int frames) {
    const size_t channels = amplitudes.size();
    std::vector<float> s(channels * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // 441 Hz at 44100 gives 100 samples a cycle, so 4410 frames hold 44 whole cycles. Each
        // channel's peak sample therefore lies within 1% of its amplitude, and each channel is
        // offset by 0.3 rad.
        const double phase = 2.0 * std::numbers::pi * 441.0 * i / 44100.0;
        for (size_t c = 0; c < channels; ++c) {
            s[i * channels + c] = static_cast<float>(amplitudes[c] * std::sin(phase + 0.3 * c));
        }
    }
    return s;
}

TEST(PackLevel, ClampsAndPacks) {
    struct Case {
        float left;
        float right;
        uint32_t expectLeft;
        uint32_t expectRight;
    };
    // In these cases, 1.0 reads 32768, and 2 and -1 clamp to 32768 and 0. 0.4 and 0.6 of a step
    // round to 0 and 1, and NaN reads 0.
    const Case cases[] = {
        {0, 0, 0, 0},          {1, 1, 32768, 32768},    {0.5f, 0.25f, 16384, 8192},
        {2, -1, 32768, 0},     {1.0f / 32768, 0, 1, 0}, {0.4f / 32768, 0.6f / 32768, 0, 1},
        {NAN, 0.5f, 0, 16384},
    };
    for (const Case& c : cases) {
        const uint32_t level = packLevel(c.left, c.right);
        EXPECT_EQ(leftOf(level), c.expectLeft) << c.left;
        EXPECT_EQ(rightOf(level), c.expectRight) << c.right;
    }
}

TEST(PeakLevel, PeaksPerSide) {
    struct Case {
        std::vector<double> amplitudes; // one per channel
        double expectLeft;
        double expectRight;
    };
    const Case cases[] = {
        {{0.5}, 0.5, 0.5},                          // mono counts on both sides
        {{0.5, 0.25}, 0.5, 0.25},                   //
        {{0.1, 0.5, 0.9, 0.9, 0.9, 0.9}, 0.1, 0.5}, // only the first two of six
        {{0.0, 0.0}, 0.0, 0.0},                     //
    };
    for (const Case& c : cases) {
        const int channels = static_cast<int>(c.amplitudes.size());
        const auto s = sines(c.amplitudes, 4410);
        const uint32_t level = peakLevel(s.data(), 4410, channels);
        // The tolerance is 1% of the expected level plus half a step.
        EXPECT_NEAR(leftOf(level), c.expectLeft * 32768, c.expectLeft * 32768 * 0.01 + 0.5) << channels;
        EXPECT_NEAR(rightOf(level), c.expectRight * 32768, c.expectRight * 32768 * 0.01 + 0.5) << channels;
    }
    // A null buffer or zero frames reads 0.
    EXPECT_EQ(peakLevel(nullptr, 10, 2), 0u);
    const float frame[2] = {0.5f, 0.5f};
    EXPECT_EQ(peakLevel(frame, 0, 2), 0u);
}

TEST(History, LevelUsesOnlyTheLastFrames) {
    History history;
    EXPECT_EQ(history.level(882), 0u);

    const auto loud = sines({0.9, 0.8}, 1000);
    const auto quiet = sines({0.1, 0.2}, 1000);
    history.push(loud.data(), 1000);
    history.push(quiet.data(), 1000);

    struct Case {
        int frames;
        double expectLeft;
        double expectRight;
    };
    // 882 and 1000 frames fall within the quiet push, while 2000 reach the loud one. 5000 is more
    // than was pushed, so it reads the whole history.
    for (const Case& c :
         {Case{882, 0.1, 0.2}, Case{1000, 0.1, 0.2}, Case{2000, 0.9, 0.8}, Case{5000, 0.9, 0.8}}) {
        const uint32_t level = history.level(c.frames);
        // 328 is about 1% of 32768, scaled by the expected level.
        EXPECT_NEAR(leftOf(level), c.expectLeft * 32768, c.expectLeft * 328) << c.frames;
        EXPECT_NEAR(rightOf(level), c.expectRight * 32768, c.expectRight * 328) << c.frames;
    }
    EXPECT_EQ(history.level(0), 0u);
}

TEST(History, LevelOfFewerFramesThanAsked) {
    History history;
    std::vector<float> s(200);
    for (size_t i = 0; i < s.size(); i += 2) {
        s[i] = 0.25f;
        s[i + 1] = -0.75f;
    }
    history.push(s.data(), 100);
    const uint32_t level = history.level(882);
    // Negative samples count by their size, so -0.75 reads 24576. Asking for 882 frames when only
    // 100 are held reads those 100.
    EXPECT_EQ(leftOf(level), 8192u);
    EXPECT_EQ(rightOf(level), 24576u);
}

// Frame i carries left = i, right = -i / 2, so its mono mix is i / 4.
std::vector<float> numbered(int first, int frames) {
    std::vector<float> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        s[2 * i] = static_cast<float>(first + i);
        s[2 * i + 1] = -0.5f * static_cast<float>(first + i);
    }
    return s;
}

TEST(History, LatestMonoIsOldestFirstAndZeroPadded) {
    History history;
    const auto s = numbered(1, 300);
    history.push(s.data(), 300);
    // The buffer is filled with -1, so the test can see that the zero padding is actually written.
    std::vector<float> out(1024, -1.0f);
    history.latestMono(out.data(), 1024);
    // 1024 frames are asked for and 300 are held, so 724 leading zeros come first, then frames 1
    // to 300.
    for (int i = 0; i < 724; ++i) {
        ASSERT_EQ(out[i], 0.0f) << i;
    }
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(out[724 + i], 0.25f * static_cast<float>(1 + i)) << i;
    }
}

TEST(History, WrapAroundKeepsTheNewestInOrder) {
    struct Case {
        int block;
        int total;
    };
    // Blocks that do not divide the ring, and single pushes larger than the ring.
    for (const Case c : {Case{441, 3 * History::kCapacity + 123}, Case{1000, 20000},
                         Case{History::kCapacity + 5000, 2 * History::kCapacity + 10000}}) {
        History history;
        for (int first = 0; first < c.total; first += c.block) {
            const int frames = std::min(c.block, c.total - first);
            const auto s = numbered(first, frames);
            history.push(s.data(), frames);
        }
        std::vector<float> out(2048);
        history.latestMono(out.data(), 2048);
        for (int i = 0; i < 2048; ++i) {
            // The newest 2048 frames are numbered total - 2048 to total - 1, and mono reads a
            // quarter of each number.
            ASSERT_EQ(out[i], 0.25f * static_cast<float>(c.total - 2048 + i))
                << "block " << c.block << " i " << i;
        }
        // The peak of the last 10 frames is the newest frame.
        EXPECT_EQ(leftOf(history.level(10)), 32768u);
    }
}

TEST(History, ClearForgetsEverything) {
    History history;
    const auto s = sines({0.5, 0.5}, 2000);
    history.push(s.data(), 2000);
    history.clear();
    EXPECT_EQ(history.level(882), 0u);
    std::vector<float> out(1024, 1.0f);
    history.latestMono(out.data(), 1024);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

std::vector<float> binSine(double bin, double amplitude, double phase) {
    // Exactly `bin` cycles fit in kSize samples. A whole number therefore lands on a bin's centre,
    // and 100.5 falls halfway between two bins.
    std::vector<float> s(Spectrum::kSize);
    for (int i = 0; i < Spectrum::kSize; ++i) {
        s[i] = static_cast<float>(amplitude *
                                  std::sin(2.0 * std::numbers::pi * bin * i / Spectrum::kSize + phase));
    }
    return s;
}

TEST(Spectrum, SineCentredOnABin) {
    struct Case {
        int bin;
        double amplitude;
        double phase;
    };
    // The phases vary so the magnitude must not depend on them. Bins 5 and 509 lie near the two
    // ends, and amplitude 0.25 checks scaling.
    const Case cases[] = {
        {23, 1.0, 0.0},  {23, 1.0, std::numbers::pi / 2},
        {23, 1.0, 0.7},  {5, 1.0, 1.1},
        {200, 1.0, 2.0}, {509, 1.0, 0.3},
        {23, 0.25, 0.0},
    };
    Spectrum spectrum;
    std::vector<float> out(512);
    for (const Case& c : cases) {
        spectrum.magnitudes(binSine(c.bin, c.amplitude, c.phase).data(), out.data());
        for (int k = 0; k < 512; ++k) {
            const int distance = std::abs(k - c.bin);
            if (distance == 0) {
                EXPECT_NEAR(out[k], c.amplitude, 0.05 * c.amplitude)
                    << "bin " << c.bin << " phase " << c.phase;
            } else if (distance == 1) { // the Hann window's main lobe
                EXPECT_NEAR(out[k], c.amplitude / 2, 0.025 * c.amplitude) << "bin " << c.bin << " at " << k;
            } else {
                // Every other bin must stay under 1% of the amplitude.
                ASSERT_LT(out[k], 0.01 * c.amplitude) << "bin " << c.bin << " at " << k;
            }
        }
    }
}

TEST(Spectrum, SilenceReadsZero) {
    Spectrum spectrum;
    const std::vector<float> silence(Spectrum::kSize, 0.0f);
    // The buffer is filled with 1, so every bin must be overwritten with 0.
    std::vector<float> out(512, 1.0f);
    spectrum.magnitudes(silence.data(), out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

TEST(Spectrum, SineBetweenBinsSpreadsButKeepsItsSize) {
    // Half a bin off, the two neighbours read the same and the peak loses the Hann scalloping (1.42 dB).
    Spectrum spectrum;
    std::vector<float> out(512);
    spectrum.magnitudes(binSine(100.5, 1.0, 0.0).data(), out.data());
    // At 100.5 bins, the two neighbours lie at the same distance from the tone.
    EXPECT_NEAR(out[100], out[101], 0.01);
    EXPECT_NEAR(20.0 * std::log10(out[100]), -1.42, 0.1);
}

TEST(Spectrum, PlansMadeOnSeveralThreadsAtOnce) {
    std::vector<float> bin23(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread makes and uses its own Spectrum and writes only its own slot of bin23.
        threads.emplace_back([&bin23, t] {
            for (int round = 0; round < 20; ++round) {
                Spectrum spectrum;
                std::vector<float> out(512);
                spectrum.magnitudes(binSine(23, 1.0, 0.0).data(), out.data());
                bin23[t] = out[23];
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (float v : bin23) {
        // Every thread's Spectrum must read the same bin-centred sine at full size.
        EXPECT_NEAR(v, 1.0f, 0.05f);
    }
}

} // namespace
} // namespace audio
