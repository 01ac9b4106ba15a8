/*
 * Plays or directly decodes one file, splitting work between a UI thread, a read-ahead producer
 * and the render thread. Seeks and fillStep() run under producerMutex_: they decode, downmix to
 * stereo and optionally resample into Blocks, each tagged with the seek generation prodGen_ and
 * the source range it stands for. The render side takes blocks into taken_, drops those whose
 * generation differs from wantGen_, and publishes the heard position and a Span per pass.
 * Checkpoints record the render side's read point and history so rewindTo() can render the same
 * frames again after the device gives them back.
 */
#include "audio/stream.h"

#include "audio/mixer.h"
#include "audio/notifier.h"
#include "audio/render_gate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

namespace {
// heard_ packs the low 16 bits of the generation above bit 48 and the source frame in the 48 bits
// below.
constexpr uint64_t kPosMask = (uint64_t{1} << 48) - 1;
}

std::unique_ptr<Stream> Stream::open(uint32_t handle, const std::string& path, bool decodeOnly,
                                     const StreamConfig& config, RenderGate& gate) {
    auto decoder = openDecoder(path, decodeOnly);
    if (!decoder || decoder->format().rate <= 0 || decoder->format().channels <= 0)
        return nullptr;
    std::unique_ptr<Stream> s(new Stream(handle, std::move(decoder), decodeOnly, config, gate));
    // A converter exists only when the rates differ, and playback cannot go on without a valid
    // one.
    if (!decodeOnly && s->format().rate != s->deviceRate_ && !s->resampler_->valid())
        return nullptr;
    return s;
}

Stream::Stream(uint32_t handle, std::unique_ptr<Decoder> decoder, bool decodeOnly, const StreamConfig& config,
               RenderGate& gate)
    : handle_(handle), decodeOnly_(decodeOnly), deviceRate_(config.deviceRate), gate_(gate),
      decoder_(std::move(decoder)), downmix_(Downmix::forSpeakers(decoder_->speakers())) {
    const SourceFormat f = decoder_->format();
    if (decodeOnly_) {
        // Room for one 20 ms step of level reading.
        decodeBuf_.resize(static_cast<size_t>(std::lround(f.rate * 0.02) + 1) * f.channels);
        stereoIn_.resize(static_cast<size_t>(std::lround(f.rate * 0.02) + 1) * 2);
        return;
    }
    if (f.rate != deviceRate_) {
        resampler_ = std::make_unique<Resampler>(f.rate, deviceRate_, 2);
        // Leave headroom so one chunk's output always fits a block.
        inChunk_ = std::max<int64_t>(16, static_cast<int64_t>((Block::kFrames - 64) / resampler_->ratio()));
        stereoIn_.resize(static_cast<size_t>(inChunk_) * 2);
    } else {
        inChunk_ = Block::kFrames;
    }
    decodeBuf_.resize(static_cast<size_t>(inChunk_) * f.channels);
    // Widened to 64 bits so readAheadMs times the rate cannot overflow; 500 ms at 44100 Hz gives
    // 22050 frames.
    const int aheadFrames = static_cast<int>(int64_t{config.readAheadMs} * deviceRate_ / 1000);
    aheadBlocks_ = std::max(4, aheadFrames / Block::kFrames + 2);
    // Woken once a quarter of the read-ahead is used up, the queue never falls below three quarters.
    lowWater_ = aheadBlocks_ - std::max(1, aheadBlocks_ / 4);
    queue_ = std::make_unique<BlockQueue>(aheadBlocks_);
    taken_ = std::make_unique<BlockHistory>(kTakenBlocks);
    scratch_ = std::make_unique<float[]>(kMaxRenderFrames * 2);
    spans_ = std::make_unique<SpanSlot[]>(kSpans);
}

Stream::~Stream() = default;

// ---- UI thread: control -------------------------------------------------------------------------

