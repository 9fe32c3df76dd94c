// The guest's console output. Translated BIOS code calls the putchar for
// every console byte; complete lines go to standard error as "tty: ...".
// Bytes outside printable ASCII are shown as \xHH so that guest escape
// sequences cannot drive the terminal or pollute logs; the ring keeps the
// raw bytes for tools.
#include "core/guest_tty.h"

#include <stdio.h>

namespace {

constexpr uint32_t kRingSize = 65536;
constexpr uint32_t kLineMax = 256;

char s_guest_tty_ring[kRingSize];
uint64_t s_guest_tty_total;
char s_guest_tty_line[kLineMax + 1];
uint32_t s_guest_tty_line_len;

void print_line() {
    static const char hex[] = "0123456789ABCDEF";
    char out[kLineMax * 4 + 1];
    size_t n = 0;
    for (uint32_t i = 0; i < s_guest_tty_line_len; i++) {
        unsigned char c = (unsigned char)s_guest_tty_line[i];
        if (c >= 0x20 && c <= 0x7E) {
            out[n++] = char(c);
        } else {
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    out[n] = '\0';
    fprintf(stderr, "tty: %s\n", out);
    s_guest_tty_line_len = 0;
}

} // namespace

extern "C" {

void psx_guest_tty_putchar(int ch) {
    const char c = char(ch & 0xFF);
    s_guest_tty_ring[s_guest_tty_total % kRingSize] = c;
    s_guest_tty_total++;
    if (s_guest_tty_line_len == kLineMax || c == '\n') {
        s_guest_tty_line[s_guest_tty_line_len] = '\0';
        print_line();
        if (c == '\n' || c == '\r')
            return;
        s_guest_tty_line[s_guest_tty_line_len++] = c;
        return;
    }
    if (c == '\r')
        return;
    s_guest_tty_line[s_guest_tty_line_len++] = c;
}

size_t psx_guest_tty_snapshot(char* buf, size_t cap, uint64_t* total_out) {
    if (total_out)
        *total_out = s_guest_tty_total;
    uint64_t n = s_guest_tty_total;
    if (n > cap)
        n = cap;
    if (n > kRingSize)
        n = kRingSize;
    if (buf && cap) {
        const uint64_t start = s_guest_tty_total - n;
        for (uint64_t i = 0; i < n; i++)
            buf[i] = s_guest_tty_ring[(start + i) % kRingSize];
    }
    return size_t(n);
}

void psx_guest_tty_reset(void) {
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
}

} // extern "C"
