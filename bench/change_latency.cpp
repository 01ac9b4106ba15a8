// Plays a tone through the audio layer on the default device and, a few times over, changes what is
// heard: volume down and up, balance, an equaliser band down and up, a seek into silence and back,
// pause and play. Prints each change with its wall-clock time and the step it should make in the
// level heard (fall, rise, right-falls, stops, starts); change_latency.sh finds that step in a
// capture of the device (level_watch) and prints how long it took to be heard.
// Usage: change_latency ROUNDS
#include "audio/bass.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sndfile.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kToneSeconds = 20.0; // then 10 s of silence

long long unixMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Runs `change`, then prints when it was made and what should be heard.
template <typename F> void change(const char* name, const char* expect, F&& f) {
    const long long at = unixMicros();
    if (!f())
        std::fprintf(stderr, "change_latency: %s failed\n", name);
    std::printf("change %s %s %lld.%06lld\n", name, expect, at / 1'000'000, at % 1'000'000);
    std::fflush(stdout);
    sleepMs(400);
}

bool writeTone(const std::string& path) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    const auto frames = static_cast<size_t>(kRate * (kToneSeconds + 10.0));
    std::vector<float> data(frames * 2, 0.0f);
    for (size_t i = 0; i < static_cast<size_t>(kRate * kToneSeconds); ++i)
        data[2 * i] = data[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / kRate));
    const bool ok =
        sf_writef_float(f, data.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
    sf_close(f);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    char dir[] = "/tmp/change_latency.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string path = std::string(dir) + "/tone.wav";
    if (!writeTone(path) || !BASS_Init(BASS_DEVICE_DEFAULT, kRate, 0, nullptr, nullptr)) {
        std::fprintf(stderr, "change_latency: no tone or no device\n");
        return 1;
    }
    BASS_SetConfig(BASS_CONFIG_BUFFER, 1000);
    const HSTREAM s = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    const HFX eq = BASS_ChannelSetFX(s, BASS_FX_PARAMEQ, 1);
    BASS_PARAMEQ_PARAMETERS flat{1000.0f, 12.0f, 0.0f}, cut{1000.0f, 12.0f, -15.0f};
    BASS_FXSetParameters(eq, &flat);
    BASS_OutputSetVolume(0xFFFFFFFF);
    BASS_ChannelPlay(s, false);
    sleepMs(1500);
    const auto bytes = [](double seconds) { return static_cast<QWORD>(seconds * kRate) * 4; };
    for (int r = 0; r < rounds; ++r) {
        change("volume-down", "fall", [] { return BASS_OutputSetVolume(0x20002000); });
        change("volume-up", "rise", [] { return BASS_OutputSetVolume(0xFFFFFFFF); });
        change("balance", "right-falls", [] { return BASS_OutputSetVolume(0x0000FFFF); });
        change("balance-back", "rise", [] { return BASS_OutputSetVolume(0xFFFFFFFF); });
        change("equaliser-down", "fall", [&] { return BASS_FXSetParameters(eq, &cut); });
        change("equaliser-up", "rise", [&] { return BASS_FXSetParameters(eq, &flat); });
        change("seek-to-silence", "stops",
               [&] { return BASS_ChannelSetPosition(s, bytes(kToneSeconds + 2.0), 0); });
        change("seek-to-tone", "starts", [&] { return BASS_ChannelSetPosition(s, bytes(2.0 + r), 0); });
        change("pause", "stops", [&] { return BASS_ChannelPause(s); });
        change("play", "starts", [&] { return BASS_ChannelPlay(s, false); });
    }
    BASS_Free();
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
