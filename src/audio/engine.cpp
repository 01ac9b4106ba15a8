#include "audio/engine.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace audio {

namespace {
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How often the keeper asks a running output whether its device is still there.
constexpr double kCheckEvery = 0.5;
// How long the end waits for a keeper busy opening a device.
constexpr auto kKeeperLimit = std::chrono::milliseconds(200);
} // namespace

Engine::Engine(std::unique_ptr<Output> output, int rate, std::vector<OutputFactory> reopen)
    : rate_(rate), reopen_(std::move(reopen)) {
    output->listen(this);
    current_.store(output.get(), std::memory_order_release);
    outputs_.push_back(std::move(output));
    config_.deviceRate = rate;
    mixer_.setRate(rate);
    mixer_.setIdleGrace(int64_t{rate} * kRestGraceMs / 1000);
}

void Engine::restIfIdle() {
    std::lock_guard device(deviceMutex_);
    if (resting() || deviceLost() || !mixer_.idle())
        return;
    {
        // The mixer's view may predate a stream that started since: a playing stream keeps it running.
        std::lock_guard lock(mutex_);
        for (auto& [h, s] : streams_)
            if (s->state() == Stream::State::Playing)
                return;
    }
    if (output().rest()) {
        resting_.store(true, std::memory_order_release);
        mixer_.chain().clearState(); // a tail left then is not heard when the device wakes
    }
}

void Engine::restNow() {
    std::lock_guard device(deviceMutex_);
    if (resting() || deviceLost())
        return; // a lost device is taken by the keeper, which puts the streams where they were heard
    std::vector<std::shared_ptr<Stream>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [h, s] : streams_) {
            if (s->state() == Stream::State::Playing)
                return; // another stream plays on: it must not lose what the device holds
            if (!s->decodeOnly())
                all.push_back(s);
        }
    }
    if (!output().drop())
        return;
    // The device's clock stands where it stopped: the last frame it played.
    const uint64_t heard = mixer_.reportedFrame(output().now());
    resting_.store(true, std::memory_order_release);
    mixer_.dropped();
    for (auto& s : all)
        s->rewind(heard);
}

void Engine::rerender() {
    if (!resting())
        output().rerender();
}

bool Engine::wakeOutput() {
    std::lock_guard device(deviceMutex_);
    mixer_.clearIdle();
    if (deviceLost()) {
        // Play while the device is away tries again at once.
        {
            std::lock_guard lock(lossMutex_);
            retryNow_ = true;
        }
        lossSignal_.notify_all();
        return false;
    }
    if (!resting())
        return true;
    if (!output().wake())
        return false;
    resting_.store(false, std::memory_order_release);
    return true;
}

bool Engine::start() {
    if (!output().start(mixer_, rate_))
        return false;
    // The device took a rate of its own: the streams convert to that one.
    if (const int opened = output().openedRate(); opened > 0 && opened != rate_) {
        rate_ = opened;
        config_.deviceRate = opened;
        mixer_.setIdleGrace(int64_t{opened} * kRestGraceMs / 1000);
    }
    started_ = true;
    readAhead_ = std::thread([this] { readAheadLoop(); });
    if (!output().manual())
        keeper_ = std::thread([this] { keeperLoop(); });
    return true;
}

const std::string& Engine::failure() const {
    return current_.load(std::memory_order_acquire)->failure();
}

std::string Engine::deviceFailure() const {
    std::lock_guard lock(lossMutex_);
    return deviceLost() ? lossReason_ : std::string();
}

void Engine::deviceLost(const std::string& reason, double at) {
    {
        std::lock_guard lock(lossMutex_);
        if (deviceLost())
            return; // one loss at a time; a stale output's word is not news
        lost_.store(true, std::memory_order_release);
        lossPending_ = true;
        lostAt_ = at;
        lossReason_ = reason;
        nextRetry_ = at + kFirstRetry;
        retryPause_ = kFirstRetry * 2;
    }
    lossSignal_.notify_all();
}

