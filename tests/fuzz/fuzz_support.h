// What every fuzz harness shares: a registry of harnesses by name, a private
// temporary directory per process, and the check that stops a run when an
// invariant breaks.
//
// A harness is one function over one input that calls a real reader the way
// a user's file reaches it and returns whether the reader took the input. The
// fuzzing binary runs one harness per process (chosen by the name it was
// started under); the seed test of the normal build runs them all over their
// committed corpora.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

enum Outcome { kRefused = 0, kAccepted = 1 };

using Run = Outcome (*)(const uint8_t* data, size_t size);

enum class Kind { Reader, Snapshot };

struct Harness {
    const char* name;
    Run run;
    Kind kind;
};

bool add_harness(const char* name, Run run, Kind kind);
const std::vector<Harness>& harnesses();
const Harness* find_harness(const std::string& name);

// This process's own directory under the system temporary directory, made on
// first use and removed at exit. Harnesses keep their files in it.
const std::string& scratch_dir();
// A fresh, empty directory `name` inside scratch_dir().
std::string fresh_dir(const std::string& name);
std::string write_file(const std::string& path, const uint8_t* data, size_t size);
std::string write_file(const std::string& path, const std::string& text);
std::vector<uint8_t> read_file(const std::string& path);

// Sets the pieces the TOML parse hands its parser for this input: for half
// the inputs (told apart by a hash of their bytes, so that a reproducer
// replays alike) runs and joins of 1 to 64 bytes, so that small inputs cross
// every boundary of a piece; for the others the real sizes. The TOML
// readers' harnesses call it first.
void toml_pieces_for(const uint8_t* data, size_t size);

// Prints the broken invariant and aborts, so that the fuzzer keeps the input.
[[noreturn]] void fail(const char* harness, const char* what);

} // namespace fuzz

#define FUZZ_REQUIRE(harness, condition)                                                                               \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::fail(harness, #condition);                                                                         \
    } while (0)

// Registers `run` under `name` (the corpus folder's and the binary's name).
#define FUZZ_HARNESS(name, run) static const bool fuzz_registered_##name = ::fuzz::add_harness(#name, run, ::fuzz::Kind::Reader)
#define FUZZ_SNAPSHOT_HARNESS(name, run)                                                                               \
    static const bool fuzz_registered_##name = ::fuzz::add_harness(#name, run, ::fuzz::Kind::Snapshot)
