// Counts the frames a window presents, as the X server sees them: the window's damage, with damage
// that arrives within a few milliseconds of the last counted as the same frame (one flush may put
// several rectangles).
// Usage: frame_counter "WINDOW NAME" SECONDS   prints "FRAMES_PER_SECOND frames/s, N damage events"
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

Window findNamed(Display* display, Window from, const char* name) {
    // Toolkits also make small hidden windows of the same name: only a shown one counts.
    char* own = nullptr;
    if (XFetchName(display, from, &own) && own) {
        const bool match = std::strcmp(own, name) == 0;
        XFree(own);
        XWindowAttributes attributes;
        if (match && XGetWindowAttributes(display, from, &attributes) && attributes.map_state == IsViewable)
            return from;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, from, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = findNamed(display, children[i], name);
    if (children)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s \"WINDOW NAME\" SECONDS\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "frame_counter: no X display\n");
        return 1;
    }
    int eventBase = 0, errorBase = 0;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase)) {
        std::fprintf(stderr, "frame_counter: the X server has no DAMAGE extension\n");
        return 1;
    }
    const Window window = findNamed(display, DefaultRootWindow(display), argv[1]);
    if (window == 0) {
        std::fprintf(stderr, "frame_counter: no window named \"%s\"\n", argv[1]);
        return 1;
    }
    const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    XDamageSubtract(display, damage, None, None);
    XSync(display, False);

    constexpr auto kSameFrame = std::chrono::milliseconds(4);
    const auto seconds = std::chrono::duration<double>(std::atof(argv[2]));
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds);
    Clock::time_point last{};
    long frames = 0, events = 0;
    pollfd pfd{ConnectionNumber(display), POLLIN, 0};
    while (Clock::now() < end) {
        if (XPending(display) == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            poll(&pfd, 1, static_cast<int>(std::max<long long>(1, left)));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != eventBase + XDamageNotify)
            continue;
        ++events;
        const Clock::time_point now = Clock::now();
        if (frames == 0 || now - last > kSameFrame)
            ++frames;
        last = now;
        XDamageSubtract(display, damage, None, None);
    }
    std::printf("%.1f frames/s, %ld damage events\n", static_cast<double>(frames) / seconds.count(), events);
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return 0;
}
