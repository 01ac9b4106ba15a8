// Sums the playing streams into the device's 16-bit stereo buffer. render() runs on the output's
// thread (PortAudio's callback, the no-sound clock, or a test's manual clock); it reads only
// preallocated memory and atomics. The UI thread attaches and detaches streams.
#pragma once

#include "audio/gain_ramp.h"
#include "audio/limiter.h"
#include "audio/notifier.h"
#include "audio/output_chain.h"
#include "audio/pcm_out.h"
#include "audio/render_gate.h"
#include "audio/resend.h"
#include "audio/seqlock.h"
#include "audio/stream.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace audio {

class Mixer {
public:
    static constexpr int kMaxStreams = 64;

    Mixer();

    // UI thread. attach() fails when every slot is taken; detach() returns once render() lets go.
    bool attach(Stream* stream);
    void detach(Stream* stream);

    // Output gain of each side, 0..0xFFFF (0xFFFF = unity).
    void setVolume(uint32_t left, uint32_t right);
    uint32_t volume() const;

    // Render thread. `dacTime`: when the buffer's first frame leaves the device, on the output's clock.
    // `ranDry`: the device reports that it ran out of frames since the last call. `now`: the output's
    // clock at the call (negative: the device holds nothing before this buffer).
    void render(int16_t* out, int frames, double dacTime, bool ranDry = false, double now = -1.0) noexcept;
    // Render thread (Stream::render): `handle` ended at mixer frame `frame`. Its end sync goes out, and
    // the stream stops sounding, once the device has played that far.
    void endAt(uint32_t handle, uint64_t frame) noexcept;
    // Render thread, once the last buffer is on its way: it reached the device only after the device
    // had played everything it held, so a device that ran dry meanwhile may drop it (see Resend).
    void lastBufferLate() noexcept { resend_.lastWasLate(); }
    // Buffers handed over again after the device dropped them (tests).
    uint64_t resent() const { return resentCount_.load(std::memory_order_acquire); }

    // Render thread, between render() calls: the device can give back its newest `frames` frames, not
    // heard yet. rewindable() says how many of them the mixer can render again: back to a checkpoint
    // with nothing after it that must not happen twice (an end, a start, an under-run). rewind() takes
    // that many back; the next render() renders them again with the volume, effects and positions of
    // now, so a change is heard without waiting for the device to play what it holds.
    // rewind() is false, and takes nothing back, when it cannot go back exactly that far (something
    // changed since rewindable()): the caller then keeps what the device holds.
    int64_t rewindable(int64_t frames) noexcept;
    [[nodiscard]] bool rewind(int64_t frames) noexcept;

    // UI thread: the mixer frame (counted from the first render) leaving the device at `now`, on the
    // output's clock; frames after it were rendered but are not heard yet. Never ahead of what the
    // device reports; between bursty device calls it keeps moving with the clock (see mixer.cpp).
    uint64_t leavingFrame(double now) const;
    // UI thread: the mixer frame leaving the device at `now` as its last call reported it, without the
    // smoothing of leavingFrame(): where the sound stands when the device is stopped at once.
    uint64_t reportedFrame(double now) const;
    // The device threw away what it held; the render thread is stopped.
    void dropped();
    // Before the output's thread runs.
    void setRate(int rate) {
        rate_ = rate;
        chain_.setSampleRate(rate);
        limiter_.setRate(rate);
        ramp_.setRate(rate);
    }

    // The device may rest once it has rendered `frames` frames in a row with no stream playing.
    void setIdleGrace(int64_t frames) { idleGrace_ = frames; }
    bool idle() const { return quietFrames_.load(std::memory_order_acquire) >= idleGrace_; }
    void clearIdle() { quietFrames_.store(0, std::memory_order_release); }
    // Render passes so far (tests: whether the device is being called at all).
    uint64_t passes() const { return passes_.load(std::memory_order_acquire); }

    // Any thread, the render thread too (no lock, no allocation): the read-ahead thread has work, as
    // a queue has room again or the mixer has been idle long enough for the device to rest.
    void wakeReadAhead() noexcept {
        readAheadWakes_.fetch_add(1, std::memory_order_release);
        readAheadWakes_.notify_one();
    }
    // The read-ahead thread: a count that changes at each wake, and a wait until it differs from
    // `seen`.
    uint32_t readAheadWakes() const { return readAheadWakes_.load(std::memory_order_acquire); }
    void waitForReadAhead(uint32_t seen) const { readAheadWakes_.wait(seen, std::memory_order_acquire); }

    RenderGate& gate() { return gate_; }
    // The effects on the mix (UI thread, but clearState()).
    OutputChain& chain() { return chain_; }
    Notifier& notifier() { return notifier_; }

private:
    std::atomic<Stream*> slots_[kMaxStreams];
    std::atomic<uint32_t> volume_{0xFFFFFFFF};
    int64_t idleGrace_ = INT64_MAX;
    std::atomic<int64_t> quietFrames_{0}; // written by the render thread; cleared when a stream plays
    std::atomic<uint64_t> passes_{0};
    std::atomic<uint32_t> readAheadWakes_{0};

    struct Playhead {
        uint64_t end = 0;     // frames rendered so far
        int64_t frames = 0;   // of them in the last pass
        double dacTime = 0.0; // when the last pass's first frame leaves the device
    };
    double reportedAt(double now) const;
    void postEnds(uint64_t heardBy) noexcept;
    void checkpoint() noexcept;
    bool canRewindTo(int slot, uint64_t frame) const noexcept;

    int rate_ = 44100;
    uint64_t rendered_ = 0; // render thread
    Seqlock<Playhead> playhead_{Playhead{}};
    mutable Playhead seenHead_{};
    struct Shown {
        bool valid = false;
        double now = 0.0;   // output clock of the last answer
        double frame = 0.0; // the leaving frame it gave
    };
    mutable Shown shown_{}; // the reader's last complete copy
    mutable uint64_t seenSeq_ = 1;
    std::unique_ptr<float[]> mix_;
    // After the mix, render thread only: peaks held off the rails, the output gain, dither.
    Limiter limiter_{44100};
    GainRamp ramp_{44100};
    Tpdf tpdf_;
    uint64_t sounding_ = 0; // which streams played in the last pass (a hash of their handles)
    Resend resend_;
    struct PendingEnd {
        uint32_t handle = 0;
        uint64_t frame = 0;
    };
    static constexpr int kPendingEnds = 64;
    PendingEnd pendingEnds_[kPendingEnds]; // render thread
    int pendingCount_ = 0;
    std::atomic<uint64_t> resentCount_{0};
    // Render thread: the mixer frame of each checkpoint slot (UINT64_MAX: none), and the frame before
    // which nothing may be rendered again (an end, a resend, a drop came after it).
    uint64_t checkpointAt_[Stream::kCheckpoints];
    uint64_t barrier_ = 0;
    bool unrepeatable_ = false; // the chunk being rendered holds an end
    RenderGate gate_;
    OutputChain chain_{gate_, rate_};
    Notifier notifier_;
};

} // namespace audio
