// The libFuzzer entry points of the one fuzzing binary. Each harness is a
// link to it named "fuzz_<harness>"; the name it was started under picks the
// harness, so that a reproducer replays with the same command line.
#include "tests/fuzz/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

fuzz::Run s_run = nullptr;

std::string harness_name(const char* argv0) {
    std::string base = argv0 ? argv0 : "";
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    return base.rfind("fuzz_", 0) == 0 ? base.substr(5) : std::string();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::string name = harness_name(*argc > 0 ? (*argv)[0] : nullptr);
    const fuzz::Harness* harness = fuzz::find_harness(name);
    if (!harness) {
        fprintf(stderr, "tarnis-fuzz: start this binary as fuzz_<harness>; harnesses:");
        for (const fuzz::Harness& h : fuzz::harnesses())
            fprintf(stderr, " %s", h.name);
        fprintf(stderr, "\n");
        exit(2);
    }
    s_run = harness->run;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    s_run(data, size);
    return 0;
}
