// Test seam: the virtual output with a manual clock stands in for the default device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace audio::testing {

// While on, BASS_Init with the default device opens the virtual output instead of PortAudio.
void useVirtualOutput(bool on);

// Renders `ms` milliseconds (or `frames` frames) on the calling thread. No-op unless initialised
// on the virtual output.
void advanceMs(double ms);
void advanceFrames(int64_t frames);

// An under-run of the virtual output: its next call comes `ms` late, after the device played all it
// held; the device plays silence meanwhile and drops what that late call renders (see
// VirtualOutput::runDry).
void runDry(double ms);

// 16-bit stereo frames rendered so far; the test may clear it.
std::vector<int16_t>& captured();

// How many times the device has called the mixer so far; whether the device rests.
uint64_t renderPasses();
bool outputResting();
// Frames the device, on any output, gave back and was handed again rendered anew.
uint64_t framesRenderedAgain();

// Effects running on the output now, kept ones ringing on included.
int outputEffects();

// Faults of the virtual output. The device goes once `ms` more of sound has been rendered, for
// `reason`, and can be opened again `backAfterMs` of its clock later (negative: never); what it held
// is never heard. Or it is suspended once `ms` more has been rendered, and its first `failedResumes`
// resumes fail (a few in a row: it counts as lost, for "Input/output error").
void loseDeviceAfter(double ms, double backAfterMs, const std::string& reason);
void suspendDeviceAfter(double ms, int failedResumes);

// The latency the virtual output reports, from now and for later BASS_Init calls.
void setOutputLatencyMs(double ms);

// Returns once every end sync posted so far has run.
void waitForSyncs();

// While held, the frame counts of MP3s wait before they start, so their estimated length can be
// seen; releasing lets them run.
void holdLengthCounts(bool hold);
// Returns once the stream's length is exact.
void waitForExactLength(uint32_t handle);

// While set, the thread that counts an MP3's frames fails to start, as when the process can have no
// more threads: the count runs on the thread that opens the stream.
void failThreadStarts(bool fail);
// The next MP3 read, on its own thread, runs `step` before it reads (where a count that finishes
// must not end the stream early).
void betweenLengthLoadsOnce(std::function<void()> step);

// Start-up failures: BASS_GetVersion reports `version` instead of its own (0 = its own), and
// BASS_Init fails while `fail` is set, for the reason "Device unavailable".
void overrideVersion(uint32_t version);
void failInit(bool fail);

} // namespace audio::testing
