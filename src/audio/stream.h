// A stream: one open file, played through the mixer or read directly (decode-only).
// Threads: the UI thread calls the control methods; the read-ahead thread calls fillStep() (the
// virtual output calls it too, on the test thread); the render thread calls render(). The producer
// lock serialises decoder use between the first two; the render thread only touches the ring,
// atomics and memory made before the stream was published.
#pragma once

#include "audio/analysis.h"
#include "audio/block_ring.h"
#include "audio/decoder.h"
#include "audio/downmix.h"
#include "audio/resampler.h"
#include "audio/seqlock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audio {

class Mixer;
class RenderGate;

struct StreamConfig {
    int deviceRate = 44100;
    int readAheadMs = 500;
};

class Stream {
public:
    enum class State : int { Stopped, Playing, Paused, Ended };
    static constexpr int kMaxRenderFrames = 1024; // the mixer renders in chunks of at most this

    // Null when the file cannot be decoded.
    static std::unique_ptr<Stream> open(uint32_t handle, const std::string& path, bool decodeOnly,
                                        const StreamConfig& config, RenderGate& gate);
    ~Stream();

    uint32_t handle() const { return handle_; }
    bool decodeOnly() const { return decodeOnly_; }
    // The length in it may become exact once while the stream is in use (Mp3Decoder).
    SourceFormat format() const { return decoder_->format(); }
    void waitForExactLength() const { decoder_->waitForExactLength(); }
    // UI thread: the length to report. While a decode stream's length is still an estimate, it stays
    // 40 ms ahead of what was read, so a reader that goes by it reaches the real end.
    int64_t length() const;
    int bytesPerFrame() const { return 2 * format().channels; }
    int sourceBits() const { return decoder_->sourceBits(); }

    // UI thread.
    bool play(bool restart);
    bool pause();
    bool stop();
    State state() const { return state_.load(std::memory_order_acquire); }
    // Playing as heard: a stream that ended goes on sounding until the device has played its end.
    bool audible() const {
        const State s = state();
        return s == State::Playing || (s == State::Ended && endPending_.load(std::memory_order_acquire));
    }
    // Render thread (the mixer): the device has played this stream's end.
    void endHeard() noexcept { endPending_.store(false, std::memory_order_release); }
    // Gapless (engine, UI thread): `next` starts with the frame after this stream's last when it ends
    // without looping. takeNext() gets it back unless it started; exactly one side takes it.
    void setNext(Stream* next) { next_.store(next, std::memory_order_release); }
    // Both wait for a hand-over of the converter to `next` under way (see stream_join.cpp).
    Stream* takeNext() {
        std::lock_guard lock(producerMutex_);
        return next_.exchange(nullptr, std::memory_order_acq_rel);
    }
    bool unsetNext(Stream* next) {
        std::lock_guard lock(producerMutex_);
        return next_.compare_exchange_strong(next, nullptr);
    }
    bool stalled() const { return stalled_.load(std::memory_order_acquire); }
    void setLooping(bool on) { looping_.store(on, std::memory_order_release); }
    bool looping() const { return looping_.load(std::memory_order_acquire); }
    bool seek(int64_t frame);
    // The device dropped every mixer frame from `leaving` on: a paused or stopped stream goes back to
    // the source frame heard there, so it resumes with what was never heard.
    void rewind(uint64_t leaving);
    // The source frame after the last one rendered (decode stream: read).
    int64_t position() const;
    // The source frame leaving the device when mixer frame `leaving` does (Engine::leavingFrame()).
    int64_t heardPosition(uint64_t leaving) const;
    // Playing stream: peaks of the last 20 ms heard by mixer frame `leaving`. Decode stream: decodes
    // the next 20 ms.
    uint32_t level(uint64_t leaving);
    // Playing stream: the last n frames heard by mixer frame `leaving`, mixed to mono.
    void heardMono(float* out, int n, uint64_t leaving) const {
        history_.latestMono(out, n, unheard(leaving));
    }
    History::Mark heardMark(uint64_t leaving) const { return history_.mark(unheard(leaving)); }

    // Read-ahead: decodes one block when there is room. True when it did anything.
    bool fillStep();
    // Tops the ring up completely (virtual output, so tests never underrun).
    void fillAll();

    // Render thread: adds this stream's next `frames` stereo frames into `mix`, where the mixer's
    // frame `mixerFrame` begins; at its end starts the stream queued after it in the same stretch.
    void render(float* mix, int frames, Mixer& mixer, uint64_t mixerFrame) noexcept;
    // Render thread, once the chunk that began at `chunkStart` has been through the output's effects:
    // the part of it this stream rendered is what the meters of this stream will read.
    void keepHeard(const float* mix, uint64_t chunkStart, int chunkFrames) noexcept;

    // Render thread. Checkpoints let the mixer render again what the device gave back: at mixer frame
    // `frame`, in slot `slot`, where the ring was read and what was heard. A stream that does not
    // play keeps none there.
    static constexpr int kCheckpoints = 10;
    static constexpr int kCheckpointFrames = 512; // the mixer checkpoints every so many frames
    void checkpoint(int slot, uint64_t frame) noexcept;
    bool canRewindTo(int slot, uint64_t frame) const noexcept;
    // Whether the stream rendered anything after mixer frame `frame`.
    bool renderedAfter(uint64_t frame) const noexcept { return renderedTo_ > frame; }
    // Back to the checkpoint (canRewindTo() held): the next render() renders again from there.
    void rewindTo(int slot) noexcept;
    // Checkpoints after mixer frame `frame` belong to frames taken back: none of them is valid any more.
    void forgetAfter(uint64_t frame) noexcept;

private:
    Stream(uint32_t handle, std::unique_ptr<Decoder> decoder, bool decodeOnly, const StreamConfig& config,
           RenderGate& gate);

