/*
 * Simulates an output device on a manual clock. advance() steps the clock one period at a time: it
 * runs the engine's housekeeping, calls the mixer while the device is started, awake and not
 * suspended, and appends what it plays to captured_ as interleaved stereo, or silence when it
 * makes no call. held_ counts the rendered frames the device still holds, at most latency_; loss,
 * drop and rewind act on that tail of captured_. Faults armed by loseAfter and suspendAfter count
 * down only frames actually rendered.
 */
#include "audio/engine.h"
#include "audio/mixer.h"
#include "audio/output.h"

#include <algorithm>

namespace audio {

bool VirtualOutput::start(Mixer& mixer, int rate) {
    mixer_ = &mixer;
    rate_ = rate;
    if (lost_) {
        // The wait is measured in device frames: at 48000 Hz a backAfterMs of 500 needs 24000
        // frames since the loss, and a negative value keeps the device lost.
        const bool back = backAfterMs_ >= 0 && (clock_ - lostAt_) * 1000.0 >= backAfterMs_ * rate_;
        if (!back) {
            failure_ = lossReason_;
            return false;
        }
        lost_ = false;
    }
    started_ = true;
    resting_ = false;
    held_ = 0;
    return true;
}

void VirtualOutput::stop() {
    started_ = false;
}

void VirtualOutput::loseAfter(int64_t frames, double backAfterMs, const std::string& reason) {
    loseIn_ = frames;
    backAfterMs_ = backAfterMs;
    lossReason_ = reason;
}

void VirtualOutput::suspendAfter(int64_t frames, int failures) {
    suspendIn_ = frames;
    resumeFailures_ = failures;
}

void VirtualOutput::lose(const std::string& reason) {
    // What the device held is gone with it.
    const size_t unheard = std::min(captured_.size(), static_cast<size_t>(held_) * 2);
    std::fill(captured_.end() - static_cast<std::ptrdiff_t>(unheard), captured_.end(), int16_t{0});
    held_ = 0;
    lost_ = true;
    lossReason_ = reason;
    lostAt_ = clock_;
    started_ = false;
    reportLost(reason, now());
}

void VirtualOutput::injectFaults(int64_t rendered) {
    // A count of -1 is disarmed; one that reaches zero during a period fires once, after that
    // period is rendered.
    if (loseIn_ >= 0 && (loseIn_ -= rendered) <= 0) {
        loseIn_ = -1;
        lose(lossReason_);
    }
    if (suspendIn_ >= 0 && (suspendIn_ -= rendered) <= 0) {
        suspendIn_ = -1;
        suspended_ = true;
    }
}

double VirtualOutput::now() const {
    return rate_ > 0 ? static_cast<double>(clock_) / rate_ : 0.0;
}

bool VirtualOutput::rest() {
    resting_ = true;
    return true;
}

bool VirtualOutput::drop() {
    // The whole device buffer, latency_ frames, counts as never played.
    const size_t unheard = std::min(captured_.size(), static_cast<size_t>(latency_) * 2);
    std::fill(captured_.end() - static_cast<std::ptrdiff_t>(unheard), captured_.end(), int16_t{0});
    resting_ = true;
    held_ = 0;
    return true;
}

void VirtualOutput::rewind() {
    rerender_ = false;
    // captured() is what the device plays, in order: the frames given back are replaced where they were.
    const int64_t back = mixer_->rewindable(
        std::min<int64_t>(held_, static_cast<int64_t>(captured_.size() / 2)) - kRewindKeepFrames);
    if (back <= 0)
        return;
    if (!mixer_->rewind(back))
        return;
    renderedAgain_.fetch_add(static_cast<uint64_t>(back), std::memory_order_relaxed);
    const size_t at = captured_.size() - static_cast<size_t>(back) * 2;
    mixer_->render(captured_.data() + at, static_cast<int>(back),
                   static_cast<double>(clock_ + latency_ - back) / rate_, false, now());
}

bool VirtualOutput::wake() {
    if (!started_)
        return false;
    resting_ = false;
    return true;
}

void VirtualOutput::advance(int64_t frames, Engine& engine) {
    if (!mixer_)
        return;
    while (frames > 0) {
        const int n = static_cast<int>(std::min<int64_t>(frames, kPeriod));
        engine.keepDevice(now()); // what the keeper's thread does for a real device
        engine.restIfIdle();      // and the read-ahead thread
        engine.topUpAll();
        if (suspended_ && started_) {
            // The system tries to resume the device at each period; it holds what it held meanwhile.
            if (resumeFailures_ > 0) {
                --resumeFailures_;
                // Only kRecoverTries failed resumes in a row turn the suspension into a loss; a
                // successful resume resets the count.
                if (++failedResumes_ >= kRecoverTries) {
                    suspended_ = false;
                    failedResumes_ = 0;
                    lose("Input/output error");
                }
            } else {
                suspended_ = false;
                failedResumes_ = 0;
            }
        }
        const bool calls = started_ && !resting_ && !suspended_;
        if (rerender_ && calls)
            rewind();
        rerender_ = false;
        const size_t at = captured_.size();
        // captured_ grows every period, so its length follows the clock; periods without a call
        // stay zero.
        captured_.resize(at + static_cast<size_t>(n) * 2, 0);
        if (calls) {
            mixer_->render(captured_.data() + at, n, static_cast<double>(clock_ + latency_) / rate_, ranDry_,
                           now());
            ranDry_ = false;
            // The buffer holds at most latency_ frames; anything older is taken as played.
            held_ = std::min(latency_, held_ + n);
        } else if (!suspended_) {
            held_ = std::max<int64_t>(0, held_ - n); // played out
        }
        clock_ += n;
        frames -= n;
        if (calls)
            injectFaults(n);
    }
}

void VirtualOutput::runDry(int64_t silentFrames, Engine& engine) {
    if (!mixer_ || resting_ || !started_)
        return;
    engine.topUpAll();
    const int64_t due = clock_ + latency_; // when the late call's first frame was wanted
    // The device plays silentFrames of silence while it waits for the late call. That call's
    // period is rendered into dropped_ and never heard, and the mixer is told it came late
    // whenever any silent frames passed.
    captured_.resize(captured_.size() + static_cast<size_t>(silentFrames) * 2, 0);
    clock_ += silentFrames;
    dropped_.resize(static_cast<size_t>(kPeriod) * 2);
    mixer_->render(dropped_.data(), kPeriod, static_cast<double>(due) / rate_, ranDry_, now());
    if (clock_ > due)
        mixer_->lastBufferLate();
    // The next render is told the device ran dry, and the device now holds nothing.
    ranDry_ = true;
    held_ = 0;
}

} // namespace audio