bool Stream::play(bool restart) {
    if (decodeOnly_)
        return false;
    const State s = state();
    // A stream stopped while playing or paused re-seeks to where it is heard, dropping the stale
    // read-ahead; a paused one resumes from the queue as it stands.
    if (restart || s == State::Ended) {
        seek(0);
    } else if (s == State::Stopped && flushOnPlay_) {
        seek(position());
    } else if (s == State::Playing) {
        return true;
    }
    flushOnPlay_ = false;
    stalled_.store(false);
    state_.store(State::Playing, std::memory_order_release);
    return true;
}

bool Stream::pause() {
    if (decodeOnly_ || state() != State::Playing)
        return false;
    state_.store(State::Paused, std::memory_order_release);
    return true;
}

bool Stream::stop() {
    if (decodeOnly_)
        return false;
    const State s = state();
    // Returns true even when nothing changed; flushOnPlay_ is set only if there was something to
    // stop.
    if (s == State::Playing || s == State::Paused) {
        state_.store(State::Stopped, std::memory_order_release);
        flushOnPlay_ = true;
    }
    return true;
}

bool Stream::seek(int64_t frame) {
    // frames itself is allowed: seeking to the very end.
    if (frame < 0 || frame > format().frames)
        return false;
    {
        std::lock_guard lock(producerMutex_);
        // The lock is released before filling because fillStep() takes producerMutex_ itself.
        seekLocked(frame);
    }
    if (!decodeOnly_) {
        // Enough for a device buffer or two, so playback goes on from the new place without a gap.
        for (int i = 0; i < 8; ++i)
            fillStep();
    }
    // Ended becomes Stopped so a later play() resumes here instead of seeking to 0.
    if (state() == State::Ended)
        state_.store(State::Stopped, std::memory_order_release);
    return true;
}

void Stream::rewind(uint64_t leaving) {
    const State s = state();
    if (s != State::Paused && s != State::Stopped)
        return;
    const int64_t heard = heardPosition(leaving);
    // Skipped when already there, since seek() would drop the read-ahead for nothing.
    if (heard == position())
        return;
    seek(heard);
}

void Stream::seekLocked(int64_t frame) {
    const bool ok = decoder_->seek(frame);
    srcPos_ = frame;
    passStart_ = frame;
    // A failed decoder seek leaves the stream at its end, so the next fillStep() queues an End
    // block.
    atEof_ = !ok;
    drained_ = false;
    deadEnd_ = false;
    framesThisPass_ = 0;
    pendingFrames_ = pendingOffset_ = 0;
    runIn_ = runOut_ = 0;
    endAnnounced_ = false;
    if (resampler_)
        resampler_->reset();
    seekTarget_ = frame;
    if (!decodeOnly_) {
        // The new generation is published before the queue is dropped; pull() then skips any old
        // block still in the queue or in taken_.
        prodGen_ = wantGen_.load(std::memory_order_relaxed) + 1;
        wantGen_.store(prodGen_, std::memory_order_release);
        queue_->dropQueued(); // what was read ahead for the old place: the new one has all the room
    }
}

int64_t Stream::length() const {
    // The flag before the length, as in Mp3Decoder::read: an exact flag comes with the exact length.
    const bool exact = decoder_->lengthExact();
    const SourceFormat f = format();
    if (!decodeOnly_ || exact)
        return f.frames;
    // While the length is only an estimate it stays rate/25 frames (1764 at 44100 Hz) past what
    // was read.
    return std::max(f.frames, srcPos_ + f.rate / 25);
}

int64_t Stream::position() const {
    if (decodeOnly_)
        return srcPos_;
    const uint64_t h = heard_.load(std::memory_order_acquire);
    // Only the low 16 bits of the generation are kept in heard_, so those are what is compared.
    if ((h >> 48) != (wantGen_.load(std::memory_order_acquire) & 0xFFFF))
        return seekTarget_; // nothing heard since the last seek
    return static_cast<int64_t>(h & kPosMask);
}

