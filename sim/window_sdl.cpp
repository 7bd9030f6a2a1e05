#include "sim/window.h"

#include "emu/emu.h"
#include "emu/png.h"
#include "sim/goggles_status.h"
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
    int width = 0; // of the framebuffer's page
    int height = 0;
    int shrink = 1; // device pixels per texture pixel, each way: 1 or 2
    int64_t last_draw_us = 0;
    bool closing = false;
    bool key_p = false, key_space = false, key_m = false;
    bool showed_program = false; // a page the program panned to has been shown
    GogglesStatus status;
    char title[96] = "pelian-sim";
};

SimWindow win;

int64_t real_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Closing the window stops the program the way the goggles' service manager would.
void stop_on_close(const SDL_Event& ev) {
    if (ev.type == SDL_QUIT && !win.closing) {
        win.closing = true;
        std::raise(SIGTERM);
    }
}

// Takes events up to and including the first change of a key. A change goes to the converter
// only once the program has read a conversion of the one before (emu_adc_idle_seen): a release
// and the next press that came between two of its samples would otherwise merge into one long
// press. One change per sleep is not enough: the program sleeps inside a key read too, while it
// waits for a pressed key to settle, and the read after that wait gives the conversion started
// before it, so a release taken during the wait and a press taken at the next sleep were never
// sampled apart. Until then the key events wait in the queue; closing the window does not.
void take_events(const EmuGoggles& goggles) {
    SDL_Event ev;
    SDL_PumpEvents();
    if (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1) stop_on_close(ev);
    if (!emu_adc_idle_seen(goggles.adc_model)) return;
    while (SDL_PollEvent(&ev)) {
        stop_on_close(ev);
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

// One page into the texture, each pixel as the screenshots show it (composited over black),
// so that the two can be compared.
void copy_full(const uint32_t* page, int stride, uint8_t* pixels, int pitch) {
    for (int y = 0; y < win.height; ++y) {
        const uint32_t* src = page + static_cast<size_t>(y) * stride;
        uint32_t* dst = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
        for (int x = 0; x < win.width; ++x)
            dst[x] = src[x] >= 0xFF000000u ? src[x] : png_over_black(src[x]); // opaque: as is
    }
}

// At half size each window pixel is the rounded average of its 2x2 device pixels, channel by
// channel: a one-pixel line or a glyph's stem then shows as a fainter one instead of vanishing
// or staying whole by where it falls, as the renderer's own scaling (one pixel of every two)
// would have it.
void copy_half(const uint32_t* page, int stride, uint8_t* pixels, int pitch) {
    for (int y = 0; y < win.height / 2; ++y) {
        const uint32_t* top = page + static_cast<size_t>(2 * y) * stride;
        const uint32_t* bottom = top + stride;
        uint32_t* dst = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
        for (int x = 0; x < win.width / 2; ++x) {
            uint32_t four[4] = {png_over_black(top[2 * x]), png_over_black(top[2 * x + 1]),
                                png_over_black(bottom[2 * x]), png_over_black(bottom[2 * x + 1])};
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                uint32_t sum = 2; // rounds to nearest
                for (uint32_t c : four) sum += (c >> shift) & 0xFF;
                out |= (sum / 4) << shift;
            }
            dst[x] = out;
        }
    }
}

// The title says what the page cannot: a PLAY hold under way and the buzzer. Set only when it
// changes, so the display server is not asked thirty times a second.
void show_status(const EmuGoggles& goggles) {
    char title[sizeof win.title];
    goggles_status_title(win.status, goggles, title, sizeof title);
    if (std::strcmp(title, win.title) == 0) return;
    std::memcpy(win.title, title, sizeof title);
    SDL_SetWindowTitle(win.window, win.title);
}

} // namespace

bool sim_window_open(const EmuGoggles& goggles, int width, int height, bool full_size) {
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
    int tex_width = width / shrink, tex_height = height / shrink;
    goggles_status_title(win.status, goggles, win.title, sizeof win.title);
    win.window = SDL_CreateWindow(win.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  tex_width, tex_height, SDL_WINDOW_RESIZABLE);
    // The software renderer on the window's own surface, not one that SDL would back with
    // OpenGL: it needs no GPU, and its present returns only once the display server holds the
    // frame, so what the window shows is never behind what it said it showed.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (win.window) win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_SOFTWARE);
    if (win.renderer)
        win.texture = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, tex_width, tex_height);
    if (!win.texture) {
        std::fprintf(stderr, "sim: no window (%s) - running headless\n", SDL_GetError());
        if (win.renderer) SDL_DestroyRenderer(win.renderer);
        if (win.window) SDL_DestroyWindow(win.window);
        SDL_Quit();
        win = {};
        return false;
    }
    SDL_RenderSetLogicalSize(win.renderer, tex_width, tex_height);
    win.width = width;
    win.height = height;
    win.shrink = shrink;
    std::fprintf(stderr, "sim: window up - hold P or space for PLAY, M for MIDDLE\n");
    return true;
}

void sim_window_update(EmuGoggles* goggles) {
    if (!win.texture) return;
    take_events(*goggles);
    uint32_t raw = win.key_p || win.key_space ? EMU_ADC_RAW_PLAY
                   : win.key_m                ? EMU_ADC_RAW_MIDDLE
                                              : EMU_ADC_RAW_NONE;
    if (raw != goggles->adc.idle_raw) emu_adc_set_idle(&goggles->adc_model, &goggles->adc, raw);
    goggles_status_look(&win.status, *goggles);

    int64_t now = real_us();
    if (now - win.last_draw_us < 33000) return;
    win.last_draw_us = now;
    SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
    SDL_RenderClear(win.renderer);
    const EmuFbStats& fb = goggles->fb_model.stats;
    const uint32_t* page = sim_screen_page(*goggles, fb.yoffset);
    void* pixels = nullptr;
    int pitch = 0;
    if (page && SDL_LockTexture(win.texture, nullptr, &pixels, &pitch) == 0) {
        if (win.shrink == 1)
            copy_full(page, sim_screen_stride(*goggles), static_cast<uint8_t*>(pixels), pitch);
        else
            copy_half(page, sim_screen_stride(*goggles), static_cast<uint8_t*>(pixels), pitch);
        SDL_UnlockTexture(win.texture);
        SDL_RenderCopy(win.renderer, win.texture, nullptr, nullptr);
    }
    show_status(*goggles);
    SDL_RenderPresent(win.renderer);
    // Once, for whoever watches the window from outside (the window test does).
    if (!win.showed_program && fb.frame_pans_ok > 0) {
        win.showed_program = true;
        std::fprintf(stderr, "sim: window shows the program's frames\n");
    }
}
