// The main of the benchmarks that need the real window: widgets need a QApplication, here on the
// offscreen platform unless QT_QPA_PLATFORM names another; `release` frees the window before the
// application goes.
#pragma once

#include <QApplication>
#include <benchmark/benchmark.h>

namespace bench {

inline int RunOffscreen(int argc, char** argv, void (*release)()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    release();
    return 0;
}

} // namespace bench
