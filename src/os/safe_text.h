#pragma once
// Text made without stdio or the heap, for code that may run inside a signal handler: the
// buzzer's sysfs paths and values, the simulator's exit line. Each call appends at pos, cuts at
// the end of the buffer like snprintf, keeps the text terminated and returns the new length.
#include <cstddef>
#include <cstdint>

size_t safe_put_text(char* out, size_t pos, size_t size, const char* text);
// In decimal, with a '-' before a negative value.
size_t safe_put_int(char* out, size_t pos, size_t size, int64_t value);
