/*
 * Delivers sync events on a thread of its own, which the constructor starts and the destructor
 * stops. The render thread writes each event into a ring of kQueue slots at index posted_ and
 * raises the semaphore. The thread drains the ring up to posted_, then drains the device deque,
 * calling every sync whose channel and type match. Removal takes deliveryMutex_ after setting the
 * revoked fields. The delivered_ and deviceDelivered_ counts move under idleMutex_, so waitIdle
 * can compare them with the posted counts.
 */
#include "audio/notifier.h"

namespace audio {

// Slots are cleared before the delivery thread starts, and it reads only slots below posted_.
Notifier::Notifier() {
    for (auto& slot : queue_)
        slot.store(0, std::memory_order_relaxed);
    thread_ = std::thread([this] { run(); });
}

Notifier::~Notifier() {
    // quit_ is set before the wake, so the woken thread returns without delivering anything still
    // queued.
    quit_.store(true);
    wake_.release();
    thread_.join();
}

void Notifier::post(uint32_t channel, uint32_t type) noexcept {
    // Only the render thread writes posted_, so a relaxed load of its own count suffices. With
    // posted_ 1030 and delivered_ 6, 1024 events are in flight, the ring is full, and the event is
    // dropped.
    const uint64_t p = posted_.load(std::memory_order_relaxed);
    if (p - delivered_.load(std::memory_order_acquire) >= kQueue)
        return;
    // With type kSyncEnd (2) and channel 7, the slot holds 0x0000000200000007.
    queue_[p % kQueue].store(uint64_t{type} << 32 | channel, std::memory_order_relaxed);
    // The release orders the slot store before the new count, so run never reads a slot ahead of
    // its data.
    posted_.store(p + 1, std::memory_order_release);
    // There is one release per event, but run drains every published event on one wake, so later
    // wakes may find nothing to do.
    wake_.release();
}

void Notifier::postDevice(uint32_t channel, uint32_t data) {
    {
        std::lock_guard lock(deviceMutex_);
        deviceEvents_.push_back(DeviceEvent{channel, data});
        // The count is raised under the same lock as the push, so waitIdle never sees an event
        // counted but missing from the deque, or the reverse.
        ++devicePosted_;
    }
    wake_.release();
}

void Notifier::add(uint32_t sync, uint32_t channel, uint32_t type, SyncProc* proc, void* user) {
    std::lock_guard lock(deliveryMutex_);
    // A sync id already present is replaced.
    syncs_[sync] = Entry{channel, type, proc, user};
}

bool Notifier::remove(uint32_t channel, uint32_t sync) {
    revokedSync_.store(sync);
    std::lock_guard lock(deliveryMutex_);
    auto it = syncs_.find(sync);
    // This returns false for an unknown sync, or one registered on another channel.
    if (it == syncs_.end() || it->second.channel != channel)
        return false;
    syncs_.erase(it);
    return true;
}

void Notifier::removeChannel(uint32_t channel) {
    revokedChannel_.store(channel);
    std::lock_guard lock(deliveryMutex_);
    std::erase_if(syncs_, [channel](const auto& kv) { return kv.second.channel == channel; });
}

void Notifier::waitIdle() {
    std::unique_lock lock(idleMutex_);
    idle_.wait(lock, [this] {
        uint64_t devicePosted = 0;
        {
            std::lock_guard device(deviceMutex_);
            devicePosted = devicePosted_;
        }
        return delivered_.load(std::memory_order_acquire) == posted_.load(std::memory_order_acquire) &&
               deviceDelivered_ == devicePosted;
    });
}

void Notifier::run() {
    while (true) {
        wake_.acquire();
        if (quit_.load())
            return;
        uint64_t d = delivered_.load(std::memory_order_relaxed);
        while (d < posted_.load(std::memory_order_acquire)) {
            const uint64_t event = queue_[d % kQueue].load(std::memory_order_relaxed);
            const auto channel = static_cast<uint32_t>(event);
            const auto type = static_cast<uint32_t>(event >> 32);
            {
                std::lock_guard lock(deliveryMutex_);
                // Copy first: a procedure may add or remove syncs while we walk.
                std::map<uint32_t, Entry> now;
                for (const auto& [sync, e] : syncs_)
                    if (e.channel == channel && e.type == type)
                        now.emplace(sync, e);
                for (const auto& [sync, e] : now) {
                    // The check is repeated per call, because an earlier procedure in this pass
                    // may have removed a sync through the recursive lock.
                    if (syncs_.count(sync) && revokedChannel_.load() != channel &&
                        revokedSync_.load() != sync)
                        e.proc(sync, channel, 0, e.user);
                }
            }
            ++d;
            {
                // delivered_ moves under idleMutex_ so waitIdle cannot check its predicate between
                // this store and the notify and miss the wakeup.
                std::lock_guard lock(idleMutex_);
                delivered_.store(d, std::memory_order_release);
            }
            idle_.notify_all();
        }
        deliverDevice();
    }
}

void Notifier::deliverDevice() {
    while (true) {
        DeviceEvent event{};
        {
            std::lock_guard lock(deviceMutex_);
            if (deviceEvents_.empty())
                return;
            event = deviceEvents_.front();
            deviceEvents_.pop_front();
        }
        {
            std::lock_guard lock(deliveryMutex_);
            std::map<uint32_t, Entry> now;
            for (const auto& [sync, e] : syncs_)
                if (e.type == kSyncDevice && (event.channel == 0 || e.channel == event.channel))
                    now.emplace(sync, e);
            for (const auto& [sync, e] : now) {
                if (syncs_.count(sync) && revokedChannel_.load() != e.channel && revokedSync_.load() != sync)
                    e.proc(sync, e.channel, event.data, e.user);
            }
        }
        {
            std::lock_guard lock(idleMutex_);
            ++deviceDelivered_;
        }
        idle_.notify_all();
    }
}

} // namespace audio
