#include "audio/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace audio {

namespace {

// Delays in ms. Combs around 24..38 ms with no common factor, so their echoes do not pile up;
// the right side is a little longer for width.
constexpr std::array<double, Reverb::kCombs> kCombMs = {24.1, 26.3, 28.7, 30.2, 32.9, 34.6, 36.1, 37.9};
constexpr std::array<double, Reverb::kAllpasses> kAllpassMs = {12.1, 9.6, 7.3, 4.7};
constexpr double kRightSpreadMs = 0.53;
constexpr float kAllpassGain = 0.5f;
// A sum of kCombs combs fed the same input: scaled so the wet level stays near the dry level.
constexpr float kInputScale = 0.5f / Reverb::kCombs; // 0.5 also averages left and right
// Keeps every state above the subnormal range once the tail has died away (-340 dB, inaudible).
constexpr float kAntiDenormal = 1e-18f;
// The damping lowpass keeps its corner at or above this, so the lowest ratios give a dark tail
// instead of a frozen filter (a pole at 1 would pass nothing at all).
constexpr double kLowestCornerHz = 100.0;

float dbToGain(float db) {
    return std::pow(10.0f, db / 20.0f);
}

using Quad = float __attribute__((vector_size(16)));

Quad load(const float* p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(float* p, Quad v) {
    std::memcpy(p, &v, sizeof v);
}

// Four vectors of four as a 4 x 4 matrix, transposed in place.
void transpose(Quad (&m)[4]) {
    const Quad t0 = __builtin_shufflevector(m[0], m[1], 0, 4, 1, 5);
    const Quad t1 = __builtin_shufflevector(m[0], m[1], 2, 6, 3, 7);
    const Quad t2 = __builtin_shufflevector(m[2], m[3], 0, 4, 1, 5);
    const Quad t3 = __builtin_shufflevector(m[2], m[3], 2, 6, 3, 7);
    m[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    m[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    m[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    m[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

int samples(double ms, double rate) {
    return std::max(1, static_cast<int>(std::lround(ms * rate / 1000.0)));
}

} // namespace

Reverb::Reverb(int sampleRate) : sampleRate_(sampleRate), published_(Settings{}) {
    std::array<int, 2 * kCombs> combLength{};
    std::array<int, 2 * kAllpasses> allpassLength{};
    std::size_t total = 0;
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < kCombs; ++i) {
            combLength[side * kCombs + i] = samples(kCombMs[i] + side * kRightSpreadMs, sampleRate_);
            total += combLength[side * kCombs + i];
        }
        for (int i = 0; i < kAllpasses; ++i) {
            allpassLength[side * kAllpasses + i] =
                samples(kAllpassMs[i] + side * kRightSpreadMs, sampleRate_);
            total += allpassLength[side * kAllpasses + i];
        }
    }
    memory_ = std::make_unique<float[]>(total); // zeroed
    memorySize_ = total;
    float* next = memory_.get();
    for (int i = 0; i < 2 * kCombs; ++i) {
        combs_[i] = {next, combLength[i], 0};
        next += combLength[i];
    }
    for (int i = 0; i < 2 * kAllpasses; ++i) {
        allpasses_[i] = {next, allpassLength[i], 0};
        next += allpassLength[i];
    }
    for (const DelayLine& line : combs_)
        journalSize_ += static_cast<std::size_t>(std::min(line.length, kJournalFrames));
    for (const DelayLine& line : allpasses_)
        journalSize_ += static_cast<std::size_t>(std::min(line.length, kJournalFrames));
    journals_ = std::make_unique_for_overwrite<float[]>(journalSize_ * kStateSlots);
    published_.store(compute(ReverbParameters{}));
}

Reverb::Settings Reverb::compute(const ReverbParameters& p) const {
    const float inGainDb = std::clamp(p.inGainDb, -96.0f, 0.0f);
    const float mixDb = std::clamp(p.reverbMixDb, -96.0f, 0.0f);
    const double rt60 = std::clamp(static_cast<double>(p.reverbTimeMs), 0.001, 3000.0) / 1000.0;
    const double ratio = std::clamp(static_cast<double>(p.highFreqRtRatio), 0.001, 0.999);

    const double maxDamping = std::exp(-2.0 * std::numbers::pi * kLowestCornerHz / sampleRate_);
    Settings s;
    s.inGain = dbToGain(inGainDb) * kInputScale;
    s.wetGain = dbToGain(mixDb);
    for (int i = 0; i < 2 * kCombs; ++i) {
        // One trip round a comb loses 60 dB * delay / RT60, so the tail falls 60 dB in RT60.
        const double delay = combs_[i].length / sampleRate_;
        const double g = std::pow(10.0, -3.0 * delay / rt60);
        // High frequencies decay in ratio * RT60, i.e. the loop gain at Nyquist is g^(1/ratio). A
        // one-pole lowpass (1-d)/(1-d z^-1) passes DC at 1 and Nyquist at (1-d)/(1+d).
        const double r = std::pow(g, 1.0 / ratio - 1.0);
        s.feedback[i] = static_cast<float>(g);
        s.damping[i] = static_cast<float>(std::min((1.0 - r) / (1.0 + r), maxDamping));
    }
    return s;
}

bool Reverb::valid(const ReverbParameters& p) {
    return std::isfinite(p.inGainDb) && std::isfinite(p.reverbMixDb) && std::isfinite(p.reverbTimeMs) &&
           std::isfinite(p.highFreqRtRatio);
}

bool Reverb::setParameters(const void* record) {
    if (record == nullptr) {
        return false;
    }
    const auto& p = *static_cast<const ReverbParameters*>(record);
    if (!valid(p)) {
        return false;
    }
    const Settings s = compute(p);
    const std::lock_guard lock(writerMutex_);
    published_.store(s);
    return true;
}

void Reverb::process(float* stereo, int frames) noexcept {
    published_.loadIfNewer(active_, seen_);
    // Stage by stage over a chunk rather than frame by frame: each stage's loop then keeps its state
    // in registers, and the combs' damping filters run side by side.
    for (int done = 0; done < frames; done += kChunk) {
        const int n = std::min(kChunk, frames - done);
        float* s = stereo + 2 * static_cast<std::ptrdiff_t>(done);
        for (int i = 0; i < n; ++i) {
            input_[i] = (s[2 * i] + s[2 * i + 1]) * active_.inGain + kAntiDenormal;
        }
        for (int side = 0; side < 2; ++side) {
            float* wet = wet_[side].data();
            std::fill_n(wet, n, 0.0f);
            for (int first = side * kCombs; first < (side + 1) * kCombs; first += kCombsPerRun) {
                runCombs(first, input_.data(), wet, n);
            }
            for (int i = side * kAllpasses; i < (side + 1) * kAllpasses; ++i) {
                runAllpass(allpasses_[i], wet, n);
            }
        }
        const float wetGain = active_.wetGain;
        for (int i = 0; i < n; ++i) {
            s[2 * i] += wetGain * wet_[0][i];
            s[2 * i + 1] += wetGain * wet_[1][i];
        }
    }
    processed_ += static_cast<uint64_t>(std::max(0, frames));
}

void Reverb::runCombs(int first, const float* in, float* wet, int frames) noexcept {
    static_assert(kCombsPerRun == 8 && kCombs % kCombsPerRun == 0);
    // The damping filters are the only recursion: they run four lines to a vector, two vectors side by
    // side, so one filter's latency hides the other's. The delay lines are read and written four
    // frames at a time and turned between frames-per-line and lines-per-frame on the way. Each lane
    // does exactly the scalar tail's arithmetic, so the output does not depend on where blocks split.
    DelayLine* line = &combs_[first];
    Quad g[2][4], keep[2], take[2], lp[2];
    for (int c = 0; c < kCombsPerRun; ++c) {
        const float gain = active_.feedback[first + c];
        g[c / 4][c % 4] = Quad{gain, gain, gain, gain};
        keep[c / 4][c % 4] = active_.damping[first + c];
        take[c / 4][c % 4] = 1.0f - active_.damping[first + c];
        lp[c / 4][c % 4] = lowpass_[first + c];
    }
    for (int done = 0; done < frames;) {
        // Up to the next wrap of any of the lines, so the loops below have no branches.
        int n = frames - done;
        std::array<float*, kCombsPerRun> d{};
        for (int c = 0; c < kCombsPerRun; ++c) {
            n = std::min(n, line[c].length - line[c].pos);
            d[c] = line[c].data + line[c].pos;
        }
        const float* x = in + done;
        float* w = wet + done;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            Quad o[2][4]; // what leaves each line, four frames of line 4h + c in o[h][c]
            for (int h = 0; h < 2; ++h) {
                for (int c = 0; c < 4; ++c) {
                    o[h][c] = load(d[4 * h + c] + i);
                }
            }
            store(w + i, (load(w + i) + ((o[0][0] + o[0][1]) + (o[0][2] + o[0][3]))) +
                             ((o[1][0] + o[1][1]) + (o[1][2] + o[1][3])));
            Quad l[2][4]; // the filters' outputs, first a frame per vector, then a line per vector
            for (int h = 0; h < 2; ++h) {
                transpose(o[h]);
            }
            for (int k = 0; k < 4; ++k) {
                for (int h = 0; h < 2; ++h) {
                    lp[h] = take[h] * o[h][k] + keep[h] * lp[h];
                    l[h][k] = lp[h];
                }
            }
            const Quad xs = load(x + i);
            for (int h = 0; h < 2; ++h) {
                transpose(l[h]);
                for (int c = 0; c < 4; ++c) {
                    store(d[4 * h + c] + i, xs + g[h][c] * l[h][c]);
                }
            }
        }
        for (; i < n; ++i) {
            float out[kCombsPerRun];
            for (int c = 0; c < kCombsPerRun; ++c) {
                out[c] = d[c][i];
                float& state = lp[c / 4][c % 4];
                state = take[c / 4][c % 4] * out[c] + keep[c / 4][c % 4] * state;
                d[c][i] = x[i] + g[c / 4][c % 4][0] * state;
            }
            w[i] = (w[i] + ((out[0] + out[1]) + (out[2] + out[3]))) + ((out[4] + out[5]) + (out[6] + out[7]));
        }
        for (int c = 0; c < kCombsPerRun; ++c) {
            line[c].pos += n;
            if (line[c].pos == line[c].length) {
                line[c].pos = 0;
            }
        }
        done += n;
    }
    for (int c = 0; c < kCombsPerRun; ++c) {
        lowpass_[first + c] = lp[c / 4][c % 4];
    }
}

void Reverb::runAllpass(DelayLine& line, float* signal, int frames) noexcept {
    // Schroeder allpass (z^-D - g) / (1 - g z^-D) on a single delay line. Within a stretch shorter
    // than the line no frame depends on another, so four go at a time.
    const auto step = [](auto delayed, auto x, auto& dOut, auto& xOut) {
        const auto w = x + kAllpassGain * delayed;
        dOut = w;
        xOut = delayed - kAllpassGain * w;
    };
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, line.length - line.pos);
        float* d = line.data + line.pos;
        float* x = signal + done;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            Quad dOut, xOut;
            step(load(d + i), load(x + i), dOut, xOut);
            store(d + i, dOut);
            store(x + i, xOut);
        }
        for (; i < n; ++i) {
            step(d[i], x[i], d[i], x[i]);
        }
        line.pos += n;
        if (line.pos == line.length) {
            line.pos = 0;
        }
        done += n;
    }
}

