// Sums the playing streams into the device's 16-bit stereo buffer. render() runs on the output's
// thread (PortAudio's callback, the no-sound clock, or a test's manual clock); it reads only
// preallocated memory and atomics. The UI thread attaches and detaches streams.
#pragma once

#include "audio/notifier.h"
#include "audio/render_gate.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace audio {

class Stream;

class Mixer {
public:
    static constexpr int kMaxStreams = 64;

    Mixer();

    // UI thread. attach() fails when every slot is taken; detach() returns once render() lets go.
    bool attach(Stream* stream);
    void detach(Stream* stream);

    // Output gain of each side, 0..0xFFFF (0xFFFF = unity).
    void setVolume(uint32_t left, uint32_t right);
    uint32_t volume() const;

    // Render thread.
    void render(int16_t* out, int frames) noexcept;

    RenderGate& gate() { return gate_; }
    Notifier& notifier() { return notifier_; }

private:
    std::atomic<Stream*> slots_[kMaxStreams];
    std::atomic<uint32_t> volume_{0xFFFFFFFF};
    std::unique_ptr<float[]> mix_;
    RenderGate gate_;
    Notifier notifier_;
};

} // namespace audio
