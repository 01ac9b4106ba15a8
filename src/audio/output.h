// Where the mixer's sound goes. Each output owns the thread that calls Mixer::render().
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace audio {

class Mixer;
class Engine;

class Output {
public:
    virtual ~Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Starts calling the mixer; false when the device cannot be opened.
    virtual bool start(Mixer& mixer, int rate) = 0;
    // Returns once the mixer is no longer called.
    virtual void stop() = 0;

protected:
    Output() = default;
};

// The default device through PortAudio.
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

    // Renders `frames` frames in periods of kPeriod (the last one may be shorter).
    void advance(int64_t frames, Engine& engine);
    std::vector<int16_t>& captured() { return captured_; }
    int rate() const { return rate_; }

private:
    Mixer* mixer_ = nullptr;
    int rate_ = 0;
    std::vector<int16_t> captured_;
};

} // namespace audio
