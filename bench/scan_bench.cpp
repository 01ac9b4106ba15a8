// Whole-file decode scan, as the envelope display does it: a decode stream read by level calls of
// 20 ms each, against `mpg123 -t` decoding the same file in the same run.
// Usage: scan_bench [seconds=300]
#include "audio/bass.h"
#include "bench_support.h"
#include "support/fixtures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double ourScan(const std::string& path) {
    HSTREAM s = 0;
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        best = std::min(best, bench::SecondsOf([&] {
                            s = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_DECODE);
                            const QWORD bytes = BASS_ChannelGetLength(s, BASS_POS_BYTE);
                            const auto n =
                                static_cast<int64_t>(BASS_ChannelBytes2Seconds(s, bytes - 1) / 0.02);
                            uint64_t sum = 0;
                            for (int64_t k = 0; k < n; ++k)
                                sum += BASS_ChannelGetLevel(s);
                            BASS_StreamFree(s);
                            if (sum == 0)
                                std::fprintf(stderr, "scan read silence\n");
                        }));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    fixtures::TempDir dir;
    const std::string path = dir.path("scan.mp3");
    // A tone sweeping through the bands, so the decoder does real work.
    std::vector<float> pcm = fixtures::sine(440.0, {0.5, 0.3}, 44100, int64_t{44100} * seconds);
    for (size_t i = 0; i < pcm.size(); i += 7)
        pcm[i] += 0.05f * static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
    if (!fixtures::writeMp3(path, pcm, 44100, 2, 192)) {
        std::fprintf(stderr, "could not encode the test file\n");
        return 1;
    }
    if (!BASS_Init(BASS_DEVICE_NOSOUND, 44100, 0, nullptr, nullptr))
        return 1;
    const double ours = ourScan(path);
    BASS_Free();
    const double theirs = bench::Mpg123ScanSeconds(path);
    std::printf("decode scan of %d s 192 kbit/s MP3: ours %.3f s, mpg123 -t %.3f s", seconds, ours, theirs);
    if (theirs > 0)
        std::printf(", ratio %.2f (goal <= 1.20)", ours / theirs);
    std::printf("\n");
    return 0;
}
