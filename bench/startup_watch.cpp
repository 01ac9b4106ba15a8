// Starts a program and watches its start on the X server: the time to its first mapped top-level
// window and to its first complete frame, the first picture of that window that equals the one it
// settles on (damage reports say when pixels arrive; the window is read back after each burst).
// The program's standard error goes to a file, with the time it was started on the monotonic clock
// (for the start-up marks of KORVANE_STARTUP_TIMES) on the file's first line.
//
// Usage: startup_watch [--ignore X,Y,W,H]... [--settle MS] [--limit S] --log FILE -- COMMAND [ARG...]
//   --ignore  a part of the window left out of the comparison (a clock that ticks meanwhile)
//   --settle  how long the window must stay unchanged to count as settled (default 700 ms)
//   --limit   how long to wait for the window (default 30 s); it has 3 s more to settle
// Prints "map MS frame MS" and ends the program (SIGTERM, then SIGKILL after 3 s); exits 1 when
// no window came.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Damage that follows the last within this time belongs to the same frame.
constexpr auto kSameFrame = std::chrono::milliseconds(15);
// Windows smaller than this are the toolkits' helpers, not the program's window.
constexpr int kMinimumSide = 100;
// A window still changing this long after it was mapped (a playing display) never settles.
constexpr auto kSettleLimit = std::chrono::seconds(3);

struct Rect {
    int x, y, w, h;
};

struct Options {
    std::vector<Rect> ignored;
    int settleMs = 700;
    int limitS = 30;
    std::string log;
    std::vector<char*> command;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: startup_watch [--ignore X,Y,W,H]... [--settle MS] [--limit S] --log FILE -- "
                         "COMMAND [ARG...]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        const char* value = argv[++i];
        if (arg == "--ignore") {
            Rect r{};
            if (std::sscanf(value, "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) != 4)
                usage();
            o.ignored.push_back(r);
        } else if (arg == "--settle") {
            o.settleMs = std::atoi(value);
        } else if (arg == "--limit") {
            o.limitS = std::atoi(value);
        } else if (arg == "--log") {
            o.log = value;
        } else {
            usage();
        }
    }
    if (i + 1 >= argc || o.log.empty())
        usage();
    o.command.assign(argv + i + 1, argv + argc);
    o.command.push_back(nullptr);
    return o;
}

long long monotonicUs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A window that went away while being read: the answer is simply "nothing there".
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// The window's pixels as they are on the screen, the ignored parts blanked, reduced to a hash.
std::optional<uint64_t> pictureOf(Display* display, Window window, const std::vector<Rect>& ignored) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable)
        return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const bool skip = std::any_of(ignored.begin(), ignored.end(), [x, y](const Rect& r) {
                return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            });
            const unsigned long pixel = skip ? 0 : XGetPixel(image, x, y);
            hash = (hash ^ (pixel & 0xFFFFFFu)) * 1099511628211ull;
        }
    }
    XDestroyImage(image);
    return hash;
}

pid_t spawn(const Options& o, int logFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, logFd);
    // Its own process group, so that ending it ends whatever it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, o.command[0], &actions, &attributes, o.command.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "startup_watch: cannot start %s: %s\n", o.command[0], std::strerror(error));
        std::exit(1);
    }
    return pid;
}

void end(pid_t pid) {
    kill(-pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            kill(-pid, SIGKILL); // anything it left behind
            return;
        }
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_watch: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "startup_watch: the X server has no DAMAGE extension\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const int logFd = open(o.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0) {
        std::fprintf(stderr, "startup_watch: cannot write %s\n", o.log.c_str());
        return 1;
    }
    const Clock::time_point started = Clock::now();
    dprintf(logFd, "startup_watch: started %lld\n", monotonicUs(started));
    const pid_t pid = spawn(o, logFd);
    close(logFd);

    // Damage is watched from each top-level window's creation, so no drawing escapes, however soon
    // after the map it comes.
    std::vector<std::pair<Window, Damage>> damages;
    Window window = 0;
    Clock::time_point mapped{}, lastDamage{};
    bool unread = false; // damage since the window was last read back
    struct Frame {
        Clock::time_point at;
        uint64_t picture;
    };
    std::vector<Frame> frames;
    const Clock::time_point limit = started + std::chrono::seconds(o.limitS);
    pollfd pfd{ConnectionNumber(display), POLLIN, 0};
    bool settled = false;
    while (!settled && (window == 0 ? Clock::now() < limit : Clock::now() - mapped < kSettleLimit)) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
                damages.emplace_back(
                    event.xcreatewindow.window,
                    XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty));
            } else if (event.type == MapNotify && event.xmap.event == root && window == 0) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(display, event.xmap.window, &a) && a.width >= kMinimumSide &&
                    a.height >= kMinimumSide && !a.override_redirect) {
                    window = event.xmap.window;
                    mapped = Clock::now();
                }
            } else if (event.type == damageEvent + XDamageNotify) {
                const auto* notify = reinterpret_cast<const XDamageNotifyEvent*>(&event);
                XDamageSubtract(display, notify->damage, None, None);
                if (window != 0 && notify->drawable == window) {
                    lastDamage = Clock::now();
                    unread = true;
                }
            }
        }
        const Clock::time_point now = Clock::now();
        if (window != 0 && unread && now - lastDamage >= kSameFrame) {
            // A burst of drawing has ended: what does the window show now?
            unread = false;
            if (const auto picture = pictureOf(display, window, o.ignored))
                frames.push_back({lastDamage, *picture});
        }
        const Clock::time_point quietSince = frames.empty() ? mapped : std::max(mapped, lastDamage);
        if (window != 0 && !unread && !frames.empty() &&
            now - quietSince >= std::chrono::milliseconds(o.settleMs))
            settled = true;
        int waitMs = 50;
        if (unread)
            waitMs = 1 + static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              kSameFrame - (now - lastDamage))
                                              .count());
        if (!settled)
            poll(&pfd, 1, std::max(1, waitMs));
    }
    const std::optional<uint64_t> final =
        window != 0 ? pictureOf(display, window, o.ignored) : std::optional<uint64_t>();
    for (const auto& [w, damage] : damages)
        XDamageDestroy(display, damage);
    XSync(display, False);
    end(pid);
    if (window == 0) {
        std::fprintf(stderr, "startup_watch: no window within %d s\n", o.limitS);
        return 1;
    }
    // The first frame that already shows what the window settled on.
    double frameMs = -1.0;
    for (const Frame& f : frames) {
        if (final && f.picture == *final) {
            frameMs = msBetween(started, f.at);
            break;
        }
    }
    std::printf("map %.1f frame %.1f%s\n", msBetween(started, mapped), frameMs,
                settled ? "" : " (never settled)");
    XCloseDisplay(display);
    return 0;
}
