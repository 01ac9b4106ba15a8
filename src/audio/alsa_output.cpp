// The default output device through ALSA's "default" PCM (a card, dmix, or a sound server's plugin).
// A thread of the output's own waits for room in the device, has the mixer render into it and, when
// asked, takes back what the device holds and has it rendered again. The engine's threads drop and
// wake the device by handing the command to that thread; a drop waits for it, for kCommandLimitMs at
// most, a wake does not (filling the device can take a device buffer's time); any thread may ask for
// a rewind. Once the thread runs, only it touches the device. A thread
// of the preparation may open the device before the output starts, which waits for it. A device
// that goes away is reported to the listener and no longer called; the thread then only answers.
#include "audio/mixer.h"
#include "audio/output.h"
#include "audio/realtime.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <semaphore>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace audio {

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

int openDefault(snd_pcm_t** pcm) {
    // Probing plugins prints pages the player has nothing to say about.
    snd_lib_error_set_handler(quietAlsa);
    const int error = snd_pcm_open(pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error < 0)
        *pcm = nullptr;
    return error;
}

// Opening the default device reads ALSA's configuration and may connect to a sound server (4 to 7 ms
// to PipeWire here); that can run on a thread of its own while the program does other work. The
// output's start waits for it and takes the device over.
class Preparation {
public:
    struct Opened {
        snd_pcm_t* pcm = nullptr;
        int error = 0;
    };

    ~Preparation() {
        if (std::optional<Opened> left = take(); left && left->pcm)
            snd_pcm_close(left->pcm);
    }
    void begin() {
        if (begun_)
            return;
        begun_ = true;
        try {
            thread_ = std::thread([this] { opened_.error = openDefault(&opened_.pcm); });
        } catch (const std::system_error&) {
            // No thread to spare: the output opens the device itself.
        }
    }
    // What the preparation opened, once, when it ran.
    std::optional<Opened> take() {
        if (!thread_.joinable())
            return std::nullopt;
        thread_.join();
        return opened_;
    }

private:
    std::thread thread_;
    Opened opened_; // written by the thread, read after the join
    bool begun_ = false;
};

