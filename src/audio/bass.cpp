// The flat interface over the engine. One engine exists between BASS_Init and BASS_Free.
#include "audio/bass.h"

#include "audio/engine.h"
#include "audio/test_hooks.h"

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exposes a flat BASS-style interface over one audio::Engine held in file-level globals, which
// lives from a successful BASS_Init until BASS_Free. Channel calls look up the stream by handle
// through streamOf. With no engine or an unknown handle they return 0, false, all-ones values or
// BASS_ACTIVE_STOPPED. Seeks on a playing stream, effect changes and volume changes ask the engine
// to rerender, and play or seek wake the read-ahead. Settings made before Init (read-ahead,
// virtual output, its latency, a forced failure) sit in globals and are applied by the next Init,
// and the audio::testing functions drive the virtual output and read engine counters.
constexpr uint32_t kBuildNumber = 1;
// Failure values for 32-bit and 64-bit results, with all bits set.
constexpr uint32_t kError32 = 0xFFFFFFFF;
constexpr QWORD kError64 = ~QWORD{0};

std::unique_ptr<audio::Engine> g_engine;
// Does not own the output; the engine does. It is set only when the virtual output was chosen, and
// BASS_Free clears it.
audio::VirtualOutput* g_virtual = nullptr;
bool g_useVirtual = false;
uint32_t g_versionOverride = 0;
bool g_failInit = false;
std::string g_initFailure;
// Kept here so an engine made by a later Init gets the same read-ahead.
int g_readAheadMs = 500;
double g_latencyMs = 0.0; // the virtual output's reported latency

std::shared_ptr<audio::Stream> streamOf(uint32_t handle) {
    // Null when there is no engine. A non-null stream is what lets later calls use g_engine
    // without checking it.
    return g_engine ? g_engine->find(handle) : nullptr;
}

} // namespace

uint32_t BASS_GetVersion() {
    // Puts the interface level in the high 16 bits and the build number in the low bits. A nonzero
    // test override replaces both.
    return g_versionOverride != 0 ? g_versionOverride : (kBassInterfaceLevel << 16) | kBuildNumber;
}

bool BASS_Init(int device, uint32_t freq, uint32_t, void*, const void*) {
    g_initFailure.clear();
    // With failInit set, the text is set before the engine check. A second Init while an engine
    // exists fails with an empty text.
    if (g_failInit)
        g_initFailure = "Device unavailable";
    if (g_engine || g_failInit)
        return false;
    // A freq outside 8000..192000, 0 included, falls back to 44100.
    const int rate = freq >= 8000 && freq <= 192000 ? static_cast<int>(freq) : 44100;
    std::unique_ptr<audio::Output> output;
    std::vector<audio::OutputFactory> reopen; // when the device is lost: ALSA's default, else PortAudio
    audio::VirtualOutput* virt = nullptr;
    if (device == BASS_DEVICE_DEFAULT && g_useVirtual) {
        auto v = std::make_unique<audio::VirtualOutput>();
        virt = v.get();
        output = std::move(v);
    } else if (device == BASS_DEVICE_DEFAULT) {
        output = audio::makeAlsaOutput();
        reopen = {audio::makeAlsaOutput, audio::makePortAudioOutput};
    } else if (device == BASS_DEVICE_NOSOUND) {
        output = audio::makeNullOutput();
    } else {
        return false;
    }
    auto engine = std::make_unique<audio::Engine>(std::move(output), rate, reopen);
    engine->setReadAheadMs(g_readAheadMs);
    // Only a real default device gets the PortAudio retry. The replacement keeps the same reopen
    // list and read-ahead, and is started below.
    if (!engine->start() && device == BASS_DEVICE_DEFAULT && !virt) {
        // PortAudio knows other hosts, and finds another device where ALSA's default has none.
        engine = std::make_unique<audio::Engine>(audio::makePortAudioOutput(), rate, reopen);
        engine->setReadAheadMs(g_readAheadMs);
    }
    // An engine that already started is kept. Otherwise one more start is tried, and on failure
    // its text becomes what BASS_InitFailure returns.
    if (!engine->started() && !engine->start()) {
        g_initFailure = engine->failure();
        return false;
    }
    g_engine = std::move(engine);
    g_virtual = virt;
    // Latency is given to the output in frames at the engine rate; for example, 20 ms at 48000 Hz
    // is 960 frames.
    if (virt)
        virt->setLatencyFrames(std::llround(g_latencyMs * rate / 1000.0));
    return true;
}

