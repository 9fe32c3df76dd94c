// A harness that must fail: its seed reaches a planted heap overflow, so a
// fuzz stage built without its sanitizer, its runtime or its corpus cannot
// pass silently. Built into the fuzzing binary only.
#include "tests/fuzz/fuzz_support.h"

#include <string.h>

#include <memory>

namespace {

fuzz::Outcome canary(const uint8_t* data, size_t size) {
    if (size < 6 || memcmp(data, "CANARY", 6) != 0)
        return fuzz::kRefused;
    std::unique_ptr<volatile uint8_t[]> buffer(new volatile uint8_t[size]);
    for (size_t i = 0; i <= size; i++) // one past the end, on purpose
        buffer[i] = data[i % size];
    return fuzz::kAccepted;
}
FUZZ_HARNESS(canary, canary);

} // namespace