namespace {

// Copies the `n` samples of a circular line from `pos` on into `out`, or back.
void copyOut(const float* line, int length, int pos, int n, float* out) {
    const int first = std::min(n, length - pos);
    std::copy_n(line + pos, first, out);
    std::copy_n(line, n - first, out + first);
}
void copyIn(float* line, int length, int pos, int n, const float* in) {
    const int first = std::min(n, length - pos);
    std::copy_n(in, first, line + pos);
    std::copy_n(in + first, n - first, line);
}

} // namespace

void Reverb::saveState(int slot, uint64_t tag) noexcept {
    Saved& to = saved_[static_cast<size_t>(slot)];
    float* journal = journals_.get() + static_cast<std::size_t>(slot) * journalSize_;
    for (int i = 0; i < 2 * kCombs; ++i) {
        const DelayLine& line = combs_[i];
        to.combPos[i] = line.pos;
        const int n = std::min(line.length, kJournalFrames);
        copyOut(line.data, line.length, line.pos, n, journal);
        journal += n;
    }
    for (int i = 0; i < 2 * kAllpasses; ++i) {
        const DelayLine& line = allpasses_[i];
        to.allpassPos[i] = line.pos;
        const int n = std::min(line.length, kJournalFrames);
        copyOut(line.data, line.length, line.pos, n, journal);
        journal += n;
    }
    to.lowpass = lowpass_;
    to.processed = processed_;
    savedTags_.set(slot, tag);
}

