// Whole-file decode scan, as the envelope display does it: a decode stream read by level calls of
// 20 ms each, against `mpg123 -t` decoding the same file in the same run. Then the time
// BASS_StreamCreateFile takes to open a 60-minute MP3 (goal: at most 50 ms on the calling thread),
// with and without an encoder tag, and how long after that the exact length is known.
// Usage: scan_bench [seconds=300]
#include "audio/bass.h"
#include "audio/test_hooks.h"
#include "bench_support.h"
#include "support/fixtures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

std::vector<char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put32(std::vector<char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// A 60-minute 192 kbit/s stereo MP3 without a tag ("untagged") and the same frames behind a LAME
// Info frame that counts them ("tagged"): one minute encoded once and its frames repeated, as
// encoding an hour would take minutes.
bool makeHour(const fixtures::TempDir& dir, std::string* tagged, std::string* untagged) {
    std::vector<float> pcm = fixtures::sine(440.0, {0.5, 0.3}, 44100, int64_t{44100} * 60);
    for (size_t i = 0; i < pcm.size(); i += 7)
        pcm[i] += 0.05f * static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
    const std::string plainMinute = dir.path("minute.mp3");
    const std::string taggedMinute = dir.path("minute-tagged.mp3");
    if (!fixtures::writeMp3(plainMinute, pcm, 44100, 2, 192, nullptr, false) ||
        !fixtures::writeMp3(taggedMinute, pcm, 44100, 2, 192))
        return false;
    const auto minute = readBytes(plainMinute);
    const auto withTag = readBytes(taggedMinute);
    // The tagged minute is one Info frame longer than the plain one, the frames being the same size.
    const size_t tagBytes = withTag.size() - minute.size();
    // Info frame of MPEG-1 stereo: header, 32 bytes of side info, "Info", flags, frames, bytes.
    if (tagBytes < 64 || tagBytes > 2000 || std::memcmp(withTag.data() + 36, "Info", 4) != 0)
        return false;
    std::vector<char> hour;
    for (int i = 0; i < 60; ++i)
        hour.insert(hour.end(), minute.begin(), minute.end());
    *untagged = dir.path("hour.mp3");
    std::ofstream(*untagged, std::ios::binary).write(hour.data(), static_cast<std::streamsize>(hour.size()));

    std::vector<char> tag(withTag.begin(), withTag.begin() + static_cast<long>(tagBytes));
    const auto framesPerMinute =
        static_cast<uint32_t>((static_cast<uint32_t>(static_cast<unsigned char>(tag[44])) << 24 |
                               static_cast<uint32_t>(static_cast<unsigned char>(tag[45])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(tag[46])) << 8 |
                               static_cast<unsigned char>(tag[47])));
    put32(tag, 44, framesPerMinute * 60);
    put32(tag, 48, static_cast<uint32_t>(tagBytes + hour.size()));
    *tagged = dir.path("hour-tagged.mp3");
    std::ofstream out(*tagged, std::ios::binary);
    out.write(tag.data(), static_cast<std::streamsize>(tag.size()));
    out.write(hour.data(), static_cast<std::streamsize>(hour.size()));
    return static_cast<bool>(out.flush());
}

// Best of three: the open on the calling thread, and the time from the open until the exact length.
void openTimes(const std::string& path, uint32_t flags, double* open, double* exact) {
    *open = *exact = 1e9;
    for (int run = 0; run < 3; ++run) {
        HSTREAM s = 0;
        const double t =
            bench::SecondsOf([&] { s = BASS_StreamCreateFile(false, path.c_str(), 0, 0, flags); });
        const double e = bench::SecondsOf([&] { audio::testing::waitForExactLength(s); });
        if (s == 0)
            std::fprintf(stderr, "could not open %s\n", path.c_str());
        BASS_StreamFree(s);
        *open = std::min(*open, t);
        *exact = std::min(*exact, t + e);
    }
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

    std::string tagged, untagged;
    if (!makeHour(dir, &tagged, &untagged)) {
        std::fprintf(stderr, "could not make the 60-minute file\n");
        return 1;
    }
    if (!BASS_Init(BASS_DEVICE_NOSOUND, 44100, 0, nullptr, nullptr))
        return 1;
    const struct {
        const char* name;
        const std::string& path;
        uint32_t flags;
    } opens[] = {{"tagged, playing", tagged, 0},
                 {"tagged, decode", tagged, BASS_STREAM_DECODE},
                 {"untagged, playing", untagged, 0},
                 {"untagged, decode", untagged, BASS_STREAM_DECODE}};
    for (const auto& o : opens) {
        double open = 0, exact = 0;
        openTimes(o.path, o.flags, &open, &exact);
        std::printf("open of a 60-minute MP3 (%s): %.1f ms (goal <= 50), exact length after %.0f ms\n",
                    o.name, open * 1000.0, exact * 1000.0);
    }
    BASS_Free();
    return 0;
}
