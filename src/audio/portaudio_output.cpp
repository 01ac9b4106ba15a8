// The default output device through PortAudio, where ALSA's default cannot be opened. PortAudio's own
// thread calls the mixer; the engine starts, rests, drops and wakes the device from its other threads
// under its device lock, and its keeper asks now and then whether the stream still runs.
#include "audio/mixer.h"
#include "audio/output.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <dlfcn.h>
#include <limits>
#include <pa_linux_alsa.h>
#include <portaudio.h>

namespace audio {

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

// Probing ALSA and JACK devices prints pages of warnings; the player has nothing to say about them.
void silenceBackends() {
    snd_lib_error_set_handler(quietAlsa);
    using SetFn = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (void* sym = dlsym(RTLD_DEFAULT, name))
            reinterpret_cast<SetFn>(sym)(quietJack);
    }
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class PortAudioOutput final : public Output {
public:
    ~PortAudioOutput() override { stop(); }

    bool start(Mixer& mixer, int rate) override {
        silenceBackends();
        if (const PaError error = Pa_Initialize(); error != paNoError)
            return fail(error);
        initialised_ = true;
        mixer_ = &mixer;
        PaStreamParameters params{};
        params.device = Pa_GetDefaultOutputDevice();
        if (params.device == paNoDevice)
            return fail("There is no default sound output device");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(params.device);
        if (!info)
            return fail(paInvalidDevice);
        params.channelCount = 2;
        params.sampleFormat = paInt16;
        params.suggestedLatency = kLatencyPeriods * static_cast<double>(kPeriodFrames) / rate;
        // PortAudio's ALSA host ignores the priming flag: each start plays a buffer of silence first.
        if (const PaError error =
                Pa_OpenStream(&stream_, nullptr, &params, rate, kPeriodFrames,
                              paClipOff | paDitherOff | paPrimeOutputBuffersUsingStreamCallback,
                              &PortAudioOutput::callback, this);
            error != paNoError) {
            stream_ = nullptr;
            return fail(error);
        }
        if (const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream_))
            latency_ = streamInfo->outputLatency;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        realtime_ = host && host->type == paALSA;
        if (const PaError error = startStream(); error != paNoError)
            return fail(error);
        awake_ = true;
        return true;
    }

    void stop() override {
        if (stream_) {
            Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
        if (initialised_) {
            Pa_Terminate();
            initialised_ = false;
        }
    }

    bool rest() override {
        awake_ = false;
        return stream_ && Pa_StopStream(stream_) == paNoError;
    }
    bool drop() override {
        awake_ = false;
        return stream_ && Pa_AbortStream(stream_) == paNoError;
    }
    bool wake() override {
        lastCall_.store(steadySeconds(), std::memory_order_release);
        awake_ = stream_ && startStream() == paNoError;
        return awake_;
    }

    // A stream that ended by itself, or whose callback stopped coming, has lost its device.
    void check() override {
        if (!stream_ || !awake_)
            return;
        const double last = lastCall_.load(std::memory_order_acquire);
        if (Pa_IsStreamActive(stream_) != 1) {
            awake_ = false;
            reportLost("The sound device stopped", now());
        } else if (!std::isnan(last) && steadySeconds() - last > kSilentLimit) {
            awake_ = false;
            reportLost("The sound device stopped taking sound", now());
        }
    }
    // Not Pa_GetStreamTime: on ALSA it takes the device's lock, which the callback holds while a
    // blocking device (a pipe, a slow sink) waits, and the display would wait with it. The callback
    // notes how its clock stands against the steady clock instead.
    double now() const override {
        const double offset = clockOffset_.load(std::memory_order_acquire);
        return std::isnan(offset) ? 0.0 : steadySeconds() + offset;
    }

private:
    // Callbacks of a power of two: sound servers schedule their graphs in such quanta, and other
    // sizes crackle through them. Four of them queued in the device (93 ms at 44.1 kHz) ride out a
    // busy machine. PortAudio starts the device with a full buffer of silence, so Play sounds one
    // buffer later: the next size it offers, six periods, takes Play past 150 ms.
    static constexpr unsigned long kPeriodFrames = 1024;
    static constexpr int kLatencyPeriods = 4;
    // No callback for this long while the stream runs: the device no longer takes sound.
    static constexpr double kSilentLimit = 2.0;

    // Real-time priority for PortAudio's thread where the system grants it. PortAudio's ALSA host can
    // fail the start when the priority is refused, so that start is tried again without it.
    PaError startStream() {
        if (realtime_)
            PaAlsa_EnableRealtimeScheduling(stream_, 1);
        PaError error = Pa_StartStream(stream_);
        if (error != paNoError && realtime_) {
            realtime_ = false;
            PaAlsa_EnableRealtimeScheduling(stream_, 0);
            error = Pa_StartStream(stream_);
        }
        return error;
    }

    bool fail(const char* reason) {
        failure_ = reason;
        stop();
        return false;
    }
    // PortAudio's words, and the host's own where PortAudio only says the host failed.
    bool fail(PaError error) {
        const PaHostErrorInfo* host = error == paUnanticipatedHostError ? Pa_GetLastHostErrorInfo() : nullptr;
        return fail(host && host->errorText && *host->errorText ? host->errorText : Pa_GetErrorText(error));
    }

    static int callback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* self) {
        auto* output = static_cast<PortAudioOutput*>(self);
        // When the buffer reaches the speakers; hosts that cannot tell give 0, then the stream's
        // reported latency stands in.
        const double current = time ? time->currentTime : 0.0;
        double dac = time ? time->outputBufferDacTime : 0.0;
        if (dac <= 0.0)
            dac = current + output->latency_;
        const double started = steadySeconds();
        output->clockOffset_.store(current - started, std::memory_order_release);
        output->lastCall_.store(started, std::memory_order_release);
        output->mixer_->render(static_cast<int16_t*>(out), static_cast<int>(frames), dac,
                               (flags & paOutputUnderflow) != 0,
                               current > 0.0 ? current : dac - output->latency_);
        // Done after the device wanted the buffer's first frame: it may have run dry, and then
        // PortAudio drops this buffer and says so in the next call's flags.
        if (current + (steadySeconds() - started) > dac)
            output->mixer_->lastBufferLate();
        return paContinue;
    }

    Mixer* mixer_ = nullptr;
    PaStream* stream_ = nullptr;
    double latency_ = 0.0;  // seconds, as the stream reported at start
    bool realtime_ = false; // ask for real-time priority (an ALSA stream whose start never refused it)
    // The callback's clock minus the steady clock, as of the last call; NaN before the first. A host
    // without a clock reports 0 as its time: the difference then counts from that call, which is
    // where its made-up buffer time counts from too.
    std::atomic<double> clockOffset_{std::numeric_limits<double>::quiet_NaN()};
    bool initialised_ = false;
    bool awake_ = false;                                                     // under the engine's device lock
    std::atomic<double> lastCall_{std::numeric_limits<double>::quiet_NaN()}; // steady clock
};

} // namespace

std::unique_ptr<Output> makePortAudioOutput() {
    return std::make_unique<PortAudioOutput>();
}

} // namespace audio
