// An album at another rate than the device's, played gaplessly: the tracks' joins sound as the
// album does in one piece, through one converter.
#include "audio/bass.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;

constexpr int kSourceRate = 48000;

// A rising logarithmic sweep, 40 Hz to 18 kHz, at -6 dBFS: every frequency meets a join somewhere.
std::vector<float> sweep(int frames) {
    std::vector<float> s(static_cast<size_t>(frames) * 2);
    const double f0 = 40.0, f1 = 18000.0, seconds = static_cast<double>(frames) / kSourceRate;
    const double k = std::log(f1 / f0) / seconds;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kSourceRate;
        const double phase = 2.0 * std::numbers::pi * f0 * (std::exp(k * t) - 1.0) / k;
        s[2 * i] = static_cast<float>(0.5 * std::sin(phase));
        s[2 * i + 1] = static_cast<float>(0.5 * std::cos(phase));
    }
    return s;
}

// The error's level in a window around `frame`, in dBFS (RMS of both sides).
double errorDb(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int64_t frame, int half) {
    double sum = 0;
    int n = 0;
    for (int64_t i = frame - half; i < frame + half; ++i)
        for (int c = 0; c < 2; ++c, ++n) {
            const double d =
                (got[static_cast<size_t>(2 * i + c)] - want[static_cast<size_t>(2 * i + c)]) / 32768.0;
            sum += d * d;
        }
    return 10.0 * std::log10(sum / n + 1e-30);
}

enum class Queue { Early, AtNearEnd };

struct NearEnd {
    std::atomic<bool> seen{false};
    static void proc(HSYNC, HCHANNEL, uint32_t, void* user) { static_cast<NearEnd*>(user)->seen = true; }
};

class AlbumJoin : public at::OnVirtualEngine<::testing::TestWithParam<Queue>> {
protected:
    fixtures::TempDir tmp_;

    // Plays the files one after the other, each queued gaplessly after the one before: early, or
    // once the one before announces its end is near, as the player queues the next track; what the
    // device played.
    std::vector<int16_t> play(const std::vector<std::string>& paths, int64_t deviceFrames, Queue queue) {
        std::vector<HSTREAM> streams;
        std::vector<NearEnd> near(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            streams.push_back(BASS_StreamCreateFile(false, paths[i].c_str(), 0, 0, 0));
            EXPECT_NE(streams.back(), 0u);
            BASS_ChannelSetSync(streams.back(), BASS_SYNC_NEAREND, 0, NearEnd::proc, &near[i]);
        }
        at::captured().clear();
        EXPECT_TRUE(BASS_ChannelPlay(streams[0], false));
        size_t queued = 1;
        for (int64_t done = 0; done < deviceFrames; done += 441) {
            at::advanceFrames(441);
            at::waitForSyncs();
            if (queued < streams.size() && (queue == Queue::Early || near[queued - 1].seen)) {
                EXPECT_TRUE(BASS_ChannelSetNext(streams[queued - 1], streams[queued]));
                ++queued;
            }
        }
        EXPECT_EQ(queued, streams.size());
        std::vector<int16_t> out = at::captured();
        for (HSTREAM h : streams)
            BASS_StreamFree(h);
        return out;
    }
};

TEST_P(AlbumJoin, EachJoinOfAResampledAlbumSoundsAsTheWholePiece) {
    StartEngine(44100);
    // Tracks of uneven lengths, so the joins fall on every phase of the conversion.
    const int lengths[] = {48000 * 2 + 17, 48000 + 4001, 48000 * 2 + 333, 48000 + 9};
    int total = 0;
    for (int n : lengths)
        total += n;
    const std::vector<float> whole = sweep(total);
    const std::string wholePath = tmp_.path("whole.wav");
    ASSERT_TRUE(fixtures::writeWav(wholePath, whole, kSourceRate, 2, fixtures::WavFormat::Float32));
    std::vector<std::string> tracks;
    std::vector<int64_t> joins; // at the device's rate
    int at = 0;
    for (size_t t = 0; t < std::size(lengths); ++t) {
        const std::vector<float> part(whole.begin() + 2 * at, whole.begin() + 2 * (at + lengths[t]));
        tracks.push_back(tmp_.path("track" + std::to_string(t) + ".wav"));
        ASSERT_TRUE(fixtures::writeWav(tracks.back(), part, kSourceRate, 2, fixtures::WavFormat::Float32));
        at += lengths[t];
        joins.push_back(static_cast<int64_t>(std::llround(at * 44100.0 / kSourceRate)));
    }
    joins.pop_back();

    const int64_t deviceFrames = static_cast<int64_t>(total * 44100.0 / kSourceRate) + 44100;
    const std::vector<int16_t> reference = play({wholePath}, deviceFrames, GetParam());
    const std::vector<int16_t> album = play(tracks, deviceFrames, GetParam());
    ASSERT_GE(album.size(), reference.size() - 2 * 44100);

    // Half a window of 5 ms on each side of a join, and a stretch between joins for comparison.
    constexpr int kHalf = 110;
    for (int64_t join : joins) {
        SCOPED_TRACE("join at device frame " + std::to_string(join));
        EXPECT_LE(errorDb(album, reference, join, kHalf), -90.0);
    }
    EXPECT_LE(errorDb(album, reference, joins[0] / 2, kHalf), -90.0);
}

INSTANTIATE_TEST_SUITE_P(Queued, AlbumJoin, ::testing::Values(Queue::Early, Queue::AtNearEnd),
                         [](const ::testing::TestParamInfo<Queue>& p) {
                             return p.param == Queue::Early ? "Early" : "AtNearEnd";
                         });

} // namespace
