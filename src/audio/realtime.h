// Real-time scheduling for the thread that feeds the sound device, where the system grants it.
#pragma once

namespace audio {

// Asks for SCHED_FIFO for the calling thread; where that is refused the thread keeps its normal
// priority. True when the thread runs real-time.
bool raiseToRealtime();

} // namespace audio
