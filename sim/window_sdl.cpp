#include "sim/window.h"

#include "emu/emu.h"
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
};

SimWindow win;

int64_t real_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

bool sim_window_open(int width, int height) {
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
    // Half size on a desktop; the window can be resized and keeps the aspect.
    win.window = SDL_CreateWindow("pelian-sim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  width / 2, height / 2, SDL_WINDOW_RESIZABLE);
    if (win.window) win.renderer = SDL_CreateRenderer(win.window, -1, 0);
    if (win.renderer)
        win.texture = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!win.texture) {
        std::fprintf(stderr, "sim: no window (%s) - running headless\n", SDL_GetError());
        if (win.renderer) SDL_DestroyRenderer(win.renderer);
        if (win.window) SDL_DestroyWindow(win.window);
        SDL_Quit();
        win = {};
        return false;
    }
    // The goggles show the page with nothing beneath it: blend over a black clear.
    SDL_SetTextureBlendMode(win.texture, SDL_BLENDMODE_BLEND);
    SDL_RenderSetLogicalSize(win.renderer, width, height);
    win.width = width;
    win.height = height;
    std::fprintf(stderr, "sim: window up - hold P or space for PLAY, M for MIDDLE\n");
    return true;
}

void sim_window_update() {
    if (!win.texture) return;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        // Closing the window stops the program the way the goggles' service manager would.
        if (ev.type == SDL_QUIT && !win.closing) {
            win.closing = true;
            std::raise(SIGTERM);
        }
    }
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    if (keys[SDL_SCANCODE_P] || keys[SDL_SCANCODE_SPACE])
        emu_adc.idle_raw = EMU_ADC_RAW_PLAY;
    else if (keys[SDL_SCANCODE_M])
        emu_adc.idle_raw = EMU_ADC_RAW_MIDDLE;
    else
        emu_adc.idle_raw = EMU_ADC_RAW_NONE;

    int64_t now = real_us();
    if (now - win.last_draw_us < 33000) return;
    win.last_draw_us = now;
    SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
    SDL_RenderClear(win.renderer);
    if (const uint32_t* page = sim_screen_page(emu_fb_stats().yoffset)) {
        SDL_UpdateTexture(win.texture, nullptr, page, sim_screen_stride() * 4);
        SDL_RenderCopy(win.renderer, win.texture, nullptr, nullptr);
    }
    SDL_RenderPresent(win.renderer);
}
