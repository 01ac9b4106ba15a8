// Track changes are sample-exact: whatever the sequencing starts at the end of a track, its first frame
// follows the last frame of the one that ended, with nothing between them; a single file stops after
// its last frame. What the virtual device received is compared with the files, frame for frame.
#include "audio/decoder.h"
#include "support/playback_fixture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

// Frames per track: none a multiple of the virtual device's period, so an end falls inside a buffer.
constexpr int64_t kFrames[] = {9001, 12345, 10007, 11111};

struct Mode {
    const char* name;
    int button;               // 19 loop track, 20 shuffle, 21 loop list, 0 plain order
    int entries;              // tracks of kFrames, in that order
    std::vector<int> skipped; // rows tagged to be skipped
    enum Start { Selected, PlayButton, PlayOnce } start;
    std::vector<int> order; // the tracks expected to play, in order, from the start
    bool thenSilence;       // the sequencing stops after them
};

class Gapless : public PlaybackTest, public ::testing::WithParamInterface<Mode> {
protected:
    // Track n: kFrames[n - 1] frames of a tone of its own.
    QString entry(int n) {
        return wav(QStringLiteral("g%1.wav").arg(n), (static_cast<double>(kFrames[n - 1]) + 0.5) / 44100,
                   150.0 + 110.0 * n);
    }

    // The 16-bit stereo frames the device gets for a file.
    static std::vector<int16_t> pcm(const QString& path) {
        auto decoder = audio::openDecoder(path.toStdString());
        std::vector<float> buf(static_cast<size_t>(decoder->format().frames) * 2);
        const int64_t n = decoder->read(buf.data(), decoder->format().frames);
        std::vector<int16_t> out(static_cast<size_t>(n) * 2);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<int16_t>(std::lrint(buf[i] * 32768.0f));
        return out;
    }
};

TEST_P(Gapless, EachBoundaryIsSampleExact) {
    const Mode& m = GetParam();
    TMain& w = startPlaylist(0);
    std::map<int, QString> pathOf;
    QStringList order;
    for (int n : m.order)
        order << QStringLiteral("G%1").arg(n);
    for (int n = 1; n <= m.entries; ++n) {
        TDBRec r;
        r.Title = QStringLiteral("G%1").arg(n);
        r.FileName = pathOf[n] = entry(n);
        list().Append(r);
    }
    for (int row : m.skipped)
        list().ToggleSkip(row);
    list().SelectRow(0);
    if (m.button)
        w.ButtonClick(m.button);
    w.Random.seed(7);
    BASS_OutputSetVolume(0xFFFFFFFF);
    audio::testing::captured().clear();
    if (m.start == Mode::Selected) {
        w.PlaySelected();
    } else {
        w.PlayOnceRequested = m.start == Mode::PlayOnce;
        w.CurrentFile = m.start == Mode::PlayOnce ? pathOf[1] : QString();
        w.sbPlayClick();
    }

    // What should reach the device: the tracks back to back, then silence.
    std::vector<int16_t> expected;
    std::vector<size_t> boundaries;
    for (int n : m.order) {
        const std::vector<int16_t> track = pcm(pathOf[n]);
        expected.insert(expected.end(), track.begin(), track.end());
        boundaries.push_back(expected.size() / 2);
    }
    const size_t frames = expected.size() / 2 + (m.thenSilence ? 4410 : 0);
    expected.resize(2 * frames, 0);
    QStringList played{playingTitle()};
    while (audio::testing::captured().size() < 2 * frames) {
        play(10);
        if (!w.CurrentFile.isEmpty() && playingTitle() != played.back())
            played << playingTitle();
        w.tmr50millisecTimer();
    }
    played.removeAll(QString());
    if (m.button == 19) // one track, over and over
        played = QStringList(order.size(), played.front());
    EXPECT_EQ(played.mid(0, order.size()), order) << "the sequencing's choice is the same";

    const std::vector<int16_t>& got = audio::testing::captured();
    for (size_t i = 0; i < 2 * frames; ++i) {
        if (got[i] == expected[i])
            continue;
        const size_t frame = i / 2;
        const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), frame);
        ADD_FAILURE() << "the device's output leaves the files at frame " << frame << ", "
                      << (after == boundaries.begin() ? frame : frame - *(after - 1))
                      << " frames after the boundary of track " << (after - boundaries.begin());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Gapless,
    ::testing::Values(Mode{"PlainOrder", 0, 3, {}, Mode::Selected, {1, 2, 3}, true},
                      Mode{"PlainOrderOverATaggedEntry", 0, 4, {1}, Mode::Selected, {1, 3, 4}, true},
                      Mode{"LoopList", 21, 2, {}, Mode::Selected, {1, 2, 1, 2}, false},
                      Mode{"Shuffle", 20, 2, {}, Mode::Selected, {1, 2, 1, 2}, false},
                      Mode{"LoopTrackFromATrackChoice", 19, 2, {}, Mode::Selected, {1, 1, 1}, false},
                      Mode{"LoopTrackFromPlay", 19, 2, {}, Mode::PlayButton, {1, 1, 1}, false},
                      Mode{"PlayOnceStopsAfterItsLastFrame", 0, 2, {}, Mode::PlayOnce, {1}, true}),
    [](const ::testing::TestParamInfo<Mode>& p) { return std::string(p.param.name); });

} // namespace
