// Watches a live capture (raw 16-bit stereo at 44.1 kHz on stdin, as parec records a sound server's
// monitor) and says on stdout when its level changes, in wall-clock time: when sound starts after
// silence and when it stops, and each step of either side's level by 6 dB or more, per 5 ms block.
// A block's time is when its last frame arrived, less what arrived after it in the same read.
// Usage: parec --raw ... | level_watch
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = kRate / 200;     // 5 ms
constexpr double kSilentDb = -60.0;     // below this a block is silence
constexpr double kStepDb = 6.0;         // a change of level worth reporting
constexpr int kSilentBlocksToStop = 10; // 50 ms of silence ends the sound

long long unixMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void print(const char* what, long long us) {
    std::printf("level_watch: %s at unix time %lld.%06lld\n", what, us / 1'000'000, us % 1'000'000);
    std::fflush(stdout);
}

double db(double sumSquares, int n) {
    const double rms = std::sqrt(sumSquares / n) / 32768.0;
    return rms > 0.0 ? std::max(20.0 * std::log10(rms), -120.0) : -120.0;
}

} // namespace

int main() {
    std::vector<int16_t> chunk(8192);
    double sum[2] = {0.0, 0.0};
    int inBlock = 0;
    bool sounding = false;
    int silentBlocks = 0;
    long long silentSince = 0;
    double shown[2] = {-120.0, -120.0};
    size_t carry = 0; // bytes of a frame split across reads
    auto* bytes = reinterpret_cast<char*>(chunk.data());
    while (true) {
        const ssize_t n = read(STDIN_FILENO, bytes + carry, chunk.size() * sizeof(int16_t) - carry);
        if (n <= 0)
            break;
        const long long arrived = unixMicros();
        const size_t total = carry + static_cast<size_t>(n);
        const size_t frames = total / 4;
        for (size_t f = 0; f < frames; ++f) {
            for (int ch = 0; ch < 2; ++ch) {
                const double x = chunk[2 * f + ch];
                sum[ch] += x * x;
            }
            if (++inBlock < kBlock)
                continue;
            const long long at = arrived - static_cast<long long>((frames - 1 - f) * 1'000'000 / kRate);
            const double level[2] = {db(sum[0], kBlock), db(sum[1], kBlock)};
            sum[0] = sum[1] = 0.0;
            inBlock = 0;
            const bool silent = std::max(level[0], level[1]) < kSilentDb;
            if (!silent && !sounding) {
                sounding = true;
                print("sound starts", at - kBlock * 1'000'000LL / kRate);
            }
            if (silent && sounding) {
                if (silentBlocks++ == 0)
                    silentSince = at - kBlock * 1'000'000LL / kRate;
                if (silentBlocks == kSilentBlocksToStop) {
                    sounding = false;
                    print("sound stops", silentSince);
                }
            } else if (!silent) {
                silentBlocks = 0;
            }
            const auto floor = [](double v) { return std::max(v, kSilentDb); };
            if (std::fabs(floor(level[0]) - floor(shown[0])) >= kStepDb ||
                std::fabs(floor(level[1]) - floor(shown[1])) >= kStepDb) {
                shown[0] = level[0];
                shown[1] = level[1];
                char what[64];
                std::snprintf(what, sizeof what, "level %.0f %.0f dB", floor(level[0]), floor(level[1]));
                print(what, at - kBlock * 1'000'000LL / kRate);
            }
        }
        carry = total - frames * 4;
        std::copy_n(bytes + frames * 4, carry, bytes);
    }
    return 0;
}
