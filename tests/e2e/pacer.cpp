// Stands in for a sound card at the far end of ALSA's file plugin: reads the FIFO the plugin writes
// at a fixed byte rate, so the writer is held to real time, and keeps every byte in a file.
// Usage: e2e_pacer [--hold] [--device] [--late EVERY_MS:LATE_MS] <fifo> <out.raw> [bytes_per_second]
//   without --hold it exits when the writer closes the FIFO;
//   with --hold it survives the device being closed and reopened and exits on SIGTERM;
//   with --device it plays like a sound card once the first byte came: it never waits for the writer,
//   and what the writer did not deliver in time is kept as silence (an under-run), the rest later;
//   with --late it is a device that wakes LATE_MS late every EVERY_MS and then takes all that fell due.
// SIGTERM or SIGINT: what is left in the pipe is read at once, kept, and the pacer exits 0.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

// Sound after at least this much silence (or no data) counts as a new start of sound, and the end of
// the sound before it as a stop.
constexpr auto kOnsetGap = std::chrono::milliseconds(200);

void printWhen(const char* what, long long us) {
    std::fprintf(stderr, "e2e_pacer: sound %s at unix time %lld.%06lld\n", what, us / 1'000'000,
                 us % 1'000'000);
    std::fflush(stderr);
}