int64_t Stream::heardPosition(uint64_t leaving) const {
    if (decodeOnly_)
        return srcPos_;
    const uint64_t want = wantGen_.load(std::memory_order_acquire) & 0xFFFF;
    const uint64_t count = spanCount_.load(std::memory_order_acquire);
    // From the newest span back to the one the device plays now.
    int64_t before = seekTarget_;
    for (uint64_t i = 0; i < std::min<uint64_t>(count, kSpans); ++i) {
        Span s;
        // 1 is odd and never a finished sequence number, so any complete copy is accepted.
        uint64_t seen = 1; // no complete copy seen yet
        if (!spans_[(count - 1 - i) % kSpans].span.loadIfNewer(s, seen))
            break; // being rewritten: it is too old to matter
        if ((s.gen & 0xFFFF) != want)
            return seekTarget_; // sound from before the last seek: the seek counts from now on
        if (leaving >= s.mixerEnd)
            return s.srcEnd;
        if (leaving >= s.mixerStart)
            return s.srcStart + (s.srcEnd - s.srcStart) * static_cast<int64_t>(leaving - s.mixerStart) /
                                    static_cast<int64_t>(s.mixerEnd - s.mixerStart);
        // leaving is older than this span; the oldest span checked gives its start when nothing
        // covers leaving.
        before = s.srcStart;
    }
    return before;
}

int Stream::unheard(uint64_t leaving) const {
    const uint64_t end = historyEnd_.load(std::memory_order_acquire);
    // Zero once the device has played past everything kept; capped at History::kMaxUnheard.
    return end > leaving ? static_cast<int>(std::min<uint64_t>(end - leaving, History::kMaxUnheard)) : 0;
}

uint32_t Stream::level(uint64_t leaving) {
    if (!decodeOnly_) {
        if (!audible())
            return 0;
        // A window of 20 ms at the device rate, 882 frames at 44100 Hz.
        return history_.level(static_cast<int>(std::lround(deviceRate_ * 0.02)), unheard(leaving));
    }
    std::lock_guard lock(producerMutex_);
    const SourceFormat f = format();
    const int64_t want = std::lround(f.rate * 0.02);
    int64_t got = 0;
    // Decoders may return short reads, so this loops until 20 ms are read or the input ends.
    while (got < want) {
        const int64_t n = decoder_->read(decodeBuf_.data() + got * f.channels, want - got);
        if (n <= 0)
            break;
        got += n;
    }
    srcPos_ += got;
    if (f.channels <= 2)
        return peakLevel(decodeBuf_.data(), static_cast<int>(got), f.channels);
    // Every channel shows, as it is heard.
    toStereo(decodeBuf_.data(), got, stereoIn_.data());
    return peakLevel(stereoIn_.data(), static_cast<int>(got), 2);
}

// ---- Read-ahead ---------------------------------------------------------------------------------

void Stream::toStereo(const float* in, int64_t frames, float* out) const {
    downmix_.apply(in, frames, out);
}

