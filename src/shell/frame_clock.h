// Turns the window's wake-ups into the ticks that fell due since the last one: the 10 ms display tick
// keeps its meaning (the unit of the meters' averages and the analyser's history) however seldom the
// window wakes, once per screen refresh while seen, less often while nobody looks; the 50 ms and 1 s
// ticks ride on the same wake-ups. UI thread only.
#pragma once

#include <cstdint>

class FrameClock {
public:
    static constexpr int64_t kTickUs = 10000;
    static constexpr double kMaxFramesPerSecond = 60.0;

    // The wake-up interval for a screen that refreshes `refreshHz` times a second (unknown: 60),
    // rounded up so the window never wakes more often than the screen, nor above 60 times a second.
    static int intervalMs(double refreshHz);

    explicit FrameClock(int64_t periodUs = kTickUs) : periodUs_(periodUs) {}

    // The first tick falls due at `nowUs`.
    void reset(int64_t nowUs) { nextUs_ = nowUs; }
    int64_t nextUs() const { return nextUs_; }
    // The ticks that fell due by `nowUs`, at most `limit`. Ticks past the limit are dropped rather than
    // owed, so a stalled window or a slow idle wake does not replay them in a burst.
    int due(int64_t nowUs, int limit);

private:
    int64_t periodUs_;
    int64_t nextUs_ = 0; // when the next tick falls due
};
