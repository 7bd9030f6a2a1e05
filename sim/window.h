#pragma once
// The optional live window: the page on screen, and the keyboard as the goggles' keys (hold P or
// space for PLAY, M for MIDDLE). Without SDL2 or without a display the simulator runs headless.
#include "emu/emu.h"

// True when the window is up; otherwise it has printed one line saying why not. The window is
// half the framebuffer's size (each window pixel the average of its 2x2 device pixels), or its
// full size (one window pixel per device pixel). Its title shows a PLAY hold and the buzzer.
bool sim_window_open(const EmuGoggles& goggles, int width, int height, bool full_size);
// Shows the page now on screen and feeds the held keys to the ADC model. Called after each of
// the program's sleeps; redraws at most about 30 times a second of real time.
void sim_window_update(EmuGoggles* goggles);