bool Stream::fillStep() {
    if (decodeOnly_)
        return false;
    std::lock_guard lock(producerMutex_);
    if (deadEnd_ || !queue_->hasRoom())
        return false;
    // The slot is only used once publish() runs; a call that returns without publishing leaves it
    // for the next call.
    Block& b = queue_->writeSlot();
    b.gen = prodGen_;

    if (atEof_) {
        // handOver() and holdDrain() come from stream_join.cpp; otherwise the converter is drained
        // with no input, up to one block per call.
        if (resampler_ && !drained_ && handOver())
            return true;
        if (resampler_ && !drained_ && holdDrain())
            return false;
        if (resampler_ && !drained_) {
            size_t used = 0;
            const int64_t start = resampledSource(srcPos_);
            const size_t n = resampler_->process(nullptr, 0, &used, b.data, Block::kFrames);
            runOut_ += static_cast<int64_t>(n);
            if (n > 0) {
                b.kind = Block::Audio;
                b.frames = static_cast<int>(n);
                b.srcStart = start;
                b.srcEnd = resampledSource(srcPos_);
                queue_->publish();
                return true;
            }
            drained_ = true;
        }
        b.kind = Block::End;
        b.frames = 0;
        b.srcStart = b.srcEnd = srcPos_;
        queue_->publish();
        // An end already announced while the converter held it is not counted again, so each end
        // reaches endsDecoded_ exactly once.
        if (!endAnnounced_)
            endsDecoded_.fetch_add(1, std::memory_order_release);
        endAnnounced_ = false;
        // Decode on from the start, in case the stream loops; an unlooped end discards it.
        if (framesThisPass_ == 0 || !decoder_->seek(0)) {
            deadEnd_ = true;
            return true;
        }
        // The generation stays the same, so looping blocks play straight on from the End block.
        srcPos_ = 0;
        passStart_ = 0;
        framesThisPass_ = 0;
        atEof_ = drained_ = false;
        runIn_ = runOut_ = 0;
        if (resampler_)
            resampler_->reset();
        return true;
    }

    const int ch = format().channels;
    if (!resampler_) {
        // decodeBuf_ holds Block::kFrames frames here, since inChunk_ equals it without a
        // converter.
        const int64_t n = decoder_->read(decodeBuf_.data(), Block::kFrames);
        if (n <= 0) {
            atEof_ = true;
            return true;
        }
        toStereo(decodeBuf_.data(), n, b.data);
        b.kind = Block::Audio;
        b.frames = static_cast<int>(n);
        b.srcStart = srcPos_;
        b.srcEnd = srcPos_ + n;
        srcPos_ += n;
        framesThisPass_ += n;
        queue_->publish();
        return true;
    }

    // Decoded input is fed to the converter over as many calls as it takes to consume it.
    if (pendingFrames_ == 0) {
        const int64_t n = decoder_->read(decodeBuf_.data(), inChunk_);
        if (n <= 0) {
            atEof_ = true;
            // Announced while the converter still holds the end, so the next track can be queued
            // in time to take the converter over.
            endsDecoded_.fetch_add(1, std::memory_order_release);
            endAnnounced_ = true;
            return true;
        }
        (void)ch;
        toStereo(decodeBuf_.data(), n, stereoIn_.data());
        pendingSrcStart_ = srcPos_;
        pendingOffset_ = 0;
        pendingFrames_ = n;
        srcPos_ += n;
        framesThisPass_ += n;
    }
    size_t used = 0;
    // The converter's output lags its input by the frames it still owes: the block stands for
    // source frames that far back.
    b.srcStart = resampledSource(pendingSrcStart_ + pendingOffset_);
    const size_t out =
        resampler_->process(stereoIn_.data() + 2 * pendingOffset_, static_cast<size_t>(pendingFrames_), &used,
                            b.data, Block::kFrames);
    pendingOffset_ += static_cast<int64_t>(used);
    pendingFrames_ -= static_cast<int64_t>(used);
    runIn_ += static_cast<int64_t>(used);
    runOut_ += static_cast<int64_t>(out);
    b.srcEnd = resampledSource(pendingSrcStart_ + pendingOffset_);
    // Returns true because input was consumed; nothing is published yet.
    if (out == 0)
        return true; // the converter is still filling its delay line
    b.kind = Block::Audio;
    b.frames = static_cast<int>(out);
    queue_->publish();
    return true;
}

int64_t Stream::resampledSource(int64_t consumed) const {
    // The converter's delay is counted in output frames; dividing by the ratio gives source
    // frames, and the result never goes before where this pass started.
    const auto owed = static_cast<int64_t>(std::llround(resampler_->delay() / resampler_->ratio()));
    return std::max(passStart_, consumed - owed);
}

void Stream::fillAll() {
    // Stops when the queue is full, decoding is at a dead end, or the drain is being held.
    while (fillStep()) {
    }
}

// ---- Render thread ------------------------------------------------------------------------------