int Reverb::journalsSince(int slot, std::array<int, kStateSlots>& order) const noexcept {
    const uint64_t from = saved_[static_cast<size_t>(slot)].processed;
    int count = 0;
    for (int k = 0; k < kStateSlots; ++k) {
        const uint64_t at = saved_[static_cast<size_t>(k)].processed;
        if (!savedTags_.any(k) || at < from || at > processed_)
            continue;
        int i = count++;
        for (; i > 0 && saved_[static_cast<size_t>(order[i - 1])].processed < at; --i)
            order[i] = order[i - 1];
        order[i] = k;
    }
    // Each journal holds what the frames until the next save overwrote, if there were few enough.
    uint64_t until = processed_;
    for (int i = 0; i < count; ++i) {
        const uint64_t at = saved_[static_cast<size_t>(order[i])].processed;
        if (until - at > static_cast<uint64_t>(kJournalFrames))
            return 0;
        until = at;
    }
    return count > 0 && order[count - 1] == slot ? count : 0;
}

bool Reverb::hasState(int slot, uint64_t tag) const noexcept {
    std::array<int, kStateSlots> order{};
    return savedTags_.has(slot, tag) && journalsSince(slot, order) > 0;
}

bool Reverb::restoreState(int slot, uint64_t tag) noexcept {
    std::array<int, kStateSlots> order{};
    const int count = savedTags_.has(slot, tag) ? journalsSince(slot, order) : 0;
    if (count == 0)
        return false;
    for (int j = 0; j < count; ++j) {
        const int k = order[j];
        const Saved& s = saved_[static_cast<size_t>(k)];
        const float* journal = journals_.get() + static_cast<std::size_t>(k) * journalSize_;
        for (int i = 0; i < 2 * kCombs; ++i) {
            DelayLine& line = combs_[i];
            const int n = std::min(line.length, kJournalFrames);
            copyIn(line.data, line.length, s.combPos[i], n, journal);
            journal += n;
        }
        for (int i = 0; i < 2 * kAllpasses; ++i) {
            DelayLine& line = allpasses_[i];
            const int n = std::min(line.length, kJournalFrames);
            copyIn(line.data, line.length, s.allpassPos[i], n, journal);
            journal += n;
        }
    }
    const Saved& from = saved_[static_cast<size_t>(slot)];
    for (int i = 0; i < 2 * kCombs; ++i)
        combs_[i].pos = from.combPos[i];
    for (int i = 0; i < 2 * kAllpasses; ++i)
        allpasses_[i].pos = from.allpassPos[i];
    lowpass_ = from.lowpass;
    processed_ = from.processed;
    // What was kept after it belongs to frames that will be processed again.
    for (int j = 0; j + 1 < count; ++j)
        savedTags_.forget(order[j]);
    return true;
}

void Reverb::reset() noexcept {
    std::fill_n(memory_.get(), memorySize_, 0.0f);
    lowpass_.fill(0.0f);
    savedTags_.clear();
}

} // namespace audio
