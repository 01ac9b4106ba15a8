// A small command-line player for the audio layer's end-to-end test: opens the default output
// device, plays the file given as argument and exits at its end. With --rerender-every MS it sets an
// equaliser band at 0 dB again every MS ms, so the device gives back what it holds and has it rendered
// again each time with the same result, and says at its end how many frames that was. With --effects
// it plays through the player's effects as its faders' middle positions set them: the reverb at
// -12 dB and the nine bands at 0 dB.
#include "audio/bass.h"
#include "audio/test_hooks.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;
std::condition_variable g_ended;
bool g_done = false;

void onEnd(HSYNC, HCHANNEL, uint32_t, void*) {
    std::lock_guard lock(g_mutex);
    g_done = true;
    g_ended.notify_all();
}

// The player's chain: the reverb first, then the bands from the lowest.
void addEffects(HSTREAM stream) {
    const BASS_REVERB_PARAMETERS reverb{0.0f, -12.0f, 600.0f, 0.1f};
    BASS_FXSetParameters(BASS_ChannelSetFX(stream, BASS_FX_REVERB, 1), &reverb);
    for (const float hz : {86.0f, 162.0f, 309.0f, 586.0f, 1114.0f, 2117.0f, 4022.0f, 7643.0f, 14521.0f}) {
        const BASS_PARAMEQ_PARAMETERS band{hz, 18.0f, 0.0f};
        BASS_FXSetParameters(BASS_ChannelSetFX(stream, BASS_FX_PARAMEQ, 1), &band);
    }
}

} // namespace

int main(int argc, char** argv) {
    int everyMs = 0;
    bool effects = false;
    if (argc == 4 && std::strcmp(argv[1], "--rerender-every") == 0) {
        everyMs = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    } else if (argc == 3 && std::strcmp(argv[1], "--effects") == 0) {
        effects = true;
        ++argv;
        --argc;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--rerender-every MS | --effects] FILE.mp3|FILE.wav\n", argv[0]);
        return 2;
    }
    if ((BASS_GetVersion() >> 16) != kBassInterfaceLevel ||
        !BASS_Init(BASS_DEVICE_DEFAULT, 44100, 0, nullptr, nullptr)) {
        std::fprintf(stderr, "Could not open the default sound device.\n");
        return 1;
    }
    BASS_SetConfig(BASS_CONFIG_BUFFER, 1000);
    const HSTREAM stream = BASS_StreamCreateFile(false, argv[1], 0, 0, 0);
    if (stream == 0) {
        std::fprintf(stderr, "Cannot play %s\n", argv[1]);
        BASS_Free();
        return 1;
    }
    BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, onEnd, nullptr);
    const HFX eq = everyMs > 0 ? BASS_ChannelSetFX(stream, BASS_FX_PARAMEQ, 1) : 0;
    const BASS_PARAMEQ_PARAMETERS flat{1000.0f, 12.0f, 0.0f};
    BASS_FXSetParameters(eq, &flat);
    if (effects)
        addEffects(stream);
    BASS_ChannelPlay(stream, false);
    {
        std::unique_lock lock(g_mutex);
        while (!g_done) {
            if (everyMs > 0) {
                g_ended.wait_for(lock, std::chrono::milliseconds(everyMs));
                BASS_FXSetParameters(eq, &flat);
            } else {
                g_ended.wait(lock);
            }
        }
    }
    if (everyMs > 0)
        std::fprintf(stderr, "rendered again %llu frames\n",
                     static_cast<unsigned long long>(audio::testing::framesRenderedAgain()));
    BASS_StreamFree(stream);
    BASS_Free(); // lets the device play out what it holds
    return 0;
}
