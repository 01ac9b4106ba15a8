// Reads what the paced device captured (raw S16_LE stereo at 44.1 kHz) against what was played.
//   capture_check gaps <capture.raw> <track1.wav> <track2.wav> ...
//     Finds each track in the capture from a stretch of its middle, so a track whose first or last
//     frames are missing or changed is found all the same, and prints at each boundary the frames
//     between the end of one track and the start of the next: positive, something else (silence,
//     padding) was played between them; negative, that many frames of the tracks were never played.
//   capture_check dropouts <capture.raw> <ref.wav>
//     Follows the reference through the capture and prints the silences inside it (runs of zero
//     frames where the reference has sound) and the stretches of the reference that were never
//     played, each with its place and length.
// Frames may differ by a few steps of the 16-bit scale (another player's decoder rounds otherwise).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kTolerance = 8; // steps of the 16-bit scale
constexpr int64_t kProbe = 512;

using Pcm = std::vector<int16_t>; // interleaved stereo

bool readWav(const std::string& path, Pcm& out) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf || info.channels != 2) {
        std::fprintf(stderr, "capture_check: %s is not a stereo WAV\n", path.c_str());
        if (sf)
            sf_close(sf);
        return false;
    }
    out.resize(static_cast<size_t>(info.frames) * 2);
    sf_readf_short(sf, out.data(), info.frames);
    sf_close(sf);
    return true;
}

bool readRaw(const std::string& path, Pcm& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.resize(bytes.size() / 4 * 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return true;
}

int64_t frames(const Pcm& p) {
    return static_cast<int64_t>(p.size() / 2);
}

bool same(const Pcm& a, int64_t at, const Pcm& b, int64_t bt, int64_t n) {
    if (at < 0 || bt < 0 || at + n > frames(a) || bt + n > frames(b))
        return false;
    for (int64_t i = 0; i < 2 * n; ++i)
        if (std::abs(a[static_cast<size_t>(2 * at + i)] - b[static_cast<size_t>(2 * bt + i)]) > kTolerance)
            return false;
    return true;
}

// Where `ref`'s frames from `refAt` on lie in the capture, searched in [from, to); -1 when nowhere.
int64_t find(const Pcm& capture, int64_t from, int64_t to, const Pcm& ref, int64_t refAt) {
    for (int64_t at = std::max<int64_t>(0, from); at < std::min(to, frames(capture) - kProbe); ++at)
        if (same(capture, at, ref, refAt, kProbe))
            return at;
    return -1;
}

int gaps(const Pcm& capture, const std::vector<std::string>& tracks) {
    int64_t expected = 0; // where the next track should start, or -1 for anywhere
    bool first = true;
    int worst = 0;
    for (size_t k = 0; k < tracks.size(); ++k) {
        Pcm t;
        if (!readWav(tracks[k], t))
            return 2;
        const int64_t anchor = std::min<int64_t>(4410, frames(t) / 2);
        const int64_t from = first ? 0 : expected - kRate;
        const int64_t to = first ? frames(capture) : expected + 2 * kRate;
        const int64_t at = find(capture, from + anchor, to + anchor, t, anchor);
        if (at < 0) {
            std::printf("track %zu: not found in the capture\n", k + 1);
            return 1;
        }
        const int64_t start = at - anchor;
        if (!first) {
            const int64_t gap = start - expected;
            worst = std::max(worst, static_cast<int>(std::abs(gap)));
            std::printf("boundary %zu/%zu: %+lld samples (%+.2f ms)\n", k, k + 1, static_cast<long long>(gap),
                        static_cast<double>(gap) * 1000.0 / kRate);
        }
        expected = start + frames(t);
        first = false;
    }
    std::printf("largest gap or overlap: %d samples\n", worst);
    return 0;
}

bool silentAt(const Pcm& p, int64_t at) {
    return p[static_cast<size_t>(2 * at)] == 0 && p[static_cast<size_t>(2 * at + 1)] == 0;
}

int dropouts(const Pcm& capture, const Pcm& ref) {
    int64_t c = find(capture, 0, frames(capture), ref, 0);
    if (c < 0) {
        std::printf("the reference's start is not in the capture\n");
        return 1;
    }
    int64_t r = 0;
    int silences = 0, skips = 0;
    int64_t silentTotal = 0, longestSilence = 0, skippedTotal = 0;
    while (r < frames(ref) && c < frames(capture)) {
        if (same(capture, c, ref, r, 1)) {
            ++c;
            ++r;
            continue;
        }
        // Off the reference: silence the device put in, then the reference again, where it was left
        // or further on.
        int64_t z = c;
        while (z < frames(capture) && silentAt(capture, z))
            ++z;
        if (z == frames(capture))
            break; // the end of the capture
        if (z > c) {
            ++silences;
            silentTotal += z - c;
            longestSilence = std::max(longestSilence, z - c);
            std::printf("silence of %.1f ms at %.3f s\n", static_cast<double>(z - c) * 1000.0 / kRate,
                        static_cast<double>(r) / kRate);
        }
        const int64_t back =
            find(ref, std::max<int64_t>(0, r - kRate), std::min(frames(ref), r + kRate), capture, z);
        if (back < 0) {
            std::printf("the capture leaves the reference at %.3f s and does not come back\n",
                        static_cast<double>(r) / kRate);
            return 1;
        }
        if (back != r) {
            ++skips;
            skippedTotal += back - r;
            std::printf("%s %.1f ms of the reference at %.3f s\n", back > r ? "skipped" : "repeated",
                        static_cast<double>(std::abs(back - r)) * 1000.0 / kRate,
                        static_cast<double>(r) / kRate);
        }
        c = z;
        r = back;
    }
    std::printf("silences: %d, %.1f ms in all, the longest %.1f ms; skips: %d, %.1f ms of the reference "
                "skipped; %.1f s of it followed\n",
                silences, static_cast<double>(silentTotal) * 1000.0 / kRate,
                static_cast<double>(longestSilence) * 1000.0 / kRate, skips,
                static_cast<double>(skippedTotal) * 1000.0 / kRate, static_cast<double>(r) / kRate);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    Pcm capture;
    if (a.size() >= 3 && (a[0] == "gaps" || a[0] == "dropouts") && readRaw(a[1], capture)) {
        if (a[0] == "gaps")
            return gaps(capture, std::vector<std::string>(a.begin() + 2, a.end()));
        Pcm ref;
        if (a.size() == 3 && readWav(a[2], ref))
            return dropouts(capture, ref);
    }
    std::fprintf(stderr,
                 "usage: capture_check gaps CAPTURE.raw TRACK.wav... | dropouts CAPTURE.raw REF.wav\n");
    return 2;
}