    void seekLocked(int64_t frame);
    void toStereo(const float* in, int64_t frames, float* out) const;
    int pull(float* dst, int frames, Mixer& mixer, uint64_t mixerFrame, bool& ended) noexcept;
    // The block to read next, taken from the queue when the kept ones are all read; null when none.
    Block* front(Mixer& mixer) noexcept;
    void publishPosition(uint32_t gen, int64_t frame) noexcept;
    // How many of the newest frames in history_ have not left the device by mixer frame `leaving`.
    int unheard(uint64_t leaving) const;
    // The source frame that output leaving the resampler now stands for, at input position `consumed`.
    int64_t resampledSource(int64_t consumed) const;
    // Producer lock held, the input at its end, the converter not drained (stream_join.cpp).
    // True: the converter's run went on into the queued stream, which takes it over; false: drain it
    // now. holdDrain(): wait a while for a stream to be queued instead.
    bool handOver();
    bool holdDrain();
    // Under both producer locks: `from`'s converter goes on with this stream's first frames.
    bool joinRun(Stream& from);

    // Which source frames went out at which mixer frames, one span per render pass: the device
    // plays them some time later.
    struct Span {
        uint64_t mixerStart = 0, mixerEnd = 0;
        int64_t srcStart = 0, srcEnd = 0;
        uint64_t gen = 0;
    };
    struct SpanSlot {
        Seqlock<Span> span{Span{}};
    };
    static constexpr int kSpans = 256; // well over a second of render passes

    const uint32_t handle_;
    const bool decodeOnly_;
    const int deviceRate_;
    RenderGate& gate_;
    std::unique_ptr<Decoder> decoder_;
    const Downmix downmix_;

    std::atomic<State> state_{State::Stopped};
    std::atomic<bool> looping_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> endPending_{false}; // ended, but the device has not played the end yet
    std::atomic<Stream*> next_{nullptr};  // starts where this one ends
    bool flushOnPlay_ = false;            // UI thread: a stopped stream resumes from a fresh read

    // Producer side, under producerMutex_.
    std::mutex producerMutex_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> decodeBuf_; // source channels
    std::vector<float> stereoIn_;  // stereo input waiting for the resampler
    int64_t inChunk_ = 0;
    int64_t pendingOffset_ = 0, pendingFrames_ = 0, pendingSrcStart_ = 0;
    int64_t srcPos_ = 0; // next source frame to decode
    // Frames into and out of the converter since its run began (a seek, a start from rest); a run
    // goes on across gapless joins of streams of one rate.
    int64_t runIn_ = 0, runOut_ = 0;
    bool endAnnounced_ = false; // the input's end was announced before the converter's drain
    // While the converter's end is held for a join: the queue's length at which the render side
    // wakes the read-ahead to drain it after all (-1: nothing held).
    std::atomic<int> holdUntil_{-1};
    int64_t framesThisPass_ = 0; // frames decoded since the last wrap, to stop wrapping an empty file
    int64_t passStart_ = 0;      // where decoding started: the last seek, or 0 after a wrap
    bool atEof_ = false, drained_ = false, deadEnd_ = false;
    uint32_t prodGen_ = 0;
    int aheadBlocks_ = 0; // how far to read ahead

    // Between the threads.
    std::unique_ptr<BlockQueue> queue_; // read ahead, not yet rendered
    int lowWater_ = 0;                  // the render side wakes the read-ahead when the queue falls below
    std::atomic<uint32_t> wantGen_{0};
    std::atomic<uint64_t> heard_{0}; // gen (16 bits) << 48 | source frame heard
    int64_t seekTarget_ = 0;         // UI thread: where the last seek went
    History history_;

    std::unique_ptr<SpanSlot[]> spans_;
    std::atomic<uint64_t> spanCount_{0};
    std::atomic<uint64_t> historyEnd_{0}; // the mixer frame after the last one in history_

    std::atomic<uint32_t> endsDecoded_{0}; // End blocks read ahead so far

    // Render side only.
    uint32_t endsAnnounced_ = 0;
    uint64_t renderedTo_ = 0;         // the mixer frame after the last one rendered
    uint64_t heardFrom_ = UINT64_MAX; // where this stream began in the chunk being rendered
    // The blocks taken from the queue, kept for rewinds: enough for every checkpoint however the
    // blocks fall. readAt_ is the one being read (taken_->end(): the next to take).
    static constexpr int kTakenBlocks = 2 * kCheckpoints * kCheckpointFrames / Block::kFrames + 4;
    std::unique_ptr<BlockHistory> taken_;
    uint64_t readAt_ = 0;
    int offset_ = 0;
    int64_t pullStart_ = 0; // source frame of the first frame the last pull took
    std::unique_ptr<float[]> scratch_;

    struct Checkpoint {
        uint64_t tag = 0; // mixer frame + 1; 0 = none
        uint64_t readIndex = 0;
        int offset = 0;
        uint64_t heard = 0;
        uint64_t historyWritten = 0;
        uint64_t historyEnd = 0;
        uint64_t renderedTo = 0;
        uint64_t spanCount = 0;
    };
    std::array<Checkpoint, kCheckpoints> checkpoints_{}; // render side only
};

} // namespace audio
