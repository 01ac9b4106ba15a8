// Start-up timestamps for the start-up benchmark (bench/startup.sh). With KORVANE_STARTUP_TIMES set
// in the environment, each mark writes "korvane start-up: PHASE MICROSECONDS" to standard error, the
// time on the monotonic clock, which the benchmark compares with the time it started the program.
// Without it a mark costs one test of a flag. UI thread only.
#pragma once

class QWidget;

// Notes that the start-up phase `phase` (one word) has ended now.
void StartupMark(const char* phase);

// Marks "frame" once the first picture of `window` has been handed to the display. Called right
// after the window is first shown: the display exposes it later, from the event loop.
void MarkFirstFrame(QWidget* window);
