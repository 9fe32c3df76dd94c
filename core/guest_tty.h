// Capture of the guest's console output: printed line by line as "tty: ..."
// and kept in a 65,536-byte ring of raw bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Takes the low 8 bits of `ch`.
void psx_guest_tty_putchar(int ch);
// Copies the last n = min(total, cap, 65,536) raw bytes into buf (when buf is
// non-null and cap non-zero), stores the running total in total_out when
// non-null, and returns n.
size_t psx_guest_tty_snapshot(char* buf, size_t cap, uint64_t* total_out);
// Forgets the total and the partial line; the ring's bytes stay.
void psx_guest_tty_reset(void);

#ifdef __cplusplus
}
#endif
