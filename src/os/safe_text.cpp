/*
 * Appends text and numbers to a caller's buffer using only the stack.
 */
#include "os/safe_text.h"

// pos must be below size on entry, since the terminator is written even when nothing fits.
size_t safe_put_text(char* out, size_t pos, size_t size, const char* text) {
    while (*text && pos + 1 < size) out[pos++] = *text++;
    out[pos] = '\0';
    return pos;
}

size_t safe_put_int(char* out, size_t pos, size_t size, int64_t value) {
    // The magnitude is taken unsigned, so the most negative value has one too.
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        pos = safe_put_text(out, pos, size, "-");
        magnitude = 0u - magnitude;
    }
    // Filled lowest digit first, so 120 is held as 0, 2, 1 and copied out backwards.
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (n && pos + 1 < size) out[pos++] = digits[--n];
    out[pos] = '\0';
    return pos;
}
