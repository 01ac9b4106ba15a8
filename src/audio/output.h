// Where the mixer's sound goes. Each output owns the thread that calls Mixer::render(). The engine
// lets a device rest while nothing plays: rest() and wake() come from the engine's own threads under
// its device lock, never from the render thread. An output whose device goes away tells its listener
// (from its own thread, or from the thread whose command it could not carry out) and calls the mixer
// no more; the engine's keeper then closes it and opens a device again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audio {

class Mixer;
class Engine;

// Frames a device keeps when it gives back what it holds: the frames about to leave it, which could
// not be replaced in time.
constexpr int64_t kRewindKeepFrames = 256;

// How long a thread waits for the output's thread to carry out a command (drop, quit) before the
// device counts as lost. A device that blocks its writes (a pipe read at the pace of sound) may take
// a buffer's time, 93 ms, twice over, to take a drop queued behind a wake's filling.
constexpr int kCommandLimitMs = 250;
// A device that keeps failing to recover (prepare, resume) this many times in a row counts as lost.
constexpr int kRecoverTries = 3;

// Hears of a lost device. `at`: when it went, on the output's clock. Never called from render().
class DeviceListener {
public:
    virtual void deviceLost(const std::string& reason, double at) = 0;

protected:
    ~DeviceListener() = default;
};

class Output {
public:
    virtual ~Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Starts calling the mixer; false when the device cannot be opened, with the system's reason
    // in failure(). A device that runs at a rate of its own is opened at that rate instead of `rate`:
    // the output sets it on the mixer before calling it, and openedRate() tells it.
    virtual bool start(Mixer& mixer, int rate) = 0;
    const std::string& failure() const { return failure_; }
    int openedRate() const { return openedRate_; } // 0 before start()
    // Before start(): a device opened again after a loss keeps the rate the streams convert to.
    void keepRate() { keepRate_ = true; }
    // Returns once the mixer is no longer called.
    virtual void stop() = 0;
    // Stops calling the mixer, keeping the device open; wake() resumes calling it. False on failure.
    // rest() lets the device play what it holds; drop() throws that away, so silence comes at once.
    virtual bool rest() = 0;
    virtual bool drop() = 0;
    virtual bool wake() = 0;
    // Now, in seconds on the clock the output passes to Mixer::render() (any thread).
    virtual double now() const = 0;
    // Any thread: a change the user made (volume, an effect, a seek) is to be heard now, not once the
    // device has played what it holds. An output that can take frames back from its device does so
    // soon after, keeping kRewindKeepFrames, and has the mixer render them again; others ignore it.
    virtual void rerender() {}
    // Frames the device gave back and was handed again, rendered anew, so far (any thread).
    uint64_t framesRenderedAgain() const { return renderedAgain_.load(std::memory_order_relaxed); }

    // Before start(): who hears of a lost device.
    void listen(DeviceListener* listener) { listener_ = listener; }
    // After stop(): the output's thread did not let go (it is stuck in the device). It will never call
    // the mixer again, but it may still use the object, which must then never be freed.
    virtual bool stuck() const { return false; }
    // The engine's keeper, now and then while the device runs: a loss the device does not announce.
    virtual void check() {}
    // Runs on a clock of the test's (the virtual output): the engine's keeper is driven from advance().
    virtual bool manual() const { return false; }

protected:
    Output() = default;
    void reportLost(const std::string& reason, double at) {
        if (listener_)
            listener_->deviceLost(reason, at);
    }
    std::string failure_;
    int openedRate_ = 0;
    bool keepRate_ = false;
    std::atomic<uint64_t> renderedAgain_{0};
    DeviceListener* listener_ = nullptr;
};

// The default device through ALSA: takes back what it holds when a change is to be heard at once.
std::unique_ptr<Output> makeAlsaOutput();
// Opens ALSA's default device on a thread of its own (a sound server's takes milliseconds to
// connect); the next ALSA output to start waits for it and takes the device over. Once; on the
// thread that starts outputs.
void prepareAlsa();
// The default device through PortAudio, where ALSA's cannot be opened.
std::unique_ptr<Output> makePortAudioOutput();
// "No sound": the mixer runs on a real-time clock and its output is dropped.
std::unique_ptr<Output> makeNullOutput();

// For tests: nothing runs by itself; advance() renders on the caller's thread, after topping up every
// stream's read-ahead, so the result does not depend on thread timing. What was rendered is kept.
class VirtualOutput final : public Output {
public:
    static constexpr int kPeriod = 441; // frames per render call, 10 ms at 44.1 kHz

    VirtualOutput() = default;
    bool start(Mixer& mixer, int rate) override;
    void stop() override;
    bool rest() override;
    bool drop() override; // the frames not yet out of the device become silence in captured()
    bool wake() override;
    double now() const override;
    // Done at the next advance(), before anything else is rendered.
    void rerender() override { rerender_ = true; }
    // The latency the device reports: a rendered frame leaves it this many frames later.
    void setLatencyFrames(int64_t frames) { latency_ = frames; }

    // Renders `frames` frames in periods of kPeriod (the last one may be shorter). A resting device
    // renders nothing: its periods are kept as silence, so captured() stays a timeline.
    void advance(int64_t frames, Engine& engine);
    // An under-run: the next call comes `silentFrames` late, more than the device held, so the device
    // plays that much silence; as PortAudio does when its commit finds the device run dry, it drops the
    // buffer of that late call, and tells the call after it that it ran dry.
    void runDry(int64_t silentFrames, Engine& engine);
    bool resting() const { return resting_.load(); }
    std::vector<int16_t>& captured() { return captured_; }
    int rate() const { return rate_; }
    bool manual() const override { return true; }

    // Faults. The device goes once `frames` more frames have been rendered, for `reason`: what it held
    // is never heard. It can be opened again `backAfterMs` of its clock later (negative: never).
    void loseAfter(int64_t frames, double backAfterMs, const std::string& reason);
    // The device is suspended once `frames` more frames have been rendered; its first `failures`
    // resumes fail (kRecoverTries of them in a row: the device counts as lost).
    void suspendAfter(int64_t frames, int failures);
    bool lost() const { return lost_; }

private:
    // Takes back what the device holds but kRewindKeepFrames and renders it again (see rerender()).
    void rewind();

    // Counts down the faults armed; the device goes or is suspended at a period's end.
    void injectFaults(int64_t rendered);
    void lose(const std::string& reason);

    Mixer* mixer_ = nullptr;
    bool started_ = false; // calls the mixer (else its clock runs on in silence)
    int rate_ = 0;
    int64_t loseIn_ = -1; // frames to render before the device goes; negative: not armed
    double backAfterMs_ = -1;
    std::string lossReason_;
    bool lost_ = false;
    int64_t lostAt_ = 0; // clock at the loss
    int64_t suspendIn_ = -1;
    int resumeFailures_ = 0;
    bool suspended_ = false;
    int failedResumes_ = 0; // in a row
    int64_t clock_ = 0;     // frames of device time so far
    int64_t latency_ = 0;
    bool ranDry_ = false;              // the next call hears of an under-run
    bool rerender_ = false;            // set on the test's thread, like everything here
    int64_t held_ = 0;                 // frames the device holds: at most the latency
    std::atomic<bool> resting_{false}; // set by the engine from the test's or the read-ahead thread
    std::vector<int16_t> captured_;
    std::vector<int16_t> dropped_;
};

} // namespace audio
