// The layer's state between BASS_Init and BASS_Free: the output, the mixer, the streams and the
// read-ahead thread.
// Threads: the UI thread calls every public method; the read-ahead thread tops up the streams'
// queues when woken (by the render side as room appears, by the UI thread) and lets the device rest
// once nothing has played for a while; the output's thread renders; the notifier's thread runs syncs;
// the keeper's thread closes a lost device and opens one again.
#pragma once

#include "audio/analysis.h"
#include "audio/mixer.h"
#include "audio/output.h"
#include "audio/stream.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace audio {

using OutputFactory = std::function<std::unique_ptr<Output>()>;

class Engine final : private DeviceListener {
public:
    // `reopen`: the outputs tried in turn when the device is lost; none: `output` is started again.
    Engine(std::unique_ptr<Output> output, int rate, std::vector<OutputFactory> reopen = {});
    ~Engine();
    // Stops every thread; false when one of them is stuck in a device (the engine must then be left
    // to the end of the process, never freed).
    bool shutdown();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool start();
    bool started() const { return started_; }
    // Why start() failed, in the system's words.
    const std::string& failure() const;
    int rate() const { return rate_; }
    Output& output() { return *current_.load(std::memory_order_acquire); }
    Mixer& mixer() { return mixer_; }

    void setReadAheadMs(int ms);

    // How long the device keeps running after the last stream stopped playing.
    static constexpr int kRestGraceMs = 750;
    // Rests the device when the mixer has played nothing for the grace (read-ahead thread; the virtual
    // output's caller). wakeOutput() runs it again: the UI thread, once a stream was set playing.
    void restIfIdle();
    bool wakeOutput();
    // A pause or a stop (UI thread): when nothing plays any more, the device drops what it holds and
    // rests at once, so the silence is heard now and not a device buffer later. Streams go back to the
    // frame that was leaving the device, so nothing dropped goes unheard.
    void restNow();
    bool resting() const { return resting_.load(std::memory_order_acquire); }
    // UI thread: a change to be heard now (volume, an effect, a seek): what the device holds is
    // rendered again where the device can give it back (Output::rerender).
    void rerender();

    // No device is open: it was lost and none could be opened again yet. deviceFailure(): why, in
    // the system's words (empty while a device is open).
    bool deviceLost() const { return lost_.load(std::memory_order_acquire); }
    std::string deviceFailure() const;
    // The keeper's work at `now` (output clock): a loss reported is taken (the playing streams pause
    // at the frame last heard); a lost device is opened again once its pause is over, the pauses
    // growing from kFirstRetry to kLongestRetry. Its own thread, or the virtual output's advance().
    void keepDevice(double now);
    static constexpr double kFirstRetry = 0.05;
    static constexpr double kLongestRetry = 1.0;

    uint32_t createStream(const std::string& path, bool decodeOnly, bool loop);
    bool freeStream(uint32_t handle);
    std::shared_ptr<Stream> find(uint32_t handle);
    // The stream queued to follow `channel` (setNext), whether it has started or not.
    std::shared_ptr<Stream> nextOf(uint32_t channel);
    // Wakes the read-ahead thread after something emptied or invalidated a ring.
    void wakeReadAhead();
    // Fills every ring on the calling thread (virtual output).
    void topUpAll();

    // Gapless: `next` (a playback stream that has not played) starts with the frame after `channel`'s
    // last when `channel` ends without looping. Until it starts, freeing `channel` frees it. 0 unsets.
    bool setNext(uint32_t channel, uint32_t next);

    uint32_t setSync(uint32_t channel, uint32_t type, SyncProc* proc, void* user);
    bool removeSync(uint32_t channel, uint32_t sync);

    // Effects are set per stream and run on the output, after the mix (OutputChain).
    uint32_t setEffect(uint32_t channel, int type, int priority);
    bool setEffectParameters(uint32_t fx, const void* params);
    bool removeEffect(uint32_t channel, uint32_t fx);
    // The caller set `channel` playing: the output's effects become its own.
    void played(uint32_t channel);

    // The mixer frame leaving the device now.
    uint64_t leavingFrame() const {
        return mixer_.leavingFrame(current_.load(std::memory_order_acquire)->now());
    }

    // 512 spectrum magnitudes of what the stream played last.
    bool spectrum(uint32_t channel, float* out512);

private:
    uint32_t nextHandle();
    void readAheadLoop();
    void keeperLoop();
    void deviceLost(const std::string& reason, double at) override;
    // Under the device lock: the device is gone; closes it and pauses what played.
    void takeLoss(double lostAt);
    // An output opened (`made` holds it when it is a new one), or none, with why in `failure`.
    Output* reopen(std::unique_ptr<Output>& made, std::string& failure);

    int rate_;                                     // the device's: set before any stream opens
    std::vector<std::unique_ptr<Output>> outputs_; // every output made current; the keeper's thread
    std::atomic<Output*> current_{nullptr};
    std::vector<OutputFactory> reopen_;
    Mixer mixer_;
    Spectrum spectrum_;
    // The last spectrum and what it was taken of: the displays often ask again before anything
    // more has been heard (several ticks in one wake-up), and get it without another transform.
    struct SpectrumCache {
        uint32_t channel = 0;
        History::Mark mark;
        std::array<float, Spectrum::kSize / 2> magnitudes{};
    };
    SpectrumCache lastSpectrum_;
    bool started_ = false;
    StreamConfig config_;
    std::mutex deviceMutex_; // rest and wake; never taken by the render thread
    std::atomic<bool> resting_{false};

    std::mutex mutex_; // the tables below; never taken by the render thread
    std::map<uint32_t, std::shared_ptr<Stream>> streams_;
    std::map<uint32_t, uint32_t> nextOf_; // stream handle -> the stream queued after it
    uint32_t lastHandle_ = 0;

    std::atomic<bool> quit_{false};
    std::thread readAhead_;

    // The keeper. lossMutex_ guards what follows it; never held while a device is opened.
    mutable std::mutex lossMutex_;
    std::condition_variable lossSignal_;
    bool lossPending_ = false; // reported, not taken yet
    double lostAt_ = 0.0;
    std::string lossReason_;
    bool retryNow_ = false; // Play while the device is away: no waiting for the pause to end
    double nextRetry_ = 0.0;
    double retryPause_ = kFirstRetry;
    bool keeperQuit_ = false;
    std::atomic<bool> lost_{false};
    std::binary_semaphore keeperDone_{0};
    std::thread keeper_;
    bool shutDown_ = false;
    bool clean_ = true;
};

} // namespace audio
