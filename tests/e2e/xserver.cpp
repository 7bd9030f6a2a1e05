#include "xserver.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Xlib's default reaction to an error (a window that went away meanwhile) is to end the
// process; the tests want a false instead.
int x_errors = 0;
int count_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

Display* as_display(void* p) {
    return static_cast<Display*>(p);
}

// One colour channel of a pixel, by the visual's mask, as 8 bits.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

} // namespace

std::string find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

XServer::XServer(const std::string& xvfb, int width, int height, int timeout_ms) {
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd: Xvfb takes the first free display and writes its number once it accepts
    // connections.
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{xvfb, "-displayfd", "1", "-screen",
                                                             "0", screen, "-nolisten", "tcp"});
    if (!xvfb_->wait_for_out("\n", timeout_ms)) return;
    display_ = ":" + xvfb_->out().substr(0, xvfb_->out().find('\n'));
    XSetErrorHandler(count_error);
    Display* dpy = XOpenDisplay(display_.c_str());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (dpy && !XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(dpy);
        dpy = nullptr;
    }
    if (!dpy) return;
    // A held key must stay one press: no repeats from the server.
    XAutoRepeatOff(dpy);
    XSync(dpy, False);
    dpy_ = dpy;
}

XServer::~XServer() {
    if (dpy_) XCloseDisplay(as_display(dpy_));
    if (xvfb_) {
        xvfb_->signal(SIGTERM);
        xvfb_->wait_exit(10000);
    }
}

unsigned long XServer::find_window(const char* title) {
    Display* dpy = as_display(dpy_);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    unsigned long found = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs{};
        char* name = nullptr;
        if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable &&
            XFetchName(dpy, children[i], &name) &&
            std::strncmp(name, title, std::strlen(title)) == 0)
            found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

std::string XServer::title(unsigned long window) {
    char* name = nullptr;
    x_errors = 0;
    std::string text;
    if (XFetchName(as_display(dpy_), window, &name) && name && !x_errors) text = name;
    if (name) XFree(name);
    return text;
}

bool XServer::window_size(unsigned long window, int* width, int* height) {
    XWindowAttributes attrs{};
    x_errors = 0;
    if (!XGetWindowAttributes(as_display(dpy_), window, &attrs) || x_errors) return false;
    *width = attrs.width;
    *height = attrs.height;
    return true;
}

bool XServer::capture(unsigned long window, RgbImage* img, int rows) {
    Display* dpy = as_display(dpy_);
    int width = 0, height = 0;
    if (!window_size(window, &width, &height)) return false;
    if (rows >= 0 && rows < height) height = rows;
    x_errors = 0;
    XImage* im = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!im) return false;
    img->width = width;
    img->height = height;
    img->rgb.resize(static_cast<size_t>(width) * height * 3);
    uint8_t* out = img->rgb.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(im, x, y);
            *out++ = channel(pixel, im->red_mask);
            *out++ = channel(pixel, im->green_mask);
            *out++ = channel(pixel, im->blue_mask);
        }
    XDestroyImage(im);
    return true;
}

void XServer::focus(unsigned long window) {
    XSetInputFocus(as_display(dpy_), window, RevertToParent, CurrentTime);
    XSync(as_display(dpy_), False);
}

bool XServer::key(const char* name, bool down) {
    Display* dpy = as_display(dpy_);
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(name));
    if (code == 0) return false;
    // Each event reaches the server's input a little after the one before, as from a person:
    // SDL takes a release and a press of one key within 2 ms of each other for auto-repeat.
    XTestFakeKeyEvent(dpy, code, down ? True : False, 10);
    XSync(dpy, False);
    return true;
}
