// The program's view of the audio layer: flat calls on 32-bit handles (0 = none or failure),
// byte positions in decoded 16-bit PCM at the file's own rate and channel count.
// Every call comes from the UI thread, except that sync procedures run on the layer's notification
// thread. Nothing here is Qt.
#pragma once

#include <cstdint>

using HSTREAM = uint32_t;
using HCHANNEL = uint32_t;
using HSYNC = uint32_t;
using HFX = uint32_t;
using QWORD = uint64_t;

// The interface level the program checks lives in the high 16 bits.
inline constexpr uint32_t kBassInterfaceLevel = 0x0204;

// Stream and channel flags.
inline constexpr uint32_t BASS_SAMPLE_LOOP = 4;
inline constexpr uint32_t BASS_STREAM_DECODE = 0x200000;
inline constexpr uint32_t BASS_INFO_BASE_FLAGS = 16; // always set in BASS_CHANNELINFO::flags

// BASS_ChannelIsActive results.
inline constexpr uint32_t BASS_ACTIVE_STOPPED = 0;
inline constexpr uint32_t BASS_ACTIVE_PLAYING = 1;
inline constexpr uint32_t BASS_ACTIVE_STALLED = 2;
inline constexpr uint32_t BASS_ACTIVE_PAUSED = 3;

inline constexpr uint32_t BASS_CONFIG_BUFFER = 0; // read-ahead in milliseconds
inline constexpr uint32_t BASS_POS_BYTE = 0;
inline constexpr uint32_t BASS_SYNC_END = 2; // as the device plays the end (or a wrap)
// Ours: the stream's last frame has been read ahead, so its end is about a read-ahead away. Comes
// once or more before each end; a queued next stream is best set then.
inline constexpr uint32_t BASS_SYNC_NEAREND = 0x10000;
// Ours: the output device went away (data BASS_DEVICE_LOST: the channel was playing and is paused now,
// at the frame last heard) or a device is open again (data BASS_DEVICE_BACK; to every channel with
// this sync). While no device is open, BASS_ChannelPlay fails and tries to open one at once; the
// layer keeps trying by itself meanwhile, as long as it runs.
inline constexpr uint32_t BASS_SYNC_DEVICE = 0x20000;
inline constexpr uint32_t BASS_DEVICE_BACK = 0;
inline constexpr uint32_t BASS_DEVICE_LOST = 1;
inline constexpr uint32_t BASS_DATA_FFT1024 = 0x80000002;
inline constexpr int BASS_FX_PARAMEQ = 7;
inline constexpr int BASS_FX_REVERB = 8;

// Devices for BASS_Init: -1 the default output, 0 "no sound" (a real-time clock without a device).
inline constexpr int BASS_DEVICE_DEFAULT = -1;
inline constexpr int BASS_DEVICE_NOSOUND = 0;

struct BASS_CHANNELINFO {
    uint32_t freq;    // the file's own sample rate
    uint32_t chans;   // the file's own channel count
    uint32_t flags;   // 16, + BASS_SAMPLE_LOOP while looping, + BASS_STREAM_DECODE for decode streams
    uint32_t origres; // bits per sample of the source, 0 when not known
};

// Record for BASS_FXSetParameters on a reverb (type 8); all 32-bit floats.
struct BASS_REVERB_PARAMETERS {
    float inGainDb;
    float reverbMixDb;
    float reverbTimeMs;
    float highFreqRtRatio;
};

// Record for BASS_FXSetParameters on a parametric equaliser band (type 7).
struct BASS_PARAMEQ_PARAMETERS {
    float centerHz;
    float bandwidthSemitones;
    float gainDb;
};

using SYNCPROC = void(HSYNC handle, HCHANNEL channel, uint32_t data, void* user);