void Engine::takeLoss(double lostAt) {
    Output& gone = output();
    gone.stop(); // bounded: a thread stuck in the device is left behind
    const uint64_t heard = mixer_.reportedFrame(lostAt);
    std::vector<std::shared_ptr<Stream>> all;
    std::vector<uint32_t> paused;
    {
        std::lock_guard lock(mutex_);
        for (auto& [h, s] : streams_) {
            if (s->decodeOnly())
                continue;
            if (s->state() == Stream::State::Playing && s->pause())
                paused.push_back(h);
            all.push_back(s);
        }
    }
    resting_.store(true, std::memory_order_release);
    mixer_.dropped();
    for (auto& s : all)
        s->rewind(heard); // what the device held was never heard
    for (uint32_t h : paused)
        mixer_.notifier().postDevice(h, kDeviceLost);
}

Output* Engine::reopen(std::unique_ptr<Output>& made, std::string& failure) {
    if (reopen_.empty()) {
        Output* same = &output();
        if (same->start(mixer_, rate_))
            return same;
        failure = same->failure();
        return nullptr;
    }
    for (const OutputFactory& make : reopen_) {
        std::unique_ptr<Output> out = make();
        out->listen(this);
        out->keepRate();
        if (out->start(mixer_, rate_)) {
            made = std::move(out);
            return made.get();
        }
        failure = out->failure();
        if (out->stuck())
            (void)out.release(); // its thread may still use it
    }
    return nullptr;
}

void Engine::keepDevice(double now) {
    bool pending = false;
    double lostAt = 0.0;
    {
        std::lock_guard lock(lossMutex_);
        pending = std::exchange(lossPending_, false);
        lostAt = lostAt_;
    }
    if (pending) {
        std::lock_guard device(deviceMutex_);
        takeLoss(lostAt);
    }
    {
        std::lock_guard lock(lossMutex_);
        if (!deviceLost() || lossPending_ || keeperQuit_ || (!retryNow_ && now < nextRetry_))
            return;
        retryNow_ = false;
    }
    std::unique_ptr<Output> made;
    std::string failure;
    Output* opened = reopen(made, failure);
    if (!opened) {
        std::lock_guard lock(lossMutex_);
        nextRetry_ = now + retryPause_;
        retryPause_ = std::min(retryPause_ * 2, kLongestRetry);
        return;
    }
    {
        std::lock_guard device(deviceMutex_);
        if (made) {
            outputs_.push_back(std::move(made));
            current_.store(opened, std::memory_order_release);
        }
        mixer_.clearIdle();
        resting_.store(false, std::memory_order_release);
        std::lock_guard lock(lossMutex_);
        lost_.store(false, std::memory_order_release);
        retryPause_ = kFirstRetry;
    }
    mixer_.notifier().postDevice(0, kDeviceBack);
}

void Engine::keeperLoop() {
    double nextCheck = steadySeconds() + kCheckEvery;
    while (true) {
        {
            std::unique_lock lock(lossMutex_);
            const double until = deviceLost() ? nextRetry_ : nextCheck;
            const auto wait =
                std::chrono::duration<double>(std::clamp(until - steadySeconds(), 0.0, kCheckEvery));
            lossSignal_.wait_for(lock, wait, [this] { return keeperQuit_ || lossPending_ || retryNow_; });
            if (keeperQuit_)
                break;
        }
        // ALSA's and PortAudio's clocks are the steady clock, give or take an offset.
        keepDevice(steadySeconds());
        if (steadySeconds() >= nextCheck) {
            nextCheck = steadySeconds() + kCheckEvery;
            std::lock_guard device(deviceMutex_);
            if (!deviceLost() && !resting())
                output().check();
        }
    }
    keeperDone_.release();
}