void Stream::publishPosition(uint32_t gen, int64_t frame) noexcept {
    heard_.store((uint64_t{gen & 0xFFFF} << 48) | (static_cast<uint64_t>(frame) & kPosMask),
                 std::memory_order_release);
}

Block* Stream::front(Mixer& mixer) noexcept {
    if (readAt_ == taken_->end()) {
        // taken_ keeps every block taken, so checkpoints can read them again after a rewind.
        if (!queue_->take(taken_->next()))
            return nullptr;
        taken_->push();
        const int queued = queue_->queued();
        // Equality wakes the read-ahead once per crossing: when the queue first drops below
        // lowWater_, or reaches the held length.
        if (queued == lowWater_ - 1 || queued == holdUntil_.load(std::memory_order_seq_cst))
            mixer.wakeReadAhead();
    }
    return &taken_->at(readAt_);
}

int Stream::pull(float* dst, int frames, Mixer& mixer, uint64_t mixerFrame, bool& ended) noexcept {
    uint32_t want = wantGen_.load(std::memory_order_acquire);
    int done = 0;
    while (done < frames) {
        Block* b = front(mixer);
        if (!b) {
            stalled_.store(true, std::memory_order_release);
            break;
        }
        if (b->gen != want) {
            // The generation is reloaded once, in case a seek landed after this pass began.
            want = wantGen_.load(std::memory_order_acquire); // a seek since this pass began
            if (b->gen != want) {
                ++readAt_;
                offset_ = 0;
                continue;
            }
        }
        if (b->kind == Block::End) {
            ++readAt_;
            offset_ = 0;
            publishPosition(want, b->srcEnd);
            // Ended before the sync is posted: its handler must find the stream stopped. The sync
            // goes out once the device has played up to here; until then the stream still sounds.
            const bool loops = looping_.load(std::memory_order_acquire);
            if (!loops) {
                State playing = State::Playing;
                // endPending_ is set before the state turns Ended, so audible() never sees Ended
                // without it; only a Playing stream becomes Ended.
                endPending_.store(true, std::memory_order_release);
                state_.compare_exchange_strong(playing, State::Ended);
                ended = true;
            }
            // Every End block is reported to the mixer at its mixer frame, looping or not.
            mixer.endAt(handle_, mixerFrame + static_cast<uint64_t>(done));
            if (!loops)
                break;
            continue;
        }
        const int n = std::min(frames - done, b->frames - offset_);
        if (done == 0)
            pullStart_ = b->srcStart + (b->srcEnd - b->srcStart) * offset_ / b->frames;
        std::memcpy(dst + 2 * done, b->data + 2 * offset_, static_cast<size_t>(n) * 2 * sizeof(float));
        offset_ += n;
        done += n;
        publishPosition(want, b->srcStart + (b->srcEnd - b->srcStart) * offset_ / b->frames);
        if (offset_ == b->frames) {
            ++readAt_;
            offset_ = 0;
        }
        stalled_.store(false, std::memory_order_relaxed);
    }
    // Frames not pulled (starved queue or the end) are silence, so the caller can always add the
    // whole buffer.
    std::fill(dst + 2 * done, dst + 2 * frames, 0.0f);
    return done;
}

