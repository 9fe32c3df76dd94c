// Zeroed memory for the large tables that live until the process ends and
// hold no pointers: diagnostic rings and caches of guest values.
//
// They are mapped directly rather than taken from the heap. The leak checker
// of the sanitizer builds scans every live heap block for pointers when a
// process ends, and a 100 MiB ring, scanned in every test process, cost about
// a second each. A guard page on each side keeps an overrun a fault, as the
// heap's redzones would.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// `bytes` of zeroed memory, never returned; null when none could be mapped.
void* table_map_zeroed(size_t bytes);
// Says that `bytes` could not be mapped and aborts.
__attribute__((noreturn)) void table_map_fail(size_t bytes);

#ifdef __cplusplus
}

// A table of N records made during static initialisation, for rings declared
// as globals: `T (&ring)[N] = table_map_array<T, N>();`. The records must be
// plain data that is valid as zero bytes. No mapping ends the process: the
// ring's users have no way to run on without it.
template <typename T, size_t N> T (&table_map_array())[N] {
    void* pages = table_map_zeroed(sizeof(T[N]));
    if (!pages)
        table_map_fail(sizeof(T[N]));
    return *static_cast<T(*)[N]>(pages);
}
#endif
