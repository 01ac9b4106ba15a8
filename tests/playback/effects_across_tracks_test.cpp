// The window's effects across track changes: the entry queued behind a track gets no effects of its
// own; once it is current it takes the chain over, so there is one chain of ten effects, and the
// reverb's tail of the track that ended rings on into it with no step.
#include "audio/test_hooks.h"
#include "sound/uVSlider.h"
#include "support/playback_fixture.h"

#include <cmath>
#include <vector>

namespace {

constexpr int64_t kRate = 44100;
constexpr int64_t kBurst = kRate / 10;     // pink noise at the start of the first track
constexpr int64_t kFirst = kRate * 3 / 10; // the first track: the burst, then silence
constexpr int64_t kWindow = 441;

double windowDb(const std::vector<int16_t>& got, int64_t from) {
    double sum = 0.0;
    for (int64_t i = from; i < from + kWindow; ++i) {
        const double v = got[2 * static_cast<size_t>(i)];
        sum += v * v;
    }
    return 10.0 * std::log10(sum / kWindow / (32768.0 * 32768.0) + 1e-30);
}

class EffectsAcrossTracks : public PlaybackTest {};

TEST_F(EffectsAcrossTracks, TheQueuedEntryTakesTheChainOverWithItsTail) {
    TMain& w = startPlaylist(0);
    std::vector<float> first(2 * static_cast<size_t>(kFirst), 0.0f);
    const std::vector<float> noise = fixtures::pinkNoise(kBurst);
    std::copy(noise.begin(), noise.end(), first.begin());
    std::vector<float> silence(2 * static_cast<size_t>(kRate), 0.0f);
    for (const auto& [name, samples] : {std::pair{"A", &first}, std::pair{"B", &silence}}) {
        TDBRec r;
        r.Title = QString::fromLatin1(name);
        r.FileName = QString::fromStdString(dir.path(std::string(name) + ".wav"));
        ASSERT_TRUE(
            fixtures::writeWav(r.FileName.toStdString(), *samples, kRate, 2, fixtures::WavFormat::Pcm16));
        list().Append(r);
    }
    list().SelectRow(0);
    w.sbRampSetClick();
    w.EqSliders[1]->SetPosition(100); // the reverb at full mix
    BASS_OutputSetVolume(0xFFFFFFFF);
    audio::testing::captured().clear();
    w.PlaySelected();
    EXPECT_EQ(audio::testing::outputEffects(), 10);

    const HSTREAM a = w.CurrentStream;
    while (w.CurrentStream == a && audio::testing::captured().size() < 2 * static_cast<size_t>(kRate)) {
        play(10);
        w.tmr50millisecTimer();
    }
    ASSERT_EQ(playingTitle(), QStringLiteral("B"));
    for (int i = 1; i <= 10; ++i)
        EXPECT_NE(w.FxHandles[static_cast<size_t>(i)], 0u) << "effect " << i << " on the new current stream";
    EXPECT_EQ(audio::testing::outputEffects(), 10) << "one chain, taken over";
    play(300);

    const std::vector<int16_t>& got = audio::testing::captured();
    ASSERT_GE(static_cast<int64_t>(got.size() / 2), kFirst + kRate / 4 + kWindow);
    for (int64_t at = kBurst + kRate / 8; at + 2 * kWindow <= kFirst + kRate / 4; at += kWindow) {
        const double step = windowDb(got, at + kWindow) - windowDb(got, at);
        EXPECT_GT(step, -6.0) << "the tail drops at " << at << " (the first track ends at " << kFirst << ")";
        EXPECT_LT(step, 3.0) << "the tail rises at " << at;
    }
    EXPECT_GT(windowDb(got, kFirst + kRate / 4), -90.0) << "the tail rings on into the next track";
}

} // namespace
