#include "audio/mixer.h"

#include "audio/analysis.h"
#include "audio/reverb.h"
#include "audio/stream.h"

#include <algorithm>
#include <cmath>

namespace audio {

// An effect keeps a state at every checkpoint; the reverb's reach back is from one to the next.
static_assert(Stream::kCheckpoints == Effect::kStateSlots &&
              Stream::kCheckpointFrames <= Reverb::kJournalFrames);

Mixer::Mixer() : mix_(std::make_unique<float[]>(Stream::kMaxRenderFrames * 2)) {
    for (auto& slot : slots_)
        slot.store(nullptr, std::memory_order_relaxed);
    std::fill(std::begin(checkpointAt_), std::end(checkpointAt_), UINT64_MAX);
}

bool Mixer::attach(Stream* stream) {
    for (auto& slot : slots_) {
        Stream* expected = nullptr;
        if (slot.compare_exchange_strong(expected, stream))
            return true;
    }
    return false;
}

void Mixer::detach(Stream* stream) {
    for (auto& slot : slots_) {
        Stream* expected = stream;
        if (slot.compare_exchange_strong(expected, nullptr))
            break;
    }
    gate_.waitForPass();
}

void Mixer::setVolume(uint32_t left, uint32_t right) {
    volume_.store((left & 0xFFFF) | ((right & 0xFFFF) << 16), std::memory_order_release);
}

uint32_t Mixer::volume() const {
    return volume_.load(std::memory_order_acquire);
}

namespace {
// A device that takes its buffers in bursts (a pipe, a sink behind a blocking write) reports a playhead
// that races through each burst and then stands still until the next. The answer runs on the output's
// clock from the last one and leans towards the reported playhead over kLeanSeconds, never passing
// it; further behind than kSnapSeconds (a start, a wake after rest) it jumps there. On a device whose
// reports are steady both are the same.
constexpr double kLeanSeconds = 0.5;
constexpr double kSnapSeconds = 0.2;
} // namespace

double Mixer::reportedAt(double now) const {
    playhead_.loadIfNewer(seenHead_, seenSeq_);
    const Playhead& p = seenHead_;
    const double unheard = std::clamp(static_cast<double>(p.frames) - (now - p.dacTime) * rate_, 0.0,
                                      static_cast<double>(History::kMaxUnheard));
    return std::max(0.0, static_cast<double>(p.end) - unheard);
}

uint64_t Mixer::reportedFrame(double now) const {
    if (!(now > 0.0)) {
        playhead_.loadIfNewer(seenHead_, seenSeq_);
        return seenHead_.end;
    }
    return static_cast<uint64_t>(std::llround(reportedAt(now)));
}

uint64_t Mixer::leavingFrame(double now) const {
    if (!(now > 0.0)) {
        playhead_.loadIfNewer(seenHead_, seenSeq_);
        return seenHead_.end; // a device without a clock: take what was rendered as heard
    }
    const double reported = reportedAt(now);
    double frame = reported;
    if (shown_.valid && now >= shown_.now) {
        const double elapsed = now - shown_.now;
        const double predicted = shown_.frame + elapsed * rate_;
        if (reported - predicted <= kSnapSeconds * rate_)
            frame = std::min(reported,
                             predicted + (reported - predicted) * std::min(1.0, elapsed / kLeanSeconds));
    }
    shown_ = Shown{true, now, frame};
    return static_cast<uint64_t>(std::llround(frame));
}

void Mixer::endAt(uint32_t handle, uint64_t frame) noexcept {
    unrepeatable_ = true; // rendered again, the end would be posted twice
    if (pendingCount_ == kPendingEnds)
        postEnds(UINT64_MAX); // never lose an end: an early one is better than none
    pendingEnds_[pendingCount_++] = PendingEnd{handle, frame};
}

void Mixer::postEnds(uint64_t heardBy) noexcept {
    int kept = 0;
    for (int i = 0; i < pendingCount_; ++i) {
        const PendingEnd e = pendingEnds_[i];
        if (e.frame > heardBy) {
            pendingEnds_[kept++] = e;
            continue;
        }
        for (auto& slot : slots_) {
            Stream* s = slot.load(std::memory_order_acquire);
            if (s && s->handle() == e.handle)
                s->endHeard();
        }
        notifier_.post(e.handle, kSyncEnd);
    }
    pendingCount_ = kept;
}

void Mixer::dropped() {
    resend_.clear();
    postEnds(UINT64_MAX);
    barrier_ = rendered_;
    chain_.clearState(); // a tail that went with what the device held does not come back later
    limiter_.reset();
}

void Mixer::checkpoint() noexcept {
    const int slot = static_cast<int>((rendered_ / Stream::kCheckpointFrames) % Stream::kCheckpoints);
    checkpointAt_[slot] = rendered_;
    limiter_.saveState(slot, rendered_);
    ramp_.saveState(slot, rendered_);
    for (auto& s : slots_)
        if (Stream* stream = s.load(std::memory_order_acquire))
            stream->checkpoint(slot, rendered_);
    chain_.checkpoint(slot, rendered_);
}

bool Mixer::canRewindTo(int slot, uint64_t frame) const noexcept {
    if (checkpointAt_[slot] != frame)
        return false;
    // Every stream that plays now or sounded since must be able to go back there.
    for (const auto& s : slots_) {
        const Stream* stream = s.load(std::memory_order_acquire);
        if (stream && (stream->state() == Stream::State::Playing || stream->renderedAfter(frame)) &&
            !stream->canRewindTo(slot, frame))
            return false;
    }
    return true;
}

int64_t Mixer::rewindable(int64_t frames) noexcept {
    if (frames <= 0 || resend_.queued() > 0)
        return 0;
    gate_.enter(); // streams are not freed meanwhile
    constexpr uint64_t step = Stream::kCheckpointFrames;
    const uint64_t from = std::max(barrier_, rendered_ - std::min(rendered_, static_cast<uint64_t>(frames)));
    int64_t result = 0;
    // The earliest checkpoint that will do: the more is rendered again, the sooner the change is heard.
    for (uint64_t at = (from + step - 1) / step * step; at < rendered_; at += step) {
        if (canRewindTo(static_cast<int>((at / step) % Stream::kCheckpoints), at)) {
            result = static_cast<int64_t>(rendered_ - at);
            break;
        }
    }
    gate_.leave();
    return result;
}

bool Mixer::rewind(int64_t frames) noexcept {
    if (frames <= 0 || static_cast<uint64_t>(frames) > rendered_ || resend_.queued() > 0)
        return false;
    gate_.enter();
    const uint64_t to = rendered_ - static_cast<uint64_t>(frames);
    const int slot = static_cast<int>((to / Stream::kCheckpointFrames) % Stream::kCheckpoints);
    // All or nothing: a stream left where it is would skip what was taken back.
    if (to < barrier_ || !canRewindTo(slot, to)) {
        gate_.leave();
        return false;
    }
    for (auto& s : slots_) {
        if (Stream* stream = s.load(std::memory_order_acquire)) {
            if (stream->renderedAfter(to) && stream->canRewindTo(slot, to))
                stream->rewindTo(slot);
            stream->forgetAfter(to);
        }
    }
    chain_.rewindTo(slot, to);
    limiter_.restoreState(slot, to);
    ramp_.restoreState(slot, to);
    for (uint64_t& at : checkpointAt_)
        if (at != UINT64_MAX && at > to)
            at = UINT64_MAX;
    rendered_ = to;
    resend_.clear(); // what it kept was partly given back
    gate_.leave();
    return true;
}

void Mixer::render(int16_t* out, int frames, double dacTime, bool ranDry, double now) noexcept {
    gate_.enter();
    if (ranDry) {
        resend_.deviceRanDry();
        resentCount_.store(resend_.resent(), std::memory_order_release);
    }
    const uint32_t v = volume_.load(std::memory_order_acquire);
    bool playing = false;
    bool fine = false;     // a source finer than 16 bits plays: dither what the device gets
    uint64_t sounding = 0; // which streams play
    for (auto& slot : slots_) {
        const Stream* s = slot.load(std::memory_order_acquire);
        const bool plays = s && s->state() == Stream::State::Playing;
        playing = playing || plays;
        fine = fine || (plays && s->sourceBits() > 16);
        sounding = plays ? sounding * 31 + s->handle() + 1 : sounding;
    }
    // A gain glides only within sound that goes on: a stream starting, or resuming, starts at it.
    if (sounding != sounding_)
        ramp_.jump(v);
    sounding_ = sounding;
    const int64_t quiet = quietFrames_.load(std::memory_order_relaxed);
    quietFrames_.store(playing ? 0 : quiet + frames, std::memory_order_release);
    if (!playing && quiet < idleGrace_ && quiet + frames >= idleGrace_)
        wakeReadAhead(); // it lets the device rest
    passes_.fetch_add(1, std::memory_order_relaxed);
    int16_t* const first = out;
    const int total = frames;
    // What the device dropped goes first: the same frames, in the same order, nothing new before them.
    const int again = resend_.take(out, frames);
    out += 2 * again;
    frames -= again;
    if (again > 0 || resend_.queued() > 0)
        barrier_ = rendered_; // frames handed over twice are not rendered again
    while (frames > 0) {
        // Chunks end at checkpoints, so that the device may give back anything from one on.
        const uint64_t into = rendered_ % Stream::kCheckpointFrames;
        if (into == 0)
            checkpoint();
        const int n = static_cast<int>(
            std::min<uint64_t>(static_cast<uint64_t>(frames), Stream::kCheckpointFrames - into));
        float* mix = mix_.get();
        std::fill(mix, mix + 2 * n, 0.0f);
        for (auto& slot : slots_) {
            if (Stream* s = slot.load(std::memory_order_acquire))
                s->render(mix, n, *this, rendered_);
        }
        chain_.process(mix, n);
        limiter_.process(mix, n);
        for (auto& slot : slots_) {
            if (Stream* s = slot.load(std::memory_order_acquire))
                s->keepHeard(mix, rendered_, n);
        }
        ramp_.process(mix, n, v);
        toDevice(mix, static_cast<size_t>(2 * n), SampleFormat::S16, out, fine ? &tpdf_ : nullptr);
        out += 2 * n;
        frames -= n;
        rendered_ += static_cast<uint64_t>(n);
        if (unrepeatable_) {
            barrier_ = rendered_;
            unrepeatable_ = false;
        }
    }
    // The frames still waiting to go out again are the newest rendered: this buffer ends before them.
    const uint64_t end = rendered_ - static_cast<uint64_t>(resend_.queued());
    playhead_.store(Playhead{end, total, dacTime});
    resend_.handedOver(first, total);
    // Ends the device plays before its next call: what it holds before this buffer, then this buffer.
    const double held = now < 0.0 ? 0.0 : std::max(0.0, (dacTime - now) * rate_);
    postEnds(end - std::min<uint64_t>(end, static_cast<uint64_t>(std::llround(held))));
    gate_.leave();
}

} // namespace audio
