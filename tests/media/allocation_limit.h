// A ceiling on single allocations for the binary that links allocation_limit.cpp:
// operator new refuses (throws std::bad_alloc, or returns null for the nothrow
// forms) any request above the limit, and remembers the largest one asked for,
// so a test can prove that hostile input never asked for more.
#pragma once

#include <cstddef>

namespace allocation_limit {

constexpr std::size_t kLimitBytes = std::size_t(64) << 20;

// Largest single request since the last reset, refused ones included.
std::size_t largest_request();
void reset();

} // namespace allocation_limit
