// The displays inside a real main window on the offscreen platform (or the one QT_QPA_PLATFORM names)
// and the virtual output:
// - one 10 ms tick (meters and analyser) with the repaint it causes, per display mode and with the
//   window minimised; goal <= 0.1 ms;
// - the envelope scan of a 5-minute MP3 against `mpg123 -t` on the same file in the same run;
//   goal <= 1.5 times.
#include "audio/test_hooks.h"
#include "bench_support.h"
#include "offscreen_main.h"
#include "shell/frmMain.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kScanSeconds = 300;
constexpr int kPlaySeconds = 60;

// A tone with a little noise on it, so the decoder and the analyser do real work.
std::vector<float> music(int seconds) {
    std::vector<float> pcm = fixtures::sine(440.0, {0.5, 0.3}, 44100, int64_t{44100} * seconds);
    for (size_t i = 0; i < pcm.size(); i += 7)
        pcm[i] += 0.05f * static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
    return pcm;
}

struct Setting {
    fixtures::TempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TMain> window;
    QString scanFile;
    QString playFile;

    Setting() {
        audio::testing::useVirtualOutput(true);
        scanFile = QString::fromStdString(dir.path("scan.mp3"));
        playFile = QString::fromStdString(dir.path("play.mp3"));
        if (!fixtures::writeMp3(scanFile.toStdString(), music(kScanSeconds), 44100, 2, 192) ||
            !fixtures::writeMp3(playFile.toStdString(), fixtures::pinkNoise(int64_t{44100} * kPlaySeconds),
                                44100, 2, 192))
            std::abort();
        TMainEnvironment env;
        env.exeDir = QString::fromStdString(dir.dir());
        env.arguments = {QString::fromStdString(dir.path("korvane"))};
        env.dialogs = &dialogs;
        window = std::make_unique<TMain>(env);
        // Every tick is one the benchmark runs.
        window->tmr10Millisec.stop();
        // The needles show the sound after the volume: at the first start's volume 0 they would rest.
        window->SetVolumeKnob(80);
    }
};

std::unique_ptr<Setting> theSetting;

Setting& setting() {
    if (!theSetting)
        theSetting = std::make_unique<Setting>();
    return *theSetting;
}

void BM_EnvelopeScan(benchmark::State& state) {
    Setting& s = setting();
    TMain& w = *s.window;
    w.StopPlayback();
    w.CurrentFile = s.scanFile;
    double best = 1e9;
    for (auto _ : state) {
        w.EnvelopeReady = false;
        best = std::min(best, bench::SecondsOf([&] { w.ScanEnvelope(); }));
        if (!w.EnvelopeReady)
            state.SkipWithError("the scan did not finish");
    }
    const double theirs = bench::Mpg123ScanSeconds(s.scanFile.toStdString());
    state.counters["ours_s"] = best;
    state.counters["mpg123_s"] = theirs;
    if (theirs > 0)
        state.counters["ratio"] = best / theirs; // goal <= 1.5
}
BENCHMARK(BM_EnvelopeScan)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

enum class Mode { Range4k, Range15k, Envelope, Minimised };

// One frame of a 60 Hz screen with the window shown (or minimised) while 60 s of pink noise play
// (every bar moves on every frame): the ticks that fell due and the one repaint that shows them; the
// sound for the frame is rendered outside the timing. On the X server (QT_QPA_PLATFORM=xcb, under
// Xvfb) the repaint includes sending the pixels; the server's own share is not counted.
void BM_Frame(benchmark::State& state) {
    Setting& s = setting();
    TMain& w = *s.window;
    const auto mode = static_cast<Mode>(state.range(0));
    w.SaRange4k = mode == Mode::Range4k || mode == Mode::Minimised;
    w.SaRange20k = mode == Mode::Range15k;
    w.EnvelopeMode = mode == Mode::Envelope;
    if (mode == Mode::Minimised)
        w.showMinimized();
    else
        w.showNormal();
    QCoreApplication::processEvents();
    w.CurrentFile = s.playFile;
    w.PlayOnceRequested = true;
    w.sbPlayClick();
    if (BASS_ChannelIsActive(w.CurrentStream) != BASS_ACTIVE_PLAYING)
        state.SkipWithError("the file does not play");
    QCoreApplication::processEvents();
    constexpr int kFramesPerSecond = 60;
    int64_t frames = 0;
    w.FrameTimeUs = [&frames] { return int64_t{1000000} * frames / kFramesPerSecond; };
    w.Frames.reset(0);
    for (auto _ : state) {
        state.PauseTiming();
        if (++frames % (kPlaySeconds * kFramesPerSecond * 9 / 10) == 0) // short of the end: start over
            BASS_ChannelSetPosition(w.CurrentStream, 0, BASS_POS_BYTE);
        audio::testing::advanceFrames(44100 / kFramesPerSecond);
        state.ResumeTiming();
        w.RunFrame();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
    w.StopPlayback();
    w.showNormal();
}
BENCHMARK(BM_Frame)
    ->ArgName("mode")
    ->Arg(static_cast<int>(Mode::Range4k))
    ->Arg(static_cast<int>(Mode::Range15k))
    ->Arg(static_cast<int>(Mode::Envelope))
    ->Arg(static_cast<int>(Mode::Minimised))
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1800);

} // namespace

int main(int argc, char** argv) {
    return bench::RunOffscreen(argc, argv, [] { theSetting.reset(); });
}
