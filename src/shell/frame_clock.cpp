/*
 * Wake-up intervals and the count of ticks elapsed between wake-ups.
 */
#include "shell/frame_clock.h"

#include <algorithm>
#include <cmath>

int FrameClock::intervalMs(double refreshHz) {
    const double hz = refreshHz > 1.0 ? std::min(refreshHz, kMaxFramesPerSecond) : kMaxFramesPerSecond;
    return static_cast<int>(std::ceil(1000.0 / hz));
}

int FrameClock::due(int64_t nowUs, int limit) {
    if (nowUs < nextUs_)
        return 0;
    // With the next tick due at 0, a period of 10 ms and now at 35 ms, four ticks count and the
    // next is due at 40 ms.
    const int64_t n = (nowUs - nextUs_) / periodUs_ + 1;
    nextUs_ += n * periodUs_;
    return static_cast<int>(std::min<int64_t>(n, std::max(limit, 0)));
}
