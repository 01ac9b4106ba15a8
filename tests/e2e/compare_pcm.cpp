// Checks what the pacer captured against the WAV the program was asked to play, sample for sample.
// Usage:
//   e2e_compare <capture.raw> <ref.wav> [--frames N]
//   e2e_compare <capture.raw> <ref1.wav> <ref2.wav> ...
//   e2e_compare --joined <capture.raw> <ref1.wav> <ref2.wav> ...
//     The capture is raw S16_LE stereo. Leading zero frames are skipped in both (the device adds some;
//     the reference may start quietly), then the reference must follow frame for frame. Several
//     references must follow one another, with silence allowed between them (with --joined, with
//     nothing between them: each one's first frame right after the last of the one before). Without --frames
//     the whole of each reference must be there and everything after the last must be silent; with
//     --frames only the first N frames of the one reference are compared.
//   e2e_compare --make-wav <out.wav> <seconds>
//     Writes the test signal: int16 stereo 44.1 kHz, a different non-periodic signal per channel.
// Exit code: 0 match, 1 mismatch or error, 2 usage.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;

int usage() {
    std::fprintf(stderr, "usage: e2e_compare <capture.raw> <ref.wav> [--frames N]\n"
                         "       e2e_compare [--joined] <capture.raw> <ref1.wav> <ref2.wav> ...\n"
                         "       e2e_compare --make-wav <out.wav> <seconds>\n");
    return 2;
}

