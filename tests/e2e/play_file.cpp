// A small command-line player for the audio layer's end-to-end test: opens the default output
// device, plays the file given as argument and exits at its end.
#include "audio/bass.h"

#include <condition_variable>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.mp3|FILE.wav\n", argv[0]);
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
    BASS_ChannelPlay(stream, false);
    {
        std::unique_lock lock(g_mutex);
        g_ended.wait(lock, [] { return g_done; });
    }
    BASS_StreamFree(stream);
    BASS_Free(); // lets the device play out what it holds
    return 0;
}