Preparation& preparation() {
    static Preparation once;
    return once;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Errors after which the device is not there any more, whatever a retry would say.
bool gone(int error) {
    return error == -ENODEV || error == -EBADFD || error == -ENOTCONN || error == -ESHUTDOWN ||
           error == -ENXIO || error == -EIO;
}

class AlsaOutput final : public Output {
public:
    ~AlsaOutput() override { stop(); }

    bool start(Mixer& mixer, int rate) override {
        mixer_ = &mixer;
        rate_ = rate;
        lost_ = false;
        failedRecoveries_ = 0;
        const std::optional<Preparation::Opened> prepared = preparation().take();
        const int opened = prepared ? prepared->error : openDefault(&pcm_);
        if (prepared)
            pcm_ = prepared->pcm;
        if (opened < 0)
            return fail(opened);
        if (const int error = configure(); error < 0)
            return fail(error);
        signal_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (signal_ < 0)
            return fail(-errno);
        const int count = snd_pcm_poll_descriptors_count(pcm_);
        if (count <= 0)
            return fail(count < 0 ? count : -EINVAL);
        fds_.resize(static_cast<size_t>(count) + 1);
        buffer_.assign(static_cast<size_t>(bufferFrames_) * 2, 0);
        if (const int error = prime(); error < 0)
            return fail(error);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return fail(-e.code().value());
        }
        return true;
    }

    void stop() override {
        if (stuck_.load(std::memory_order_acquire))
            return;
        if (thread_.joinable()) {
            // Stuck in the device, the thread is left to itself, never to call the mixer again; the
            // device and the object stay for it.
            if (!command(Command::Quit))
                return;
            thread_.join();
        }
        if (pcm_) {
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
        if (signal_ >= 0) {
            ::close(signal_);
            signal_ = -1;
        }
    }

    // Nothing has played for a while when the engine rests the device: all it holds is silence.
    bool rest() override { return drop(); }
    bool drop() override { return command(Command::Drop); }
    bool wake() override { return command(Command::Wake, false); }
    double now() const override { return steadySeconds(); }

    void rerender() override {
        if (stuck_.load(std::memory_order_acquire))
            return;
        rewindWanted_.store(true, std::memory_order_release);
        signal();
    }

    bool stuck() const override { return stuck_.load(std::memory_order_acquire); }

private:
    enum class Command : uint32_t { None, Drop, Wake, Quit };

    // A callback-sized period, four of them in the device (93 ms at 44.1 kHz): room to ride out a busy
    // machine, while a change is still heard at once because the device gives back what it holds.
    static constexpr snd_pcm_uframes_t kPeriodFrames = 1024;
    static constexpr snd_pcm_uframes_t kPeriods = 4;
    // A knob being dragged asks for a rewind at every step; each renders the device's whole buffer
    // again, so they come at most this often and the last one always comes.
    static constexpr double kRewindSpacing = 0.02;

    int configure() {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_uframes_t period = kPeriodFrames;
        snd_pcm_uframes_t buffer = kPeriodFrames * kPeriods;
        int error = 0;
        if ((error = snd_pcm_hw_params_any(pcm_, hw)) < 0 ||
            (error = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
            (error = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16)) < 0 ||
            (error = snd_pcm_hw_params_set_channels(pcm_, hw, 2)) < 0 || (error = setRate(hw)) < 0 ||
            (error = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr)) < 0 ||
            (error = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer)) < 0 ||
            (error = snd_pcm_hw_params(pcm_, hw)) < 0 ||
            (error = snd_pcm_hw_params_get_period_size(hw, &period, nullptr)) < 0 ||
            (error = snd_pcm_hw_params_get_buffer_size(hw, &buffer)) < 0)
            return error;
        periodFrames_ = static_cast<snd_pcm_sframes_t>(period);
        bufferFrames_ = static_cast<snd_pcm_sframes_t>(buffer);
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_uframes_t boundary = 0;
        // Started by hand once filled, so that it never starts on a buffer of silence.
        if ((error = snd_pcm_sw_params_current(pcm_, sw)) < 0 ||
            (error = snd_pcm_sw_params_get_boundary(sw, &boundary)) < 0 ||
            (error = snd_pcm_sw_params_set_avail_min(pcm_, sw, period)) < 0 ||
            (error = snd_pcm_sw_params_set_start_threshold(pcm_, sw, boundary)) < 0 ||
            (error = snd_pcm_sw_params(pcm_, sw)) < 0)
            return error;
        return 0;
    }

    // The device's own rate where it has one (dmix, a card that takes a few): ALSA's converter
    // interpolates linearly, soxr converts the files at their quality instead. A sound server's plugin
    // takes any rate, and gets the one asked for. Once chosen the rate stays: a device opened again
    // is converted to it by ALSA where it must be.
    int setRate(snd_pcm_hw_params_t* hw) {
        unsigned rate = static_cast<unsigned>(rate_);
        if (!rateChosen_ && !keepRate_) {
            rateChosen_ = true;
            snd_pcm_hw_params_t* probe = nullptr;
            snd_pcm_hw_params_alloca(&probe);
            snd_pcm_hw_params_copy(probe, hw);
            if (snd_pcm_hw_params_set_rate_resample(pcm_, probe, 0) >= 0 &&
                snd_pcm_hw_params_test_rate(pcm_, probe, rate, 0) < 0 &&
                snd_pcm_hw_params_set_rate_near(pcm_, probe, &rate, nullptr) >= 0 && rate >= 8000 &&
                rate <= 192000) {
                rate_ = static_cast<int>(rate);
                openedRate_ = rate_;
                mixer_->setRate(rate_);
                return snd_pcm_hw_params_set_rate_resample(pcm_, hw, 0) < 0
                           ? -EINVAL
                           : snd_pcm_hw_params_set_rate(pcm_, hw, rate, 0);
            }
            rate = static_cast<unsigned>(rate_);
            openedRate_ = rate_;
        }
        const int error = snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1);
        return error < 0 ? error : snd_pcm_hw_params_set_rate(pcm_, hw, rate, 0);
    }

    bool fail(int error) {
        failure_ = snd_strerror(error);
        stop();
        return false;
    }

    // ---- Other threads ----

    void signal() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(signal_, &one, sizeof one);
    }

    // False when the thread did not carry it out in time: the device then counts as lost.
    // Without `wait`, true once handed over: a wake that fails later is a lost device.
    bool command(Command c, bool wait = true) {
        std::lock_guard lock(commandMutex_);
        if (stuck_.load(std::memory_order_acquire))
            return false;
        const uint32_t seq = ++lastSeq_;
        command_.store(uint64_t{seq} << 32 | static_cast<uint32_t>(c), std::memory_order_release);
        signal();
        if (!wait)
            return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandLimitMs);
        while (doneSeq_.load(std::memory_order_acquire) != seq) {
            if (!done_.try_acquire_until(deadline) && doneSeq_.load(std::memory_order_acquire) != seq) {
                // Callers hold the engine's device lock, as stop() does: the thread is theirs to leave.
                abandon();
                thread_.detach();
                reportLost("The sound device stopped taking sound", steadySeconds());
                return false;
            }
        }
        return succeeded_.load(std::memory_order_acquire);
    }

    // The thread will not let go: it must not call the mixer any more, and is not waited for again.
    void abandon() {
        abandoned_.store(true, std::memory_order_seq_cst);
        while (rendering_.load(std::memory_order_seq_cst))
            std::this_thread::yield(); // a render pass is short; it is only waited out
        stuck_.store(true, std::memory_order_release);
    }

    // The output's thread: the device is gone. Nothing more is done with it; commands are answered.
    void lose(int error) {
        if (lost_)
            return;
        lost_ = true;
        reportLost(snd_strerror(error), steadySeconds());
    }

    // ---- The output's thread ----

    void run() {
        raiseToRealtime();
        bool running = true;
        while (true) {
            if (abandoned_.load(std::memory_order_acquire))
                return;
            if (const uint64_t word = command_.exchange(0, std::memory_order_acq_rel); word != 0) {
                const auto c = static_cast<Command>(static_cast<uint32_t>(word));
                bool ok = true;
                if (lost_) {
                    ok = c != Command::Wake; // nothing to drop; nothing to wake
                    running = false;
                } else if (c == Command::Drop && running) {
                    const int error = snd_pcm_drop(pcm_);
                    ok = error >= 0;
                    running = !ok;
                    if (gone(error))
                        lose(error);
                } else if (c == Command::Wake && !running) {
                    const int error = prime();
                    ok = error >= 0;
                    running = ok;
                    if (!ok)
                        lose(error); // nobody waits for the answer: a device that cannot start is lost
                }
                succeeded_.store(ok, std::memory_order_release);
                doneSeq_.store(static_cast<uint32_t>(word >> 32), std::memory_order_release);
                done_.release();
                if (c == Command::Quit)
                    return;
            }
            int timeout = -1;
            if (running && !lost_) {
                service();
                timeout = rewindWanted_.load(std::memory_order_acquire)
                              ? std::max(1, static_cast<int>((nextRewind_ - steadySeconds()) * 1000) + 1)
                              : 1000;
            }
            wait(running && !lost_, timeout);
        }
    }

    void wait(bool device, int timeoutMs) {
        fds_[0] = pollfd{signal_, POLLIN, 0};
        int count = 1;
        if (device)
            count += snd_pcm_poll_descriptors(pcm_, fds_.data() + 1, static_cast<unsigned>(fds_.size() - 1));
        if (poll(fds_.data(), static_cast<nfds_t>(count), timeoutMs) <= 0)
            return;
        if ((fds_[0].revents & POLLIN) != 0) {
            uint64_t drained = 0;
            [[maybe_unused]] const ssize_t n = ::read(signal_, &drained, sizeof drained);
        }
        // A plugin's descriptors say nothing until the plugin has read them (a sound server's clears its
        // own event there); without it the next poll returns at once.
        unsigned short events = 0;
        if (count > 1) {
            const int error = snd_pcm_poll_descriptors_revents(pcm_, fds_.data() + 1,
                                                               static_cast<unsigned>(count - 1), &events);
            if (error < 0 && gone(error)) {
                lose(error);
                return;
            }
        }
        // An error (a run dry, a suspend) is the device's state, which service() reads; a hang-up or a
        // descriptor no longer open means the far end went away.
        if ((events & (POLLHUP | POLLNVAL)) != 0 || snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED)
            lose(-ENODEV);
    }

    // When the next frame written leaves the device, on now()'s clock.
    double nextDac(double now) const {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0)
            delay = 0;
        return now + static_cast<double>(delay) / rate_;
    }

    // Around every call of the mixer: an abandoned thread calls it no more, and the thread that
    // abandons it waits out a call under way.
    bool enterRender() {
        rendering_.store(true, std::memory_order_seq_cst);
        if (!abandoned_.load(std::memory_order_seq_cst))
            return true;
        rendering_.store(false, std::memory_order_seq_cst);
        return false;
    }
    void leaveRender() { rendering_.store(false, std::memory_order_seq_cst); }

    // Renders `frames` frames (at most the buffer) and hands them to the device.
    bool write(snd_pcm_sframes_t frames) {
        const double now = steadySeconds();
        if (!enterRender())
            return false;
        mixer_->render(buffer_.data(), static_cast<int>(frames), nextDac(now), false, now);
        leaveRender();
        return push(buffer_.data(), frames);
    }

    bool push(const int16_t* data, snd_pcm_sframes_t frames) {
        while (frames > 0) {
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(frames));
            if (abandoned_.load(std::memory_order_acquire))
                return false;
            if (n == -EAGAIN) {
                if (const int error = snd_pcm_wait(pcm_, 100); error < 0 && gone(error)) {
                    lose(error);
                    return false;
                }
                continue;
            }
            // Ran dry or suspended: the same frames go again once it is ready, so none is lost.
            if (n == -EPIPE || n == -ESTRPIPE) {
                if (recover(static_cast<int>(n)) < 0)
                    return false;
                continue;
            }
            if (n < 0) {
                lose(static_cast<int>(n));
                return false;
            }
            failedRecoveries_ = 0;
            data += 2 * n;
            frames -= n;
        }
        return true;
    }

    // After a run dry or a suspend. A device that cannot be brought back, or keeps falling over
    // again at once, is lost.
    int recover(int error) {
        if (gone(error) || ++failedRecoveries_ > kRecoverTries) {
            lose(error);
            return error;
        }
        int result = error;
        if (error == -ESTRPIPE) {
            for (int i = 0; i < 100 && (result = snd_pcm_resume(pcm_)) == -EAGAIN; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (result < 0)
            result = snd_pcm_prepare(pcm_);
        if (result < 0 && gone(result))
            lose(result);
        return result;
    }

    // From a prepared or stopped device: fills it, then starts it.
    int prime() {
        if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) {
            if (const int error = snd_pcm_prepare(pcm_); error < 0)
                return error;
        }
        // A buffer's worth at most: a device that swallows everything (ALSA's null) always has room.
        for (snd_pcm_sframes_t written = 0; written + periodFrames_ <= bufferFrames_;
             written += periodFrames_) {
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
            if (avail < 0)
                return static_cast<int>(avail);
            if (avail < periodFrames_)
                break;
            if (!write(periodFrames_))
                return -EIO;
        }
        return snd_pcm_start(pcm_);
    }

    void service() {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            if (recover(static_cast<int>(avail)) < 0)
                return;
            // A device resumed plays on from what it held; one prepared again is filled and started.
            if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) {
                if (const int error = prime(); error < 0 && !lost_)
                    recover(error);
            }
            return;
        }
        if (rewindWanted_.load(std::memory_order_acquire) && steadySeconds() >= nextRewind_) {
            rewindWanted_.store(false, std::memory_order_release);
            nextRewind_ = steadySeconds() + kRewindSpacing;
            rewind();
            avail = snd_pcm_avail_update(pcm_);
        }
        for (; avail >= periodFrames_; avail -= periodFrames_)
            if (!write(periodFrames_))
                break;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED)
            snd_pcm_start(pcm_); // after an under-run, once filled again
    }

    // Takes back what the device holds, but the frames about to leave it, and hands it over again
    // rendered anew. Rendered before the device gives anything back, so the device never runs short
    // meanwhile: a sound server takes a whole quantum at a time.
    void rewind() {
        const snd_pcm_sframes_t can = snd_pcm_rewindable(pcm_);
        const int64_t back = std::min<int64_t>(
            mixer_->rewindable(static_cast<int64_t>(can) - kRewindKeepFrames), bufferFrames_);
        if (back <= 0)
            return;
        const double now = steadySeconds();
        const double dac = nextDac(now) - static_cast<double>(back) / rate_;
        if (!enterRender())
            return;
        if (!mixer_->rewind(back)) {
            leaveRender();
            return;
        }
        mixer_->render(buffer_.data(), static_cast<int>(back), dac, false, now);
        leaveRender();
        // Should the device have played on meanwhile, it keeps what it played from, and the newest
        // frames rendered follow it: the same frames of the file, only the change comes later.
        const snd_pcm_sframes_t got =
            std::max<snd_pcm_sframes_t>(0, snd_pcm_rewind(pcm_, static_cast<snd_pcm_uframes_t>(back)));
        if (push(buffer_.data() + 2 * (back - got), got))
            renderedAgain_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    }

    Mixer* mixer_ = nullptr;
    int rate_ = 44100;
    bool rateChosen_ = false; // the device's rate was looked for once; it stays for the session
    snd_pcm_t* pcm_ = nullptr;
    snd_pcm_sframes_t periodFrames_ = 0;
    snd_pcm_sframes_t bufferFrames_ = 0;
    std::vector<int16_t> buffer_; // one buffer's worth, made before the thread starts
    std::vector<pollfd> fds_;     // the signal, then the device's
    int signal_ = -1;             // eventfd: a command or a rewind is waiting
    std::thread thread_;

    std::mutex commandMutex_;          // one command at a time; never taken by the output's thread
    uint32_t lastSeq_ = 0;             // under commandMutex_
    std::atomic<uint64_t> command_{0}; // sequence << 32 | Command
    std::atomic<uint32_t> doneSeq_{0};
    std::binary_semaphore done_{0};
    std::atomic<bool> succeeded_{false};
    std::atomic<bool> abandoned_{false}; // the output's thread is to end without touching anything
    std::atomic<bool> rendering_{false}; // the output's thread is calling the mixer
    std::atomic<bool> stuck_{false};
    bool lost_ = false;        // the output's thread (before it runs: start())
    int failedRecoveries_ = 0; // in a row, without a frame taken between
    std::atomic<bool> rewindWanted_{false};
    double nextRewind_ = 0.0; // the output's thread: no rewind before this
};

} // namespace

std::unique_ptr<Output> makeAlsaOutput() {
    return std::make_unique<AlsaOutput>();
}

void prepareAlsa() {
    preparation().begin();
}

} // namespace audio
