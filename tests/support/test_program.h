#pragma once
// The program's record for one test, libgpiod-style: a fresh Program on emulated goggles of its
// own, made with it (the virtual clock at start_ms, the key script's origin with it) and gone with
// it. When it goes it also closes the sockets the program opened and gives the signals the
// program handles or ignores their default action, as the end of the program's process would, so
// nothing of one run reaches the next.
#include "app/program.h"
#include "emu/emu.h"

#include <cstdint>

struct TestProgram : Program {
    explicit TestProgram(int64_t start_ms = EMU_DEFAULT_START_MS);
    ~TestProgram();
    TestProgram(const TestProgram&) = delete;
    TestProgram& operator=(const TestProgram&) = delete;

    EmuGoggles goggles;
};
