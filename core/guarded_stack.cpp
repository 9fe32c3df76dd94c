// Guarded stacks: one private anonymous mapping, the guard at its low end.
//
// The guard is 64 KiB, not one page: this code is built without stack-clash
// probes, so a function whose frame is larger than the guard could step over
// a single page and land in the memory below. The guard costs address space
// only.
#include "core/guarded_stack.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint64_t kGuardBytes = 65536;

uint64_t page_bytes() {
    static const uint64_t s_page = (uint64_t)sysconf(_SC_PAGESIZE);
    return s_page;
}

} // namespace

extern "C" {

uint64_t psx_guarded_stack_size(uint64_t bytes) {
    const uint64_t page = page_bytes();
    if (bytes > UINT64_MAX - kGuardBytes - page)
        return 0; // no such mapping exists: psx_guarded_stack_map fails
    return (bytes + page - 1) / page * page;
}

void* psx_guarded_stack_map(uint64_t bytes) {
    const uint64_t usable = psx_guarded_stack_size(bytes);
    if (usable == 0)
        return nullptr;
    void* base =
        mmap(nullptr, kGuardBytes + usable, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    if (mprotect(base, kGuardBytes, PROT_NONE) != 0) {
        munmap(base, kGuardBytes + usable);
        return nullptr;
    }
    return (char*)base + kGuardBytes;
}

void psx_guarded_stack_unmap(void* stack, uint64_t bytes) {
    if (stack)
        munmap((char*)stack - kGuardBytes, kGuardBytes + psx_guarded_stack_size(bytes));
}

} // extern "C"
