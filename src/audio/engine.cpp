#include "audio/engine.h"

#include <algorithm>
#include <vector>

namespace audio {

Engine::Engine(std::unique_ptr<Output> output, int rate) : rate_(rate), output_(std::move(output)) {
    config_.deviceRate = rate;
    mixer_.setRate(rate);
    mixer_.setIdleGrace(int64_t{rate} * kRestGraceMs / 1000);
}

void Engine::restIfIdle() {
    std::lock_guard device(deviceMutex_);
    if (resting() || !mixer_.idle())
        return;
    {
        // The mixer's view may predate a stream that started since: a playing stream keeps it running.
        std::lock_guard lock(mutex_);
        for (auto& [h, s] : streams_)
            if (s->state() == Stream::State::Playing)
                return;
    }
    if (output_->rest()) {
        resting_.store(true, std::memory_order_release);
        mixer_.chain().clearState(); // a tail left then is not heard when the device wakes
    }
}

void Engine::restNow() {
    std::lock_guard device(deviceMutex_);
    if (resting())
        return;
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
    if (!output_->drop())
        return;
    // The device's clock stands where it stopped: the last frame it played.
    const uint64_t heard = mixer_.reportedFrame(output_->now());
    resting_.store(true, std::memory_order_release);
    mixer_.dropped();
    for (auto& s : all)
        s->rewind(heard);
}

void Engine::rerender() {
    if (!resting())
        output_->rerender();
}

bool Engine::wakeOutput() {
    std::lock_guard device(deviceMutex_);
    mixer_.clearIdle();
    if (!resting())
        return true;
    if (!output_->wake())
        return false;
    resting_.store(false, std::memory_order_release);
    return true;
}

bool Engine::start() {
    if (!output_->start(mixer_, rate_))
        return false;
    // The device took a rate of its own: the streams convert to that one.
    if (const int opened = output_->openedRate(); opened > 0 && opened != rate_) {
        rate_ = opened;
        config_.deviceRate = opened;
        mixer_.setIdleGrace(int64_t{opened} * kRestGraceMs / 1000);
    }
    started_ = true;
    readAhead_ = std::thread([this] { readAheadLoop(); });
    return true;
}

const std::string& Engine::failure() const {
    return output_->failure();
}

Engine::~Engine() {
    // The read-ahead thread goes first: it may be resting the device.
    quit_.store(true, std::memory_order_release);
    mixer_.wakeReadAhead();
    if (readAhead_.joinable())
        readAhead_.join();
    if (started_)
        output_->stop();
    for (auto& [handle, stream] : streams_)
        mixer_.notifier().removeChannel(handle);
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
