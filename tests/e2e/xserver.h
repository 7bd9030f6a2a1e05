#pragma once
// A private X server (Xvfb) for the window tests, and what a person at it does: look at a window,
// give it the keyboard, press and release keys (through XTest). No X11 type shows here, so the
// tests need not include Xlib and its macros.
#include "testkit/image.h"
#include "testkit/process.h"

#include <memory>
#include <string>

// The full path of an executable found on PATH, or "" when there is none.
std::string find_on_path(const char* name);

class XServer {
  public:
    // Starts Xvfb on a free display with one screen of width x height at 24 bits and waits until
    // it accepts connections (it names its display once it does).
    XServer(const std::string& xvfb, int width, int height, int timeout_ms);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool connected() const { return dpy_ != nullptr; }
    const std::string& display() const { return display_; } // ":N"
    std::string log() const { return xvfb_ ? xvfb_->err() : ""; }

    // The mapped top-level window whose title starts with this, or 0.
    unsigned long find_window(const char* title);
    // The window's title now, "" when there is no such window.
    std::string title(unsigned long window);
    // The window's size, false when there is no such window.
    bool window_size(unsigned long window, int* width, int* height);
    // Rows [0, rows) of the window as the screen shows them, all of it when rows < 0. False when
    // it cannot be read (the window is gone, or not all on the screen).
    bool capture(unsigned long window, RgbImage* img, int rows = -1);
    // Keyboard focus to the window, so key events go to it whatever the pointer does.
    void focus(unsigned long window);
    // A key (by keysym name: "m", "p") pressed or released, as by the keyboard; returns once the
    // server has it.
    bool key(const char* name, bool down);

  private:
    std::unique_ptr<Child> xvfb_;
    void* dpy_ = nullptr; // Display*
    std::string display_;
};
