// Large diagnostic rings live in anonymous mappings instead of .bss: untouched
// pages cost nothing, and leak checkers, which scan every writable global for
// pointers, need not walk hundreds of megabytes of empty trace records at
// every process exit. The records must be plain data that is valid as zero
// bytes; the mapping is made during static initialisation and never freed.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

template <typename T, size_t N> T (&mapped_zeroed_array())[N] {
    void* pages = mmap(nullptr, sizeof(T[N]), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) {
        fprintf(stderr, "tarnis: cannot map %zu bytes for a trace ring\n", sizeof(T[N]));
        abort();
    }
    return *static_cast<T(*)[N]>(pages);
}

// The same for a ring made at run time, of `bytes` bytes: null when the
// mapping cannot be had, for callers that run on without the ring.
static inline void* mapped_zeroed_block(size_t bytes) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}
