/*
 * Prints start-up marks on the monotonic clock to standard error, and holds back the frame mark
 * until the window's first frame has been shown.
 */
#include "platform/startup_times.h"

#include "platform/first_frame.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

bool Wanted() {
    // Read once, at the first mark: setting the variable later in the run changes nothing.
    static const bool wanted = std::getenv("KORVANE_STARTUP_TIMES") != nullptr;
    return wanted;
}

} // namespace

void StartupMark(const char* phase) {
    if (!Wanted())
        return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "korvane start-up: %s %lld\n", phase, static_cast<long long>(us));
}

void MarkFirstFrame(QWidget* window) {
    if (Wanted())
        AfterFirstFrame(window, [] { StartupMark("frame"); });
}
