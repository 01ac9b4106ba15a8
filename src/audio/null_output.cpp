// "No sound": a thread renders in real time and drops the result, so streams advance and end as
// they would on a device.
#include "audio/mixer.h"
#include "audio/output.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace audio {

namespace {

// Paces Mixer::render with a 10 ms timer on its own thread, with no device behind it.
class NullOutput final : public Output {
public:
    ~NullOutput() override { stop(); }

    bool start(Mixer& mixer, int rate) override {
        // Mixer and rate are kept so wake() can start again after rest() or drop().
        mixer_ = &mixer;
        rate_ = rate;
        quit_.store(false);
        thread_ = std::thread([this, &mixer, rate] { run(mixer, rate); });
        return true;
    }

    void stop() override {
        quit_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

    // Resting and dropping both just stop the thread, and a later wake() restarts it.
    bool rest() override {
        stop();
        return true;
    }

    bool drop() override { return rest(); }

    bool wake() override { return start(*mixer_, rate_); }

    // This is the steady clock in seconds, the same clock that run() hands to the mixer.
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

private:
    void run(Mixer& mixer, int rate) {
        using Clock = std::chrono::steady_clock;
        constexpr auto kPeriod = std::chrono::milliseconds(10);
        // At 44100 Hz this is 441 frames per period, in a buffer of 882 samples, two per frame.
        const int frames = rate / 100;
        std::vector<int16_t> buffer(static_cast<size_t>(frames) * 2);
        auto deadline = Clock::now();
        while (!quit_.load()) {
            const double t = now();
            mixer.render(buffer.data(), frames, t, false, t);
            // The deadline advances by a fixed step rather than from the current time, so time
            // spent rendering does not stretch the period.
            deadline += kPeriod;
            std::this_thread::sleep_until(deadline);
        }
    }

    Mixer* mixer_ = nullptr;
    int rate_ = 0;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

} // namespace

std::unique_ptr<Output> makeNullOutput() {
    return std::make_unique<NullOutput>();
}

} // namespace audio
