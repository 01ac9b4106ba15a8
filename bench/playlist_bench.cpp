// Playlist files at size: loading and saving a 100 000-entry M3U list in a real main window, and the
// program's resident memory once the list is loaded. Goals: load <= 0.25 s, save <= 0.2 s,
// resident memory <= 100 MB.
#include "audio/test_hooks.h"
#include "bench_support.h"
#include "offscreen_main.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <QFile>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kEntries = 100000;

struct Setting {
    fixtures::TempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TMain> window;
    QString list;
    double rssWindow = 0.0;   // the program with its window, before any list
    double firstLoadMs = 0.0; // the first load of the run, into memory never touched before

    Setting() {
        audio::testing::useVirtualOutput(true);
        TMainEnvironment env;
        env.exeDir = QString::fromStdString(dir.dir());
        env.arguments = {QString::fromStdString(dir.path("korvane"))};
        env.dialogs = &dialogs;
        window = std::make_unique<TMain>(env);
        rssWindow = bench::StatusMegabytes("VmRSS");

        // Paths and titles of the lengths a real music folder has.
        QFile f(QString::fromStdString(dir.path("big.m3u")));
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        f.write("#EXTM3U\r\n");
        for (int i = 0; i < kEntries; ++i) {
            const QByteArray n = QByteArray::number(i);
            const QByteArray artist = QByteArray::number(i / 12);
            f.write("#EXTINF:" + QByteArray::number(120 + i % 400) + ",Artist " + artist + " - Song Title " +
                    n + (i % 17 == 0 ? ",Skip" : "") + "\r\n/home/listener/Music/Artist " + artist +
                    "/Album " + artist + "/" + n + " Song Title.mp3\r\n");
        }
        list = f.fileName();
        f.close();
        const auto t0 = std::chrono::steady_clock::now();
        window->Playlist->LoadM3U(list);
        firstLoadMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
};

std::unique_ptr<Setting> theSetting;

Setting& setting() {
    if (!theSetting)
        theSetting = std::make_unique<Setting>();
    return *theSetting;
}

void BM_LoadM3U(benchmark::State& state) {
    Setting& s = setting();
    for (auto _ : state) {
        if (s.window->Playlist->LoadM3U(s.list) != kEntries)
            state.SkipWithError("the list did not load whole");
    }
    state.counters["first_load_ms"] = s.firstLoadMs;
    state.counters["rss_window_MB"] = s.rssWindow;
    state.counters["rss_loaded_MB"] = bench::StatusMegabytes("VmRSS");
    state.counters["rss_peak_MB"] = bench::StatusMegabytes("VmHWM");
}
BENCHMARK(BM_LoadM3U)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveM3U(benchmark::State& state) {
    Setting& s = setting();
    if (s.window->Playlist->LoadM3U(s.list) != kEntries)
        state.SkipWithError("the list did not load whole");
    const QString out = QString::fromStdString(s.dir.path("out.m3u"));
    for (auto _ : state) {
        if (!s.window->Playlist->SaveM3U(out))
            state.SkipWithError("the list was not saved");
    }
    state.counters["rss_after_MB"] = bench::StatusMegabytes("VmRSS");
}
BENCHMARK(BM_SaveM3U)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench::RunOffscreen(argc, argv, [] { theSetting.reset(); });
}
