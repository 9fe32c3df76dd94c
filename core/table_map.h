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

#ifdef __cplusplus
}
#endif
