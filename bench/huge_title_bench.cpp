// Memory of loading a playlist whose one entry has a huge title (one very long #EXTINF line), in a
// real main window that then paints the list. Goal: the peak stays under 4 times the file plus the
// window's own memory, whatever the line lengths. Prints the figures per title size.
//   huge_title_bench [megabytes...]   (default: 20 50; NO_PAINT=1 leaves out the explicit repaint)
#include "audio/test_hooks.h"
#include "bench_support.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Starts the peak (VmHWM) again from the present resident size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    audio::testing::useVirtualOutput(true);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {20, 50};

    fixtures::TempDir dir;
    ScriptedDialogs dialogs;
    TMainEnvironment env;
    env.exeDir = QString::fromStdString(dir.dir());
    env.arguments = {QString::fromStdString(dir.path("korvane"))};
    env.dialogs = &dialogs;
    auto window = std::make_unique<TMain>(env);
    window->show();
    QApplication::processEvents();

    std::printf("%5s %10s %10s %10s %10s %8s\n", "form", "title_MB", "base_MB", "peak_MB", "extra_MB",
                "x_file");
    for (const bool csv : {false, true})
        for (const int mb : sizes) {
            const QString list = QString::fromStdString(dir.path(csv ? "huge.csv" : "huge.m3u"));
            {
                QFile f(list);
                if (!f.open(QIODevice::WriteOnly))
                    return 1;
                if (csv) {
                    f.write("1,");
                    f.write(QByteArray(qsizetype{mb} * 1024 * 1024, 'T'));
                    f.write(",61,/music/a.mp3\r\n2,Short,62,/music/b.mp3\r\n");
                } else {
                    f.write("#EXTM3U\r\n#EXTINF:61,");
                    f.write(QByteArray(qsizetype{mb} * 1024 * 1024, 'T'));
                    f.write("\r\n/music/a.mp3\r\n#EXTINF:62,Short\r\n/music/b.mp3\r\n");
                }
            }
            const double fileMb = static_cast<double>(QFile(list).size()) / (1024.0 * 1024.0);
            window->Playlist->Clear();
            QApplication::processEvents();
            const double base = bench::StatusMegabytes("VmRSS");
            ResetPeak();
            const int32_t loaded = csv ? window->Playlist->LoadCSV(list) : window->Playlist->LoadM3U(list);
            if (!qEnvironmentVariableIsSet("NO_PAINT"))
                window->grab(); // paints every control, the list among them
            QApplication::processEvents();
            const double peak = bench::StatusMegabytes("VmHWM");
            std::printf("%5s %10d %10.1f %10.1f %10.1f %8.2f%s\n", csv ? "CSV" : "M3U", mb, base, peak,
                        peak - base, (peak - base) / fileMb,
                        loaded == 2 ? "" : "  (the list did not load whole)");
            QFile::remove(list);
        }
    window.reset();
    audio::testing::useVirtualOutput(false);
    return 0;
}
