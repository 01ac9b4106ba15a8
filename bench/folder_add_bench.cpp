// A folder of 20 000 music files (200 folders of 100, MP3 and WAV, hard links of two small files)
// added to the playlist of a real main window, as a drop or Ctrl+Shift+A adds it. Measured: the
// longest time the event loop went without a turn while the add ran (goal: at most 100 ms), and the
// whole add's time.
#include "audio/test_hooks.h"
#include "offscreen_main.h"
#include "playlist/folder_add.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kFolders = 200;
constexpr int kPerFolder = 100;

struct Setting {
    fixtures::TempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TMain> window;
    QString music;

    Setting() {
        audio::testing::useVirtualOutput(true);
        TMainEnvironment env;
        env.exeDir = QString::fromStdString(dir.dir());
        env.arguments = {QString::fromStdString(dir.path("korvane"))};
        env.dialogs = &dialogs;
        window = std::make_unique<TMain>(env);
        const std::string mp3 = dir.path("one.mp3"), wav = dir.path("one.wav");
        const auto tone = fixtures::sine(440, 0.5, 44100, 2, 44100 * 2);
        if (!fixtures::writeMp3(mp3, tone, 44100, 2, 128) ||
            !fixtures::writeWav(wav, tone, 44100, 2, fixtures::WavFormat::Pcm16))
            std::abort();
        music = QString::fromStdString(dir.path("music"));
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = music + QStringLiteral("/Album %1").arg(f);
            if (!QDir().mkpath(folder))
                std::abort();
            for (int i = 0; i < kPerFolder; ++i) {
                const bool isMp3 = i % 2 == 0;
                const QString name = folder + QStringLiteral("/%1 Track.%2")
                                                  .arg(i)
                                                  .arg(isMp3 ? QStringLiteral("mp3") : QStringLiteral("wav"));
                if (::link((isMp3 ? mp3 : wav).c_str(), QFile::encodeName(name).constData()) != 0)
                    std::abort();
            }
        }
    }
};

std::unique_ptr<Setting> theSetting;

void BM_AddFolderOf20000(benchmark::State& state) {
    if (!theSetting)
        theSetting = std::make_unique<Setting>();
    Setting& s = *theSetting;
    double longestMs = 0.0, totalMs = 0.0;
    for (auto _ : state) {
        s.window->Playlist->Clear();
        QElapsedTimer whole, sinceTurn;
        whole.start();
        sinceTurn.start();
        double longest = 0.0;
        // Runs at every turn of the event loop the add leaves free.
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTurn.nsecsElapsed() / 1e6);
            sinceTurn.restart();
        });
        turn.start();
        s.window->AddFolders({s.music});
        while (s.window->FolderAdding->Busy())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, sinceTurn.nsecsElapsed() / 1e6);
        totalMs = static_cast<double>(whole.elapsed());
        longestMs = std::max(longestMs, longest);
        if (s.window->Playlist->Count() != kFolders * kPerFolder)
            state.SkipWithError("not every file was added");
    }
    state.counters["longest_stall_ms"] = longestMs;
    state.counters["whole_add_ms"] = totalMs;
}
BENCHMARK(BM_AddFolderOf20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return bench::RunOffscreen(argc, argv, [] { theSetting.reset(); });
}
