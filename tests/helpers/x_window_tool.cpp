// What a user does to a native window on the X display, for the real-window
// tests (no window manager runs under Xvfb):
//   x_window_tool find <title>     "<id> <mapped 0|1> <x> <y> <width> <height>" of the
//                                  first top-level window with that exact title
//   x_window_tool close <id>       the close box: WM_DELETE_WINDOW, as a window manager sends it
//   x_window_tool click <x> <y>    a left click at a root position (XTest)
//   x_window_tool clipboard        the CLIPBOARD selection as UTF-8 text on standard output
//   x_window_tool transient <id>   the id of the window it is transient for (WM_TRANSIENT_FOR), or exit 1
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

// Tries _NET_WM_NAME first because it holds UTF-8, then falls back to the older WM_NAME through
// XFetchName. A window with neither gives an empty string, so the caller needs no separate failure
// path.
std::string window_title(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length 1024 counts 32-bit units, so up to 4096 bytes are read. A longer title comes back
    // cut and no longer equals the full text a caller looks for.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        std::string title(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return {};
}

// Looks only at direct children of the root. That is enough without a window manager, since
// nothing reparents a top-level window into a frame. Prints nothing and returns 1 when no title
// matches.
int find_window(Display* display, const char* wanted) {
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 1;
    // XQueryTree lists children from the bottom of the stacking order to the top, so of two
    // windows with the same title the lower one is reported.
    for (unsigned int i = 0; i < count; ++i) {
        if (window_title(display, children[i]) != wanted) continue;
        XWindowAttributes attributes;
        XGetWindowAttributes(display, children[i], &attributes);
        // The parent is the root, so x and y are root coordinates: for a window at 100 200, "click
        // 110 210" lands 10 pixels inside its outer corner on each axis.
        std::printf("%lu %d %d %d %d %d\n", children[i], attributes.map_state == IsViewable ? 1 : 0, attributes.x,
                    attributes.y, attributes.width, attributes.height);
        XFree(children);
        return 0;
    }
    if (children) XFree(children);
    return 1;
}

// Returns 0 once the message is sent. The window's program decides what to do with it, so a test
// has to wait for the window to go.
int close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read the data as longs, which is why the atom and the time go
    // into data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

int click(Display* display, int x, int y) {
    int ignored = 0;
    if (!XTestQueryExtension(display, &ignored, &ignored, &ignored, &ignored)) {
        std::fprintf(stderr, "x_window_tool: the display has no XTest\n");
        return 1;
    }
    // The pointer has to move first, because a fake button event carries no position and acts
    // where the pointer is. Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    // The release is held back 50 ms after the press, so the two do not arrive at the same
    // instant.
    XTestFakeButtonEvent(display, 1, False, 50);
    XSync(display, False);
    return 0;
}

// The selection's content lives with the program that owns it. This asks that program to convert
// it to UTF-8 and store it as a property on our own window, then waits for the notice that it has
// done so.
int print_clipboard(Display* display) {
    Window own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom target = XInternAtom(display, "PYRROX_CLIPBOARD", False);
    XConvertSelection(display, clipboard, utf8, target, own, CurrentTime);
    XFlush(display);
    // 500 rounds of 10 ms give the owner about 5 seconds to answer; after that the result is 1.
    for (int waited = 0; waited < 500; ++waited) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != SelectionNotify) continue;
            // No property means that the selection has no owner or that the owner cannot supply
            // UTF-8 text.
            if (event.xselection.property == None) return 1;
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, own, target, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                               &data);
            if (data) {
                std::fwrite(data, 1, count, stdout);
                XFree(data);
            }
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 1;
}

// Prints the owner's id in decimal, the form "find" prints, so a test can compare the two as text.
int print_transient_for(Display* display, Window window) {
    Window owner = None;
    if (!XGetTransientForHint(display, window, &owner) || owner == None) return 1;
    std::printf("%lu\n", static_cast<unsigned long>(owner));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: x_window_tool find <title> | close <id> | click <x> <y> | clipboard | transient <id>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_window_tool: cannot open the display\n");
        return 1;
    }
    const std::string verb = argv[1];
    // Stays 2, the usage code, unless a verb comes with its exact argument count: "click 5" has
    // argc 3, matches no line and ends with 2. A verb that ran and failed gives 1.
    int code = 2;
    if (verb == "find" && argc == 3) code = find_window(display, argv[2]);
    if (verb == "close" && argc == 3) code = close_window(display, std::strtoul(argv[2], nullptr, 10));
    if (verb == "click" && argc == 4) code = click(display, std::atoi(argv[2]), std::atoi(argv[3]));
    if (verb == "clipboard" && argc == 2) code = print_clipboard(display);
    if (verb == "transient" && argc == 3) code = print_transient_for(display, std::strtoul(argv[2], nullptr, 10));
    XCloseDisplay(display);
    return code;
}
