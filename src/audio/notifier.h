// Stream syncs: the end, and the end drawing near. The render thread posts events into a fixed queue
// without locking (any other thread only while the render thread is stopped); the notification thread
// delivers them to the registered procedures, outside any engine lock. The device's events come from
// the engine's other threads through a queue of their own, delivered after the render thread's.
// Registration and removal take the delivery lock, so a procedure never runs after its removal returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>

namespace audio {

using SyncProc = void(uint32_t sync, uint32_t channel, uint32_t data, void* user);

// Event types, as the flat interface numbers them.
inline constexpr uint32_t kSyncEnd = 2;           // the end, or a wrap, as the device plays it
inline constexpr uint32_t kSyncNearEnd = 0x10000; // the last frame is read ahead: the end is near
// The device, with `data` kDeviceLost (the channel was playing and is paused now, at the frame last
// heard) or kDeviceBack (a device is open again).
inline constexpr uint32_t kSyncDevice = 0x20000;
inline constexpr uint32_t kDeviceBack = 0;
inline constexpr uint32_t kDeviceLost = 1;

class Notifier {
public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Render thread (a single one at a time). Drops the event when the queue is full.
    void post(uint32_t channel, uint32_t type) noexcept;
    // Any thread but the render thread: a device event (kSyncDevice) with `data`, to the device syncs
    // of `channel`, or of every channel when it is 0.
    void postDevice(uint32_t channel, uint32_t data);

    // Any thread but the render thread. `type`: which events of the channel reach `proc`.
    void add(uint32_t sync, uint32_t channel, uint32_t type, SyncProc* proc, void* user);
    bool remove(uint32_t channel, uint32_t sync);
    void removeChannel(uint32_t channel);

    // Tests: waits until every posted event has been delivered.
    void waitIdle();

private:
    void run();

    struct Entry {
        uint32_t channel;
        uint32_t type;
        SyncProc* proc;
        void* user;
    };

    static constexpr uint32_t kQueue = 1024;
    std::atomic<uint64_t> queue_[kQueue]; // type << 32 | channel
    std::atomic<uint64_t> posted_{0};
    std::atomic<uint64_t> delivered_{0};
    struct DeviceEvent {
        uint32_t channel;
        uint32_t data;
    };
    std::mutex deviceMutex_; // the device queue; never taken by the render thread
    std::deque<DeviceEvent> deviceEvents_;
    uint64_t devicePosted_ = 0;    // under deviceMutex_
    uint64_t deviceDelivered_ = 0; // under idleMutex_
    void deliverDevice();
    std::counting_semaphore<> wake_{0};
    std::atomic<bool> quit_{false};

    // Set before a removal waits for the delivery lock, so an event queued for it is not delivered
    // while the removal waits for a running procedure.
    std::atomic<uint32_t> revokedChannel_{0};
    std::atomic<uint32_t> revokedSync_{0};
    std::recursive_mutex deliveryMutex_; // recursive: a procedure may remove its own sync
    std::map<uint32_t, Entry> syncs_;

    std::mutex idleMutex_;
    std::condition_variable idle_;
    std::thread thread_;
};

} // namespace audio
