// Drives windows on a test X server the way a user would: pointer clicks and key presses through
// the XTEST extension, and the window manager's close request. There is no window manager under
// Xvfb, so the tool also gives a window the input focus itself.
//
// Usage: e2e_x_input COMMAND... where each command is one of
//   wait NAME SECONDS    until a viewable top-level window of that name exists
//   focus NAME           give that window the keyboard focus
//   click X Y            left click at screen position X,Y
//   key COMBO            e.g. space, Return, equal, ctrl+s
//   type TEXT            types the text (ASCII)
//   close NAME           asks that window to close, as a window manager's close button does
//   unmap NAME / map NAME  hide or show it, as a window manager does when minimising
//   sleep MS
// NAME is a window's whole name, or ~PART for any name that contains PART.
// Exits 1 with a message at the first command that fails.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

Display* display = nullptr;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "e2e_x_input: %s\n", message.c_str());
    std::exit(1);
}

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string nameOf(Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable && a.width > 1 && a.height > 1;
}

bool matches(const std::string& name, const std::string& pattern) {
    if (!pattern.empty() && pattern[0] == '~')
        return name.find(pattern.substr(1)) != std::string::npos;
    return name == pattern;
}

// Top-level windows whose name matches; with `mappedOnly`, only those that are shown.
std::vector<Window> findWindows(const std::string& part, bool mappedOnly) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return out;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, children[i], &a) || a.width <= 1 || a.height <= 1)
            continue; // Qt's hidden leader window shares the name
        if (mappedOnly && a.map_state != IsViewable)
            continue;
        if (matches(nameOf(children[i]), part))
            out.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return out;
}

Window findWindow(const std::string& part, bool mappedOnly = true) {
    const std::vector<Window> found = findWindows(part, mappedOnly);
    if (found.empty())
        fail("no window named like \"" + part + "\"");
    return found.back(); // the newest, stacked on top
}

void waitWindow(const std::string& part, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (Window w : findWindows(part, true))
            if (viewable(w))
                return;
        pause(50);
    }
    fail("timed out waiting for a window named like \"" + part + "\"");
}

void focus(const std::string& part) {
    XSetInputFocus(display, findWindow(part), RevertToParent, CurrentTime);
    XSync(display, False);
    pause(100);
}

void click(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    pause(30);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    pause(30);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    pause(100);
}

KeyCode codeOf(KeySym sym, bool& needsShift) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0)
        fail("no key for keysym " + std::to_string(sym));
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(display, code, 1, &perCode);
    needsShift = perCode > 1 && syms[0] != sym && syms[1] == sym;
    XFree(syms);
    return code;
}

void press(const std::vector<KeyCode>& modifiers, KeyCode code) {
    for (KeyCode m : modifiers)
        XTestFakeKeyEvent(display, m, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
        XTestFakeKeyEvent(display, *m, False, CurrentTime);
    XSync(display, False);
    pause(40);
}

KeyCode modifierCode(const std::string& name) {
    const char* sym = name == "ctrl"    ? "Control_L"
                      : name == "shift" ? "Shift_L"
                      : name == "alt"   ? "Alt_L"
                                        : nullptr;
    if (!sym)
        fail("unknown modifier " + name);
    return XKeysymToKeycode(display, XStringToKeysym(sym));
}

void key(const std::string& combo) {
    std::vector<KeyCode> modifiers;
    std::string rest = combo;
    for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
        modifiers.push_back(modifierCode(rest.substr(0, plus)));
        rest = rest.substr(plus + 1);
    }
    const KeySym sym = XStringToKeysym(rest.c_str());
    if (sym == NoSymbol)
        fail("unknown key " + rest);
    bool shift = false;
    const KeyCode code = codeOf(sym, shift);
    if (shift)
        modifiers.push_back(modifierCode("shift"));
    press(modifiers, code);
}

void type(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7e)
            fail("type takes printable ASCII only");
        bool shift = false;
        const KeyCode code = codeOf(static_cast<KeySym>(c), shift); // Latin-1 keysyms are the characters
        std::vector<KeyCode> modifiers;
        if (shift)
            modifiers.push_back(modifierCode("shift"));
        press(modifiers, code);
    }
}

void close(const std::string& part) {
    const Window w = findWindow(part);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &e);
    XSync(display, False);
}

} // namespace

int main(int argc, char** argv) {
    display = XOpenDisplay(nullptr);
    if (!display)
        fail("cannot open the display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        fail("the X server has no XTEST extension");
    std::vector<std::string> args(argv + 1, argv + argc);
    auto need = [&](size_t i, size_t n) {
        if (i + n >= args.size())
            fail(args[i] + " needs " + std::to_string(n) + " argument(s)");
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& cmd = args[i];
        if (cmd == "wait") {
            need(i, 2);
            waitWindow(args[i + 1], std::atof(args[i + 2].c_str()));
            i += 2;
        } else if (cmd == "focus") {
            need(i, 1);
            focus(args[++i]);
        } else if (cmd == "click") {
            need(i, 2);
            click(std::atoi(args[i + 1].c_str()), std::atoi(args[i + 2].c_str()));
            i += 2;
        } else if (cmd == "key") {
            need(i, 1);
            key(args[++i]);
        } else if (cmd == "type") {
            need(i, 1);
            type(args[++i]);
        } else if (cmd == "close") {
            need(i, 1);
            close(args[++i]);
        } else if (cmd == "unmap" || cmd == "map") {
            need(i, 1);
            const Window w = findWindow(args[i + 1], cmd == "unmap");
            if (cmd == "unmap")
                XUnmapWindow(display, w);
            else
                XMapWindow(display, w);
            XSync(display, False);
            ++i;
        } else if (cmd == "sleep") {
            need(i, 1);
            pause(std::atoi(args[++i].c_str()));
        } else {
            fail("unknown command " + cmd);
        }
    }
    XCloseDisplay(display);
    return 0;
}
