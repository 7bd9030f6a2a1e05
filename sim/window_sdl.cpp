#include "sim/window.h"

#include "emu/emu.h"
#include "emu/png.h"
#include "sim/screen.h"

#include <SDL.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct SimWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
    int64_t last_draw_us = 0;
    bool closing = false;
    bool key_p = false, key_space = false, key_m = false;
    bool showed_program = false; // a page the program panned to has been shown
};

SimWindow win;

int64_t real_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Takes events up to and including the first change of a key. The program reads the keys once
// per pass between its sleeps, so one change per sleep lets it see every change: a release and
// the next press that arrive together would otherwise merge into one long press.
void take_events() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        // Closing the window stops the program the way the goggles' service manager would.
        if (ev.type == SDL_QUIT && !win.closing) {
            win.closing = true;
            std::raise(SIGTERM);
        }
        if ((ev.type != SDL_KEYDOWN && ev.type != SDL_KEYUP) || ev.key.repeat) continue;
        bool down = ev.type == SDL_KEYDOWN;
        SDL_Scancode key = ev.key.keysym.scancode;
        bool* held = key == SDL_SCANCODE_P       ? &win.key_p
                     : key == SDL_SCANCODE_SPACE ? &win.key_space
                     : key == SDL_SCANCODE_M     ? &win.key_m
                                                 : nullptr;
        if (!held || *held == down) continue;
        *held = down;
        return;
    }
}

} // namespace

bool sim_window_open(int width, int height, bool full_size) {
    // Without a desktop, SDL would fall back to an off-screen driver: a window nobody sees.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "sim: no window (no display) - running headless\n");
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "sim: no window (%s) - running headless\n", SDL_GetError());
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        std::fprintf(stderr, "sim: no window (no display) - running headless\n");
        SDL_Quit();
        return false;
    }
    // Half size fits a desktop; the window can be resized and keeps the aspect.
    int shrink = full_size ? 1 : 2;
    win.window = SDL_CreateWindow("pelian-sim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  width / shrink, height / shrink, SDL_WINDOW_RESIZABLE);
    // The software renderer on the window's own surface, not one that SDL would back with
    // OpenGL: it needs no GPU, and its present returns only once the display server holds the
    // frame, so what the window shows is never behind what it said it showed.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (win.window) win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_SOFTWARE);
    if (win.renderer)
        win.texture = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!win.texture) {
        std::fprintf(stderr, "sim: no window (%s) - running headless\n", SDL_GetError());
        if (win.renderer) SDL_DestroyRenderer(win.renderer);
        if (win.window) SDL_DestroyWindow(win.window);
        SDL_Quit();
        win = {};
        return false;
    }
    SDL_RenderSetLogicalSize(win.renderer, width, height);
    win.width = width;
    win.height = height;
    std::fprintf(stderr, "sim: window up - hold P or space for PLAY, M for MIDDLE\n");
    return true;
}

void sim_window_update() {
    if (!win.texture) return;
    take_events();
    if (win.key_p || win.key_space)
        emu_adc.idle_raw = EMU_ADC_RAW_PLAY;
    else if (win.key_m)
        emu_adc.idle_raw = EMU_ADC_RAW_MIDDLE;
    else
        emu_adc.idle_raw = EMU_ADC_RAW_NONE;

    int64_t now = real_us();
    if (now - win.last_draw_us < 33000) return;
    win.last_draw_us = now;
    SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
    SDL_RenderClear(win.renderer);
    const EmuFbStats& fb = emu_fb_stats();
    const uint32_t* page = sim_screen_page(fb.yoffset);
    void* pixels = nullptr;
    int pitch = 0;
    if (page && SDL_LockTexture(win.texture, nullptr, &pixels, &pitch) == 0) {
        // Exactly as the screenshots show it, so that the two can be compared.
        for (int y = 0; y < win.height; ++y) {
            const uint32_t* src = page + static_cast<size_t>(y) * sim_screen_stride();
            uint32_t* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
            for (int x = 0; x < win.width; ++x)
                dst[x] = src[x] >= 0xFF000000u ? src[x] : png_over_black(src[x]); // opaque: as is
        }
        SDL_UnlockTexture(win.texture);
        SDL_RenderCopy(win.renderer, win.texture, nullptr, nullptr);
    }
    SDL_RenderPresent(win.renderer);
    // Once, for whoever watches the window from outside (the window test does).
    if (!win.showed_program && fb.frame_pans_ok > 0) {
        win.showed_program = true;
        std::fprintf(stderr, "sim: window shows the program's frames\n");
    }
}