bool Engine::shutdown() {
    if (shutDown_)
        return clean_;
    shutDown_ = true;
    // The read-ahead thread goes first: it may be resting the device.
    quit_.store(true, std::memory_order_release);
    mixer_.wakeReadAhead();
    if (readAhead_.joinable())
        readAhead_.join();
    {
        std::lock_guard lock(lossMutex_);
        keeperQuit_ = true;
    }
    lossSignal_.notify_all();
    if (keeper_.joinable()) {
        if (keeperDone_.try_acquire_for(kKeeperLimit)) {
            keeper_.join();
        } else {
            keeper_.detach(); // opening a device that does not answer
            clean_ = false;
        }
    }
    if (started_ && clean_)
        output().stop();
    for (auto& out : outputs_)
        clean_ = clean_ && !out->stuck();
    for (auto& [handle, stream] : streams_)
        mixer_.notifier().removeChannel(handle);
    return clean_;
}

Engine::~Engine() {
    shutdown();
    // A thread stuck in its device may still use its output.
    for (auto& out : outputs_)
        if (out->stuck())
            (void)out.release();
}

void Engine::setReadAheadMs(int ms) {
    std::lock_guard lock(mutex_);
    config_.readAheadMs = std::clamp(ms, 50, 5000);
}

uint32_t Engine::nextHandle() {
    if (++lastHandle_ == 0)
        ++lastHandle_;
    return lastHandle_;
}

uint32_t Engine::createStream(const std::string& path, bool decodeOnly, bool loop) {
    StreamConfig config;
    uint32_t handle;
    {
        std::lock_guard lock(mutex_);
        config = config_;
        handle = nextHandle();
    }
    std::shared_ptr<Stream> stream = Stream::open(handle, path, decodeOnly, config, mixer_.gate());
    if (!stream)
        return 0;
    stream->setLooping(loop);
    if (!decodeOnly) {
        // Read ahead in full now: a device asks for a whole buffer at its first call, and the
        // read-ahead thread may not have run by then.
        stream->fillAll();
        if (!mixer_.attach(stream.get()))
            return 0;
    }
    {
        std::lock_guard lock(mutex_);
        streams_[handle] = stream;
    }
    wakeReadAhead();
    return handle;
}

bool Engine::freeStream(uint32_t handle) {
    std::shared_ptr<Stream> stream;
    std::shared_ptr<Stream> before; // the stream this one was queued after
    uint32_t after = 0;             // the stream queued after this one
    {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(handle);
        if (it == streams_.end())
            return false;
        stream = std::move(it->second);
        streams_.erase(it);
        for (auto n = nextOf_.begin(); n != nextOf_.end();) {
            if (n->second == handle && streams_.count(n->first))
                before = streams_[n->first];
            if (n->first == handle)
                after = n->second;
            if (n->first == handle || n->second == handle)
                n = nextOf_.erase(n);
            else
                ++n;
        }
    }
    if (before)
        before->unsetNext(stream.get()); // the render thread can no longer start it: detach waits
    // A queued stream that has not started goes with the stream it was to follow.
    const bool takeNext = !stream->decodeOnly() && stream->takeNext() != nullptr;
    if (!stream->decodeOnly())
        mixer_.detach(stream.get());
    mixer_.notifier().removeChannel(handle);
    mixer_.chain().streamFreed(handle);
    if (takeNext && after != 0)
        freeStream(after);
    return true;
}

bool Engine::setNext(uint32_t channel, uint32_t next) {
    std::shared_ptr<Stream> stream = find(channel);
    if (!stream || stream->decodeOnly())
        return false;
    if (next == 0) {
        stream->takeNext();
        std::lock_guard lock(mutex_);
        nextOf_.erase(channel);
        return true;
    }
    std::shared_ptr<Stream> queued = find(next);
    if (!queued || queued == stream || queued->decodeOnly() || queued->state() != Stream::State::Stopped ||
        queued->position() != 0)
        return false;
    {
        std::lock_guard lock(mutex_);
        nextOf_[channel] = next;
    }
    stream->setNext(queued.get());
    wakeReadAhead(); // a stream holding its converter's end for a join hands it over now
    return true;
}