const char* BASS_InitFailure() {
    // The pointer stays valid until the next BASS_Init changes the string.
    return g_initFailure.c_str();
}

void BASS_PrepareDefaultDevice() {
    if (!g_useVirtual)
        audio::prepareAlsa();
}

bool BASS_SetConfig(uint32_t option, uint32_t value) {
    if (option != BASS_CONFIG_BUFFER)
        return false;
    // Capped at 5000 ms, applied to a running engine now and kept for any later Init.
    g_readAheadMs = static_cast<int>(std::min<uint32_t>(value, 5000));
    if (g_engine)
        g_engine->setReadAheadMs(g_readAheadMs);
    return true;
}

const char* BASS_DeviceFailure() {
    // Static so the returned pointer outlives the call; each call overwrites it.
    static std::string failure;
    failure = g_engine ? g_engine->deviceFailure() : std::string();
    return failure.c_str();
}

bool BASS_Free() {
    if (!g_engine)
        return false;
    // A thread stuck in a device that stopped taking sound may still use the engine: the end of the
    // process takes it, so that the program can end now.
    if (!g_engine->shutdown())
        (void)g_engine.release();
    // After release this reset does nothing. Either way both globals end cleared, so Init can run
    // again.
    g_engine.reset();
    g_virtual = nullptr;
    return true;
}

HSTREAM BASS_StreamCreateFile(bool mem, const char* file, QWORD offset, QWORD length, uint32_t flags) {
    // Only a file path read from start to end is accepted; 0 is the refusal handle.
    if (!g_engine || mem || !file || offset != 0 || length != 0)
        return 0;
    // A stream that cannot be had (no memory, no thread) is refused: nothing may end the program.
    try {
        return g_engine->createStream(file, (flags & BASS_STREAM_DECODE) != 0,
                                      (flags & BASS_SAMPLE_LOOP) != 0);
    } catch (const std::exception&) {
        return 0;
    }
}

bool BASS_StreamFree(HSTREAM handle) {
    return g_engine && g_engine->freeStream(handle);
}

// Sync types and device events pass straight to the engine, so both sets of constants must agree.
static_assert(BASS_SYNC_END == audio::kSyncEnd && BASS_SYNC_NEAREND == audio::kSyncNearEnd &&
              BASS_SYNC_DEVICE == audio::kSyncDevice && BASS_DEVICE_LOST == audio::kDeviceLost &&
              BASS_DEVICE_BACK == audio::kDeviceBack);

HSYNC BASS_ChannelSetSync(HCHANNEL handle, uint32_t type, QWORD, SYNCPROC* proc, void* user) {
    if (!g_engine || (type != BASS_SYNC_END && type != BASS_SYNC_NEAREND && type != BASS_SYNC_DEVICE))
        return 0;
    auto s = streamOf(handle);
    // A sync on an unknown or decode-only stream returns 0 without reaching the engine.
    if (!s || s->decodeOnly())
        return 0;
    return g_engine->setSync(handle, type, proc, user);
}

bool BASS_ChannelSetNext(HCHANNEL handle, HSTREAM next) {
    return g_engine && g_engine->setNext(handle, next);
}

bool BASS_ChannelRemoveSync(HCHANNEL handle, HSYNC sync) {
    return g_engine && g_engine->removeSync(handle, sync);
}

static uint32_t infoFlags(const audio::Stream& s) {
    // Rebuilt from the stream's current loop and decode state on every call.
    return BASS_INFO_BASE_FLAGS | (s.looping() ? BASS_SAMPLE_LOOP : 0) |
           (s.decodeOnly() ? BASS_STREAM_DECODE : 0);
}

uint32_t BASS_ChannelFlags(HCHANNEL handle, uint32_t flags, uint32_t mask) {
    auto s = streamOf(handle);
    if (!s)
        return kError32;
    // Only the loop bit can change and other mask bits are ignored. The flags as they then stand
    // are returned.
    if (mask & BASS_SAMPLE_LOOP)
        s->setLooping((flags & BASS_SAMPLE_LOOP) != 0);
    return infoFlags(*s);
}

bool BASS_ChannelGetInfo(HCHANNEL handle, BASS_CHANNELINFO* info) {
    auto s = streamOf(handle);
    if (!s || !info)
        return false;
    info->freq = static_cast<uint32_t>(s->format().rate);
    info->chans = static_cast<uint32_t>(s->format().channels);
    info->flags = infoFlags(*s);
    info->origres = 0;
    return true;
}

