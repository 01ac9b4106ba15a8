// Real-time scheduling for the thread that feeds the sound device, where the system grants it.
#pragma once

namespace audio {

// Asks for SCHED_FIFO for the calling thread, and where the system refuses it, RealtimeKit on the
// system bus (which then bounds the process's real-time threads, RLIMIT_RTTIME). Where neither
// grants it the thread quietly keeps its normal priority. True when the thread runs real-time.
bool raiseToRealtime();

} // namespace audio