uint32_t BASS_GetVersion();
bool BASS_Init(int device, uint32_t freq, uint32_t flags, void* window, const void* clsid);
// Why the last BASS_Init failed, in the system's words (empty when it did not, or when there are
// none); valid until the next BASS_Init.
const char* BASS_InitFailure();
// Starts opening the default device on a thread of its own, so that a later BASS_Init of the default
// device finds that done; it is closed again at exit when BASS_Init never comes. Same thread as
// BASS_Init.
void BASS_PrepareDefaultDevice();
bool BASS_SetConfig(uint32_t option, uint32_t value);
// While the output device is away, why, in the system's words; empty while a device is open. Valid
// until the next call.
const char* BASS_DeviceFailure();
bool BASS_Free();

HSTREAM BASS_StreamCreateFile(bool mem, const char* file, QWORD offset, QWORD length, uint32_t flags);
bool BASS_StreamFree(HSTREAM handle);

HSYNC BASS_ChannelSetSync(HCHANNEL handle, uint32_t type, QWORD param, SYNCPROC* proc, void* user);
// Ours, for gapless changes: `next`, a playback stream that has not played, starts with the frame after
// the last one of `handle` when `handle` ends without looping, in the same device buffer. Until it
// starts it belongs to `handle`: freeing `handle` frees it. `next` 0 takes it back, left unplayed.
bool BASS_ChannelSetNext(HCHANNEL handle, HSTREAM next);
bool BASS_ChannelRemoveSync(HCHANNEL handle, HSYNC sync);

uint32_t BASS_ChannelFlags(HCHANNEL handle, uint32_t flags, uint32_t mask); // returns the new flags, or -1
bool BASS_ChannelGetInfo(HCHANNEL handle, BASS_CHANNELINFO* info);

bool BASS_ChannelPlay(HCHANNEL handle, bool restart);
// Pauses what is heard of the stream: itself, or, once it has ended but its end is still on its way
// out of the device, the stream queued after it (BASS_ChannelSetNext) if that plays already.
bool BASS_ChannelPause(HCHANNEL handle);
bool BASS_ChannelStop(HCHANNEL handle);
uint32_t BASS_ChannelIsActive(HCHANNEL handle);

// The length in bytes; -1 on failure. Exact at open for WAV. An MP3 opens at once with an estimate
// (from an encoder tag that agrees with the file, which is then right, else from the file size) and
// has its frames counted on a thread of the layer's own, in about 1.5 s per hour of audio; from then
// on this is the exact length. A stream plays until the decoder has nothing more, whatever any
// length said: where reading ends elsewhere, the length becomes what was read, and the end sync
// comes at that real end. A decode stream's length meanwhile stays 40 ms ahead of what was read, so
// reading by it goes on to the real end. Callers that keep the length (countdown, progress, envelope
// steps) read it again while they use it.
// Whatever a file's header or tag says, the length is never more than its bytes can hold (a WAV's
// data as it is; an MP3's frames all at the lowest bit rate), so a caller may size arrays by it.
QWORD BASS_ChannelGetLength(HCHANNEL handle, uint32_t mode);
QWORD BASS_ChannelGetPosition(HCHANNEL handle, uint32_t mode); // -1 on failure
bool BASS_ChannelSetPosition(HCHANNEL handle, QWORD pos, uint32_t mode);
double BASS_ChannelBytes2Seconds(HCHANNEL handle, QWORD pos); // negative on failure

uint32_t BASS_ChannelGetLevel(HCHANNEL handle);                               // -1 on failure
uint32_t BASS_ChannelGetData(HCHANNEL handle, void* buffer, uint32_t length); // -1 on failure

HFX BASS_ChannelSetFX(HCHANNEL handle, int type, int priority);
bool BASS_FXSetParameters(HFX handle, const void* params);
bool BASS_ChannelRemoveFX(HCHANNEL handle, HFX fx);

// The output device's own volume: 16-bit linear gains, left in the low word, right in the high word
// (0 = silence, 0xFFFF = unity). The device always supports it; BASS_OUTPUT_VOLUME is the support bit.
inline constexpr uint32_t BASS_OUTPUT_VOLUME = 4;
uint32_t BASS_OutputGetSupport(); // 0 before BASS_Init
bool BASS_OutputSetVolume(uint32_t levels);
uint32_t BASS_OutputGetVolume();