// Left: a tone with a slow wobble in level; right: a rising chirp. Neither repeats within the file,
// so a dropped or repeated block cannot line up again, and a swap of channels shows at once.
// Frame 0 is non-zero on both channels, so skipping leading silence cannot eat into the signal.
int makeWav(const std::string& path, double seconds) {
    const auto frames = static_cast<int64_t>(std::llround(seconds * kRate));
    if (frames <= 0)
        return usage();
    std::vector<short> pcm(static_cast<size_t>(frames) * kChannels);
    constexpr double twoPi = 2.0 * std::numbers::pi;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double left = (0.35 + 0.1 * std::sin(twoPi * 1.3 * t)) * std::sin(twoPi * 440.0 * t + 1.0);
        const double right = 0.4 * std::sin(twoPi * (200.0 * t + 300.0 * t * t) + 0.5);
        pcm[static_cast<size_t>(i) * 2] = static_cast<short>(std::lrint(left * 32767.0));
        pcm[static_cast<size_t>(i) * 2 + 1] = static_cast<short>(std::lrint(right * 32767.0));
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) {
        std::fprintf(stderr, "e2e_compare: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t written = sf_writef_short(sf, pcm.data(), frames);
    const int closed = sf_close(sf);
    if (written != frames || closed != 0) {
        std::fprintf(stderr, "e2e_compare: short write to %s\n", path.c_str());
        return 1;
    }
    return 0;
}

bool readReference(const std::string& path, std::vector<short>& pcm) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) {
        std::fprintf(stderr, "e2e_compare: cannot read %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // Only 16-bit PCM reads back exactly as int16; anything else would need the player's conversion.
    if (info.channels != kChannels || info.samplerate != kRate ||
        (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
        std::fprintf(stderr, "e2e_compare: %s is not int16 stereo %d Hz\n", path.c_str(), kRate);
        sf_close(sf);
        return false;
    }
    pcm.resize(static_cast<size_t>(info.frames) * kChannels);
    const sf_count_t got = sf_readf_short(sf, pcm.data(), info.frames);
    sf_close(sf);
    if (got != info.frames) {
        std::fprintf(stderr, "e2e_compare: short read from %s\n", path.c_str());
        return false;
    }
    return true;
}

bool readCapture(const std::string& path, std::vector<short>& pcm) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "e2e_compare: cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() % (2 * kChannels) != 0)
        std::fprintf(stderr, "e2e_compare: capture has %zu bytes, not whole frames; the tail is ignored\n",
                     bytes.size());
    const size_t samples = bytes.size() / (2 * kChannels) * kChannels;
    pcm.resize(samples);
    for (size_t i = 0; i < samples; ++i)
        pcm[i] = static_cast<short>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return true;
}

size_t frameCount(const std::vector<short>& pcm) {
    return pcm.size() / kChannels;
}

size_t firstSoundingFrame(const std::vector<short>& pcm) {
    size_t f = 0;
    while (f < frameCount(pcm) && pcm[f * 2] == 0 && pcm[f * 2 + 1] == 0)
        ++f;
    return f;
}

// Matches one reference at `capPos` (after the silence there) and moves `capPos` past it.
bool matchOne(const std::vector<short>& cap, size_t& capPos, const std::string& refPath,
              long long framesWanted, bool silenceBefore) {
    std::vector<short> ref;
    if (!readReference(refPath, ref))
        return false;
    size_t capLead = capPos;
    while (silenceBefore && capLead < frameCount(cap) && cap[capLead * 2] == 0 && cap[capLead * 2 + 1] == 0)
        ++capLead;
    const size_t refLead = firstSoundingFrame(ref);
    if (refLead == frameCount(ref)) {
        std::fprintf(stderr, "e2e_compare: the reference %s is silent; nothing to compare\n",
                     refPath.c_str());
        return false;
    }
    if (capLead == frameCount(cap)) {
        std::fprintf(stderr, "e2e_compare: the capture (%zu frames) is silent from frame %zu on\n",
                     frameCount(cap), capPos);
        return false;
    }
    const size_t refFrames = frameCount(ref) - refLead;
    size_t n = refFrames;
    if (framesWanted >= 0) {
        if (static_cast<size_t>(framesWanted) > refFrames) {
            std::fprintf(stderr, "e2e_compare: --frames %lld exceeds the %zu frames of the reference\n",
                         framesWanted, refFrames);
            return false;
        }
        n = static_cast<size_t>(framesWanted);
    }
    std::printf("%s: capture signal from frame %zu; reference: %zu frames, signal from frame %zu\n",
                refPath.c_str(), capLead, frameCount(ref), refLead);

    size_t mismatches = 0;
    size_t firstBad = n;
    const size_t available = frameCount(cap) - capLead;
    const size_t checked = std::min(n, available);
    for (size_t i = 0; i < checked; ++i) {
        const size_t c = (capLead + i) * 2;
        const size_t r = (refLead + i) * 2;
        if (cap[c] != ref[r] || cap[c + 1] != ref[r + 1]) {
            if (mismatches == 0)
                firstBad = i;
            ++mismatches;
        }
    }
    if (mismatches > 0) {
        const size_t c = (capLead + firstBad) * 2;
        const size_t r = (refLead + firstBad) * 2;
        std::fprintf(stderr,
                     "e2e_compare: MISMATCH at reference frame %zu (capture frame %zu): expected L=%d R=%d, "
                     "got L=%d R=%d; %zu of %zu frames differ\n",
                     refLead + firstBad, capLead + firstBad, ref[r], ref[r + 1], cap[c], cap[c + 1],
                     mismatches, checked);
        return false;
    }
    if (available < n) {
        std::fprintf(stderr, "e2e_compare: capture ends after %zu of %zu frames (%.3f s missing)\n",
                     available, n, static_cast<double>(n - available) / kRate);
        return false;
    }
    std::printf("match: %zu frames identical (%.3f s) from capture frame %zu\n", n,
                static_cast<double>(n) / kRate, capLead);
    capPos = capLead + n;
    return true;
}

// The references must follow one another in the capture, silence allowed between them unless joined.
int compare(const std::string& capturePath, const std::vector<std::string>& refs, long long framesWanted,
            bool joined = false) {
    std::vector<short> cap;
    if (!readCapture(capturePath, cap))
        return 1;
    size_t capPos = 0;
    for (size_t i = 0; i < refs.size(); ++i)
        if (!matchOne(cap, capPos, refs[i], framesWanted, i == 0 || !joined))
            return 1;
    if (framesWanted < 0) {
        // Anything but silence after the end means a file was played on, repeated or padded with noise.
        for (size_t f = capPos; f < frameCount(cap); ++f) {
            if (cap[f * 2] != 0 || cap[f * 2 + 1] != 0) {
                std::fprintf(stderr,
                             "e2e_compare: sound after the end of the last reference at capture frame %zu "
                             "(%zu frames past it): L=%d R=%d\n",
                             f, f - capPos, cap[f * 2], cap[f * 2 + 1]);
                return 1;
            }
        }
        std::printf("all silent after the last reference (%zu frames)\n", frameCount(cap) - capPos);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--make-wav")
        return makeWav(args[1], std::atof(args[2].c_str()));
    if (args.size() == 4 && args[2] == "--frames") {
        char* end = nullptr;
        const long long frames = std::strtoll(args[3].c_str(), &end, 10);
        if (*end != '\0' || frames < 0)
            return usage();
        return compare(args[0], {args[1]}, frames);
    }
    if (args.size() >= 2 && args[0].rfind("--", 0) != 0)
        return compare(args[0], std::vector<std::string>(args.begin() + 1, args.end()), -1);
    if (args.size() >= 3 && args[0] == "--joined")
        return compare(args[1], std::vector<std::string>(args.begin() + 2, args.end()), -1, true);
    return usage();
}
