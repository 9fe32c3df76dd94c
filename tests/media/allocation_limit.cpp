// Replaces the global operator new and delete of this test binary. Requests
// go to malloc (so the sanitizer build still sees and checks them); above the
// limit they fail, as an allocator with 64 MiB to spare would.
#include "allocation_limit.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Largest request since the last reset, refused ones included.
std::atomic<std::size_t> s_largest{0};

void* allocate(std::size_t size, std::size_t alignment) {
    // compare_exchange_weak reloads seen on failure, so the loop only ever raises the value and
    // ends once it is at least size or the swap succeeds; relaxed order suffices since only the
    // value is kept.
    std::size_t seen = s_largest.load(std::memory_order_relaxed);
    while (size > seen && !s_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // The limit is checked before any size change: 64 MiB is 67,108,864 bytes, so a request one
    // byte larger is recorded and then refused.
    if (size > allocation_limit::kLimitBytes)
        return nullptr;
    // malloc(0) may return null, which would be taken as failure and throw; one byte is asked for
    // instead.
    if (size == 0)
        size = 1;
    // Alignment 0 from the plain forms lands here; larger alignments use posix_memalign, whose
    // memory free also releases, so every delete can use free.
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

// The throwing forms turn a null from allocate, a refusal included, into std::bad_alloc.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* p = allocate(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

namespace allocation_limit {

std::size_t largest_request() {
    return s_largest.load();
}

void reset() {
    s_largest.store(0);
}

} // namespace allocation_limit

// The forms without an alignment pass 0, which allocate serves with malloc.
void* operator new(std::size_t size) {
    return allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, std::size_t(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, std::size_t(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(alignment));
}

// Every delete form frees with free and ignores the size and alignment it is given.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