void Stream::render(float* mix, int frames, Mixer& mixer, uint64_t mixerFrame) noexcept {
    if (renderedTo_ > mixerFrame) {
        // Started part-way through this stretch by the stream it follows, which rendered that part.
        const int done =
            static_cast<int>(std::min<uint64_t>(renderedTo_ - mixerFrame, static_cast<uint64_t>(frames)));
        mix += 2 * done;
        frames -= done;
        mixerFrame += static_cast<uint64_t>(done);
    }
    // scratch_ holds only kMaxRenderFrames frames, so larger requests render nothing.
    if (frames <= 0 || state() != State::Playing || frames > kMaxRenderFrames)
        return;
    // A near-end sync goes out once per end decoded, as soon as the render side sees the count
    // change.
    if (const uint32_t decoded = endsDecoded_.load(std::memory_order_acquire); decoded != endsAnnounced_) {
        endsAnnounced_ = decoded;
        mixer.notifier().post(handle_, kSyncNearEnd);
    }
    float* buf = scratch_.get();
    bool ended = false;
    const int pulled = pull(buf, frames, mixer, mixerFrame, ended);
    if (pulled > 0) {
        const uint64_t h = heard_.load(std::memory_order_relaxed);
        const uint64_t n = spanCount_.load(std::memory_order_relaxed); // single writer
        spans_[n % kSpans].span.store(Span{mixerFrame, mixerFrame + static_cast<uint64_t>(pulled), pullStart_,
                                           static_cast<int64_t>(h & kPosMask), h >> 48});
        // The count is published after the span is stored, so heardPosition() never reads a slot
        // beyond it.
        spanCount_.store(n + 1, std::memory_order_release);
    }
    heardFrom_ = mixerFrame;
    renderedTo_ = mixerFrame + static_cast<uint64_t>(frames);
    for (int i = 0; i < 2 * frames; ++i)
        mix[i] += buf[i];
    // Gapless: the next stream's first frame follows this one's last, in the same buffer.
    if (ended) {
        if (Stream* next = next_.exchange(nullptr, std::memory_order_acq_rel)) {
            State stopped = State::Stopped;
            if (next->state_.compare_exchange_strong(stopped, State::Playing))
                next->render(mix + 2 * pulled, frames - pulled, mixer,
                             mixerFrame + static_cast<uint64_t>(pulled));
        }
    }
}

void Stream::keepHeard(const float* mix, uint64_t chunkStart, int chunkFrames) noexcept {
    // Does nothing unless render() ran for this chunk; heardFrom_ is cleared so each chunk is kept
    // once.
    if (heardFrom_ == UINT64_MAX)
        return;
    const auto skip = static_cast<int>(heardFrom_ - chunkStart);
    heardFrom_ = UINT64_MAX;
    history_.push(mix + 2 * skip, chunkFrames - skip);
    historyEnd_.store(chunkStart + static_cast<uint64_t>(chunkFrames), std::memory_order_release);
}

void Stream::checkpoint(int slot, uint64_t frame) noexcept {
    Checkpoint& c = checkpoints_[static_cast<size_t>(slot)];
    if (state() != State::Playing) {
        // A stream that is not playing leaves its slot empty, so rewinding to it fails.
        c.tag = 0;
        return;
    }
    // The tag is frame + 1 so that mixer frame 0 still gets a nonzero tag.
    c = Checkpoint{frame + 1,
                   readAt_,
                   offset_,
                   heard_.load(std::memory_order_relaxed),
                   history_.written(),
                   historyEnd_.load(std::memory_order_relaxed),
                   renderedTo_,
                   spanCount_.load(std::memory_order_relaxed)};
}

bool Stream::canRewindTo(int slot, uint64_t frame) const noexcept {
    const Checkpoint& c = checkpoints_[static_cast<size_t>(slot)];
    // The checkpoint must be for this exact frame, and the block it read must still be kept in
    // taken_.
    return c.tag == frame + 1 && taken_->reaches(c.readIndex);
}

void Stream::rewindTo(int slot) noexcept {
    const Checkpoint& c = checkpoints_[static_cast<size_t>(slot)];
    // The spans of what was taken back go too: the position heard is read from those before.
    spanCount_.store(c.spanCount, std::memory_order_release);
    // Blocks from here on are still in taken_, so front() reads them again before taking new ones
    // from the queue.
    readAt_ = c.readIndex;
    offset_ = c.offset;
    heard_.store(c.heard, std::memory_order_release);
    history_.rewindTo(c.historyWritten);
    historyEnd_.store(c.historyEnd, std::memory_order_release);
    renderedTo_ = c.renderedTo;
}

void Stream::forgetAfter(uint64_t frame) noexcept {
    for (Checkpoint& c : checkpoints_)
        if (c.tag > frame + 1)
            c.tag = 0;
}

} // namespace audio
