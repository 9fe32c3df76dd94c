// Memory peeks shared by the last-run report and the freeze dump. Internal to
// the crash path: no allocation, no locks.
#pragma once

#include <stdint.h>

// Resolves `len` guest bytes at `address` to host memory. Returns the number
// of bytes available there (cut at the end of RAM or scratchpad; 0 outside).
uint32_t crash_peek_resolve(uint32_t address, uint32_t len, const uint8_t** bytes);

// When the word just before the delay slot that `ra` returns past is a J or
// JAL, stores its target and returns 1.
int crash_peek_jal_target(uint32_t ra, uint32_t* target);

// Start address of the `ra` and `s0` windows.
uint32_t crash_peek_ra_start(uint32_t ra);
uint32_t crash_peek_s0_start(uint32_t s0);