std::shared_ptr<Stream> Engine::find(uint32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(handle);
    return it == streams_.end() ? nullptr : it->second;
}

std::shared_ptr<Stream> Engine::nextOf(uint32_t channel) {
    std::lock_guard lock(mutex_);
    auto it = nextOf_.find(channel);
    if (it == nextOf_.end())
        return nullptr;
    auto s = streams_.find(it->second);
    return s == streams_.end() ? nullptr : s->second;
}

void Engine::wakeReadAhead() {
    mixer_.wakeReadAhead();
}

void Engine::topUpAll() {
    std::vector<std::shared_ptr<Stream>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [h, s] : streams_)
            all.push_back(s);
    }
    for (auto& s : all)
        s->fillAll();
}

void Engine::readAheadLoop() {
    // Sleeps until woken: by the render side when a queue has room again or the device may rest, by
    // the UI thread after a seek, a new stream or a play.
    std::vector<std::shared_ptr<Stream>> all;
    while (true) {
        // The count before the flag: a quit that comes after this load also changes the count.
        const uint32_t seen = mixer_.readAheadWakes();
        if (quit_.load(std::memory_order_acquire))
            return;
        {
            std::lock_guard lock(mutex_);
            for (auto& [h, s] : streams_)
                if (!s->decodeOnly())
                    all.push_back(s);
        }
        // One block per stream in turn, so no stream starves while another decodes a long way.
        bool busy = true;
        while (busy && !quit_.load(std::memory_order_acquire)) {
            busy = false;
            for (auto& s : all)
                busy = s->fillStep() || busy;
        }
        all.clear(); // the last reference to a freed stream may go here
        restIfIdle();
        mixer_.waitForReadAhead(seen);
    }
}

uint32_t Engine::setSync(uint32_t channel, uint32_t type, SyncProc* proc, void* user) {
    std::shared_ptr<Stream> stream = find(channel);
    if (!stream || !proc)
        return 0;
    uint32_t sync;
    {
        std::lock_guard lock(mutex_);
        sync = nextHandle();
    }
    mixer_.notifier().add(sync, channel, type, proc, user);
    return sync;
}

bool Engine::removeSync(uint32_t channel, uint32_t sync) {
    return mixer_.notifier().remove(channel, sync);
}

uint32_t Engine::setEffect(uint32_t channel, int type, int priority) {
    std::shared_ptr<Stream> stream = find(channel);
    if (!stream || stream->decodeOnly())
        return 0;
    uint32_t fx;
    {
        std::lock_guard lock(mutex_);
        fx = nextHandle();
    }
    return mixer_.chain().add(channel, fx, type, priority) ? fx : 0;
}

bool Engine::setEffectParameters(uint32_t fx, const void* params) {
    return params && mixer_.chain().setParameters(fx, params);
}

bool Engine::removeEffect(uint32_t channel, uint32_t fx) {
    std::shared_ptr<Stream> stream = find(channel);
    if (!stream)
        return false;
    const Stream::State s = stream->state();
    return mixer_.chain().remove(channel, fx, s == Stream::State::Playing || s == Stream::State::Paused);
}

void Engine::played(uint32_t channel) {
    mixer_.chain().streamPlayed(channel);
}

bool Engine::spectrum(uint32_t channel, float* out512) {
    std::shared_ptr<Stream> stream = find(channel);
    if (!stream || stream->decodeOnly())
        return false;
    const uint64_t leaving = leavingFrame();
    const History::Mark mark = stream->heardMark(leaving);
    SpectrumCache& last = lastSpectrum_;
    if (last.channel != channel || !(last.mark == mark)) {
        float samples[Spectrum::kSize];
        stream->heardMono(samples, Spectrum::kSize, leaving);
        spectrum_.magnitudes(samples, last.magnitudes.data());
        last.channel = channel;
        last.mark = mark;
    }
    std::copy(last.magnitudes.begin(), last.magnitudes.end(), out512);
    return true;
}

} // namespace audio