// 16 KiB holds about 93 ms at CD rate: small enough that the writer cannot run far ahead of the pace.
constexpr int kPipeBytes = 16 * 1024;

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Opens the read end without waiting for a writer, and sets the pipe size before any data can pile up.
int openFifo(const char* path, bool hold) {
    int fd = ::open(path, (hold ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fcntl(fd, F_SETPIPE_SZ, kPipeBytes) < 0)
        std::fprintf(stderr, "e2e_pacer: cannot set the pipe size: %s\n", std::strerror(errno));
    if (hold) {
        // Our own write end means no EOF ever; blocking reads then wait for the next writer.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    // A blocking open waits for the writer; the first descriptor keeps the pipe (and its size) alive
    // meanwhile.
    int blocking = ::open(path, O_RDONLY | O_CLOEXEC);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return blocking;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool hold = false;
    bool device = false;
    long lateEveryMs = 0, lateMs = 0;
    while (!args.empty() && args.front().rfind("--", 0) == 0) {
        if (args.front() == "--hold") {
            hold = true;
        } else if (args.front() == "--device") {
            device = true;
        } else if (args.front() == "--late" && args.size() > 1 &&
                   std::sscanf(args[1].c_str(), "%ld:%ld", &lateEveryMs, &lateMs) == 2 && lateEveryMs > 0) {
            args.erase(args.begin());
        } else {
            break;
        }
        args.erase(args.begin());
    }
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr,
                     "usage: e2e_pacer [--hold] [--device] [--late EVERY_MS:LATE_MS] <fifo> <out.raw> "
                     "[bytes_per_second=176400]\n");
        return 2;
    }
    const long rate = args.size() == 3 ? std::atol(args[2].c_str()) : 176400;
    if (rate <= 0) {
        std::fprintf(stderr, "e2e_pacer: bad rate %s\n", args[2].c_str());
        return 2;
    }

    // No SA_RESTART: a signal must break a blocking open or read so the pacer can finish.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    int out = ::open(args[1].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        std::fprintf(stderr, "e2e_pacer: cannot open %s: %s\n", args[1].c_str(), std::strerror(errno));
        return 1;
    }
    int in = openFifo(args[0].c_str(), hold);
    if (in < 0 && !(errno == EINTR && g_stop)) {
        std::fprintf(stderr, "e2e_pacer: cannot open %s: %s\n", args[0].c_str(), std::strerror(errno));
        return 1;
    }

    // About 10 ms per read, whole 4-byte frames.
    const size_t chunk = std::max<size_t>(4, static_cast<size_t>(rate / 100) / 4 * 4);
    std::vector<char> buf(chunk);
    long long total = 0;
    bool started = false;
    Clock::time_point start{};
    Clock::time_point firstByte{};
    std::chrono::system_clock::time_point firstByteWall{};
    Clock::time_point lastSound{};
    long long lastSoundEndUs = 0; // wall clock: just after the last sound byte so far
    bool heard = false;
    bool ok = true;
    long long underruns = 0, silentBytes = 0; // device mode
    long long nextLate = lateEveryMs * rate / 1000 / 4 * 4;

    while (in >= 0 && !g_stop) {
        if (lateEveryMs > 0 && started && total >= nextLate) {
            std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
            nextLate += lateEveryMs * rate / 1000 / 4 * 4;
        }
        const Clock::time_point before = Clock::now();
        ssize_t n = ::read(in, buf.data(), chunk);
        if (device && started && n != 0 && static_cast<size_t>(n) != chunk) {
            // Not delivered in time: the card plays silence for it.
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                std::fprintf(stderr, "e2e_pacer: read: %s\n", std::strerror(errno));
                ok = false;
                break;
            }
            const size_t got = n < 0 ? 0 : static_cast<size_t>(n);
            std::fill(buf.begin() + static_cast<std::ptrdiff_t>(got), buf.end(), char{0});
            ++underruns;
            silentBytes += static_cast<long long>(chunk - got);
            n = static_cast<ssize_t>(chunk);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "e2e_pacer: read: %s\n", std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0)
            break; // the writer closed
        const Clock::time_point now = Clock::now();
        if (!started) {
            started = true;
            start = now;
            firstByte = now;
            firstByteWall = std::chrono::system_clock::now();
            if (device)
                ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
        }
        if (!writeAll(out, buf.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
        total += n;
        // Each start of sound after silence or a pause of the device, as it happens, so a script can
        // time its own actions against it.
        const char* sound = std::find_if(buf.data(), buf.data() + n, [](char c) { return c != 0; });
        if (sound != buf.data() + n) {
            // This read stands for the time from now on at the pace: place the bytes within it.
            const long long readUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
            if (!heard || now - lastSound > kOnsetGap) {
                if (heard)
                    printWhen("stops", lastSoundEndUs);
                printWhen("starts", readUs + (sound - buf.data()) * 1'000'000LL / rate);
            }
            const auto last =
                std::find_if(std::make_reverse_iterator(buf.data() + n),
                             std::make_reverse_iterator(buf.data()), [](char c) { return c != 0; });
            const long long soundEnd = (last.base() - buf.data() + 3) / 4 * 4; // to the end of its frame
            lastSoundEndUs = readUs + soundEnd * 1'000'000LL / rate;
            heard = true;
            lastSound = now;
        }
        // Absolute deadlines from the byte count, so our own late wake-ups are made up. When the
        // writer was behind (the read had to wait) the clock restarts instead: no burst afterwards.
        const auto due = start + std::chrono::nanoseconds(total * 1'000'000'000LL / rate);
        if (!device && now - before > std::chrono::milliseconds(2) && now > due)
            start += now - due;
        else
            std::this_thread::sleep_until(due);
    }

    if (g_stop && in >= 0) {
        // Keep what the writer already handed over.
        ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
        for (;;) {
            ssize_t n = ::read(in, buf.data(), chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            ok = writeAll(out, buf.data(), static_cast<size_t>(n)) && ok;
            total += n;
        }
    }
    if (in >= 0)
        ::close(in);
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;

    // The wall-clock stamp lets a script tell the program's start-up apart from its playback.
    if (heard)
        printWhen("stops", lastSoundEndUs);
    if (device)
        std::fprintf(stderr, "e2e_pacer: %lld reads came short, %lld bytes of silence put in their place\n",
                     underruns, silentBytes);
    if (started) {
        const double seconds = std::chrono::duration<double>(Clock::now() - firstByte).count();
        const long long stampUs =
            std::chrono::duration_cast<std::chrono::microseconds>(firstByteWall.time_since_epoch()).count();
        std::fprintf(stderr,
                     "e2e_pacer: %lld bytes, %.3f s from the first byte (unix time %lld.%06lld) to the end\n",
                     total, seconds, stampUs / 1'000'000, stampUs % 1'000'000);

    } else {
        std::fprintf(stderr, "e2e_pacer: no bytes received\n");
    }
    return ok ? 0 : 1;
}