bool BASS_ChannelPlay(HCHANNEL handle, bool restart) {
    auto s = streamOf(handle);
    if (!s || !s->play(restart))
        return false;
    // A device that rested while nothing played starts again; if it cannot, nothing would be heard.
    // Without a device at all, the stream waits paused where it is, for a Play once one is back.
    if (!g_engine->wakeOutput()) {
        if (g_engine->deviceLost())
            s->pause();
        else
            s->stop();
        return false;
    }
    // The play is recorded only after the device is awake, and then the read-ahead is woken.
    g_engine->played(handle);
    g_engine->wakeReadAhead();
    return true;
}

bool BASS_ChannelPause(HCHANNEL handle) {
    auto s = streamOf(handle);
    if (!s)
        return false;
    // pause() fails on a stream that is not playing. The checks below still count a paused
    // successor, or an end still sounding, as success.
    bool paused = s->pause();
    if (!paused) {
        // Ended: the stream queued after it may be playing already, and its own end may still be on
        // its way out of the device (the device drops it; the end sync comes now).
        if (auto next = g_engine->nextOf(handle); next && next->state() == audio::Stream::State::Playing)
            paused = next->pause();
        paused = paused || s->audible();
    }
    if (!paused)
        return false;
    // The device is told to rest only after something was paused or is still audible.
    g_engine->restNow();
    return true;
}

bool BASS_ChannelStop(HCHANNEL handle) {
    auto s = streamOf(handle);
    if (!s)
        return false;
    // Read before stop(), which changes the state. Stopping a paused or stopped stream does not
    // rest the device.
    const bool wasPlaying = s->state() == audio::Stream::State::Playing;
    if (!s->stop())
        return false;
    if (wasPlaying)
        g_engine->restNow();
    return true;
}

uint32_t BASS_ChannelIsActive(HCHANNEL handle) {
    auto s = streamOf(handle);
    if (!s)
        return BASS_ACTIVE_STOPPED;
    // Checked before the state, so a stream whose last frames are still in the device reads as
    // playing.
    if (s->audible() && s->state() != audio::Stream::State::Playing)
        return BASS_ACTIVE_PLAYING; // its end is still on its way out of the device
    switch (s->state()) {
    case audio::Stream::State::Playing:
        return s->stalled() ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
    case audio::Stream::State::Paused:
        return BASS_ACTIVE_PAUSED;
    default:
        return BASS_ACTIVE_STOPPED;
    }
}

QWORD BASS_ChannelGetLength(HCHANNEL handle, uint32_t mode) {
    auto s = streamOf(handle);
    if (!s || mode != BASS_POS_BYTE)
        return kError64;
    // Bytes come from frames; for example, 1000 frames at 4 bytes per frame give 4000.
    return static_cast<QWORD>(s->length()) * static_cast<QWORD>(s->bytesPerFrame());
}

QWORD BASS_ChannelGetPosition(HCHANNEL handle, uint32_t mode) {
    auto s = streamOf(handle);
    if (!s || mode != BASS_POS_BYTE)
        return kError64;
    // The heard position is taken at the engine's leaving frame, not at how far decoding has gone.
    return static_cast<QWORD>(s->heardPosition(g_engine->leavingFrame())) *
           static_cast<QWORD>(s->bytesPerFrame());
}

bool BASS_ChannelSetPosition(HCHANNEL handle, QWORD pos, uint32_t mode) {
    auto s = streamOf(handle);
    if (!s || mode != BASS_POS_BYTE)
        return false;
    // Rounds down to a whole frame, so 4003 at 4 bytes per frame seeks to frame 1000. A frame at
    // or past the length fails.
    const QWORD frame = pos / static_cast<QWORD>(s->bytesPerFrame());
    if (frame >= static_cast<QWORD>(s->length()))
        return false;
    if (!s->seek(static_cast<int64_t>(frame)))
        return false;
    g_engine->wakeReadAhead();
    // Only a playing stream asks the engine to rerender.
    if (s->state() == audio::Stream::State::Playing)
        g_engine->rerender();
    return true;
}

double BASS_ChannelBytes2Seconds(HCHANNEL handle, QWORD pos) {
    auto s = streamOf(handle);
    if (!s)
        return -1.0;
    // For example, 4 bytes per frame at 44100 Hz is 176400 bytes per second, so 352800 bytes read
    // 2.0 s. An unknown handle reads -1.
    const double bytesPerSecond = static_cast<double>(s->bytesPerFrame()) * s->format().rate;
    return static_cast<double>(pos) / bytesPerSecond;
}

