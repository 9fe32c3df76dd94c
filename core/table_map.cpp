/*
 * Maps zero-filled, page-rounded regions with an inaccessible guard page before and after the
 * usable pages, and reports a failed mapping by printing its size and aborting.
 */
#include "core/table_map.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" void* table_map_zeroed(size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes becomes 8192.
    const size_t body = (bytes + page - 1) / page * page;
    // Anonymous pages arrive zeroed and are only backed once touched.
    void* whole = mmap(nullptr, body + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (whole == MAP_FAILED)
        return nullptr;
    char* start = static_cast<char*>(whole) + page;
    if (mprotect(start, body, PROT_READ | PROT_WRITE) != 0) {
        munmap(whole, body + 2 * page);
        return nullptr;
    }
    return start;
}

extern "C" void table_map_fail(size_t bytes) {
    fprintf(stderr, "tarnis: cannot map %zu bytes for a table\n", bytes);
    abort();
}
