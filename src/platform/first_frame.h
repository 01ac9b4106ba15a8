// Work that nothing on the first picture needs, held until that picture is out. UI thread only.
#pragma once

#include <functional>

class QWidget;

// Runs `run` once, as soon as the first picture of `window` has gone to the display; or after
// `latestMs` when the window has not been seen by then (shown where nothing exposes it). Called right
// after the window is first shown: the display exposes it later, from the event loop.
void AfterFirstFrame(QWidget* window, std::function<void()> run, int latestMs = 1000);