uint32_t BASS_ChannelGetLevel(HCHANNEL handle) {
    auto s = streamOf(handle);
    // Like the position, the level is taken at the engine's leaving frame.
    return s ? s->level(g_engine->leavingFrame()) : kError32;
}

uint32_t BASS_ChannelGetData(HCHANNEL handle, void* buffer, uint32_t length) {
    // Only the 1024-point FFT request is served. buffer receives 512 floats, and the call returns
    // their size in bytes, 2048.
    if (!g_engine || !buffer || length != BASS_DATA_FFT1024)
        return kError32;
    if (!g_engine->spectrum(handle, static_cast<float*>(buffer)))
        return kError32;
    return 512 * sizeof(float);
}

HFX BASS_ChannelSetFX(HCHANNEL handle, int type, int priority) {
    return g_engine ? g_engine->setEffect(handle, type, priority) : 0;
}

bool BASS_FXSetParameters(HFX handle, const void* params) {
    if (!g_engine || !g_engine->setEffectParameters(handle, params))
        return false;
    // After a successful change the engine is asked to rerender.
    g_engine->rerender();
    return true;
}

bool BASS_ChannelRemoveFX(HCHANNEL handle, HFX fx) {
    if (!g_engine || !g_engine->removeEffect(handle, fx))
        return false;
    g_engine->rerender();
    return true;
}

uint32_t BASS_OutputGetSupport() {
    return g_engine ? BASS_OUTPUT_VOLUME : 0;
}

bool BASS_OutputSetVolume(uint32_t levels) {
    if (!g_engine)
        return false;
    const uint32_t before = g_engine->mixer().volume();
    // Left is the low 16 bits and right the high 16. Rerender runs only when the stored volume
    // actually changed.
    g_engine->mixer().setVolume(levels & 0xFFFF, levels >> 16);
    if (g_engine->mixer().volume() != before)
        g_engine->rerender();
    return true;
}

uint32_t BASS_OutputGetVolume() {
    return g_engine ? g_engine->mixer().volume() : 0;
}

namespace audio::testing {

void useVirtualOutput(bool on) {
    // Read by the next BASS_Init on the default device.
    g_useVirtual = on;
}

void advanceFrames(int64_t frames) {
    if (g_engine && g_virtual)
        g_virtual->advance(frames, *g_engine);
}

void advanceMs(double ms) {
    // Converts milliseconds to frames at the output rate; for example, 10 ms at 48000 Hz is 480
    // frames.
    if (g_engine && g_virtual)
        advanceFrames(std::llround(ms * g_virtual->rate() / 1000.0));
}

void runDry(double ms) {
    if (g_engine && g_virtual)
        g_virtual->runDry(std::llround(ms * g_virtual->rate() / 1000.0), *g_engine);
}

std::vector<int16_t>& captured() {
    // Without a virtual output, a static empty vector is returned.
    static std::vector<int16_t> none;
    return g_virtual ? g_virtual->captured() : none;
}

uint64_t renderPasses() {
    return g_engine ? g_engine->mixer().passes() : 0;
}

uint64_t framesRenderedAgain() {
    return g_engine ? g_engine->output().framesRenderedAgain() : 0;
}

int outputEffects() {
    return g_engine ? g_engine->mixer().chain().units() : 0;
}

bool outputResting() {
    return g_engine && g_engine->resting();
}

void setOutputLatencyMs(double ms) {
    // Kept for the next Init, and applied now to a current virtual output.
    g_latencyMs = ms;
    if (g_virtual)
        g_virtual->setLatencyFrames(std::llround(ms * g_virtual->rate() / 1000.0));
}

void loseDeviceAfter(double ms, double backAfterMs, const std::string& reason) {
    if (g_virtual)
        g_virtual->loseAfter(std::llround(ms * g_virtual->rate() / 1000.0), backAfterMs, reason);
}

void suspendDeviceAfter(double ms, int failedResumes) {
    if (g_virtual)
        g_virtual->suspendAfter(std::llround(ms * g_virtual->rate() / 1000.0), failedResumes);
}

void overrideVersion(uint32_t version) {
    g_versionOverride = version;
}

void failInit(bool fail) {
    g_failInit = fail;
}

void waitForExactLength(uint32_t handle) {
    if (auto s = streamOf(handle))
        s->waitForExactLength();
}

void waitForSyncs() {
    // Blocks in the mixer's notifier until waitIdle returns.
    if (g_engine)
        g_engine->mixer().notifier().waitIdle();
}

} // namespace audio::testing
