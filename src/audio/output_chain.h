// The effects on the output, after the streams are mixed: one chain, so a reverb's tail rings on
// across a track's end and into the next track. Effects are still set per stream: a stream's effects
// are the chain's settings while that stream sounds, and a stream that follows another without
// effects of its own (gapless) sounds through the chain as it was.
// Threads: the UI thread (through the engine) adds, sets and removes effects and publishes an
// immutable list of units; the render thread runs that list, keeps its state at checkpoints and puts
// it back on a rewind. clearState() may come from any thread.
#pragma once

#include "audio/effect.h"
#include "audio/render_gate.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace audio {

class OutputChain {
public:
    static constexpr int kMaxUnits = 64;

    OutputChain(RenderGate& gate, int sampleRate);
    ~OutputChain();
    OutputChain(const OutputChain&) = delete;
    OutputChain& operator=(const OutputChain&) = delete;

    // Before any effect is added.
    void setSampleRate(int rate) { sampleRate_ = rate; }

    // UI thread. Higher priority runs first; equal priorities in order of attachment. Effects added to
    // a stream make it the one the chain follows; its new effects take over the units of the chain
    // left by the stream before, type by type in order, with their sound (a reverb's tail).
    bool add(uint32_t stream, uint32_t fx, int type, int priority);
    bool setParameters(uint32_t fx, const void* record);
    // An effect removed while its stream sounds (plays or is paused) leaves the chain at once; removed
    // from a stream that ended or stopped, it rings on until the next stream takes it over or plays.
    bool remove(uint32_t stream, uint32_t fx, bool sounding);
    // The stream's effects go; what they left rings on as above.
    void streamFreed(uint32_t stream);
    // A stream set playing by the caller: the chain becomes its effects alone.
    void streamPlayed(uint32_t stream);
    // Units in the chain now (tests).
    int units() const;

    // Any thread: the chain's sound is cut (the device threw away what it held, or rested); the next
    // render starts from silence.
    void clearState() noexcept { clear_.store(true, std::memory_order_release); }

    // Render thread.
    void process(float* stereo, int frames) noexcept;
    void checkpoint(int slot, uint64_t frame) noexcept;
    // A unit that kept nothing there (it came since) starts again from silence.
    void rewindTo(int slot, uint64_t frame) noexcept;

private:
    struct Unit {
        int type = 0;
        std::unique_ptr<Effect> effect;
        bool kept = false; // left by a stream that no longer sets it: rings on until taken over
    };
    struct Setting {
        uint32_t fx = 0;
        uint32_t stream = 0;
        int type = 0;
        int priority = 0;
        uint64_t order = 0;
        bool hasRecord = false;
        std::array<unsigned char, 16> record{};
        Effect* unit = nullptr; // while its stream is the one the chain follows
    };
    struct List {
        int count = 0;
        Effect* items[kMaxUnits] = {};
    };

    Setting* find(uint32_t fx);
    // Every unit the followed stream's effects do not hold is left as kept.
    void follow(uint32_t stream);
    // Gives the followed stream's effects their units and publishes the chain; units neither held nor
    // kept (or, with `dropKept`, not held) go.
    void rebuild(bool dropKept);

    RenderGate& gate_;
    int sampleRate_;
    std::vector<Setting> settings_; // every stream's effects
    std::vector<Unit> units_;       // in the chain's order
    uint32_t followed_ = 0;         // the stream whose effects the chain is
    uint64_t nextOrder_ = 0;

    std::atomic<List*> list_;
    std::atomic<bool> clear_{false};
};

} // namespace audio
