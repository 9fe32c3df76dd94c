// Shared by the text-translation tests: a game output directory with its
// "translations" folder, loads that return the summary line, the debug
// answers, and a machine with real bus RAM to dispatch against.
//
// The module's state lives for the whole process (the capture map is never
// emptied), so tests that turn capture on do it in a forked child, and
// tests read counters as differences.
#pragma once

#include "core/bus.h"
#include "core/cpu_state.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/child.h"
#include "tests/support/temp_dir.h"
#include "translate/text_xlate.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace xlate_test {

using Bytes = std::vector<uint8_t>;

// A game output directory; tables go into its "translations" folder.
struct GameDir {
    test_support::TempDir base{"tarnis-xlate"};
    std::string translations = base.path + "/translations";

    GameDir() { std::filesystem::create_directories(translations); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(translations + "/" + name, std::ios::binary) << text;
    }
};

// The summary line a call writes to standard error.
inline std::string stderr_of(const std::function<void()>& call) {
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
}

inline std::string load(const GameDir& dir, const char* language = "en") {
    return stderr_of([&] { text_xlate_init(dir.base.path.c_str(), language); });
}

// Writes one table file and loads the directory.
inline std::string load_table(const GameDir& dir, const std::string& text, const char* language = "en") {
    dir.write("table.toml", text);
    return load(dir, language);
}

inline std::string summary(size_t entries, size_t labels, size_t patches, size_t messages, size_t files,
                           const std::string& where, const std::string& language, bool apply) {
    char line[512];
    snprintf(line, sizeof line,
             "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
             "in %s (lang=%s apply=%s)\n",
             entries, labels, patches, messages, files, where.c_str(), language.c_str(), apply ? "on" : "off");
    return line;
}

inline std::string debug_json(const char* sub, size_t cap = 1 << 20) {
    std::vector<char> buf(cap);
    text_xlate_debug_json(sub, buf.data(), int(buf.size()));
    return buf.data();
}

// An integer or boolean (1/0) of the "stats" answer; -1 when absent.
inline long long stat(const std::string& key) {
    const std::string stats = debug_json("stats");
    const size_t at = stats.find("\"" + key + "\":");
    if (at == std::string::npos)
        return -1;
    const char* value = stats.c_str() + at + key.size() + 3;
    if (strncmp(value, "true", 4) == 0)
        return 1;
    if (strncmp(value, "false", 5) == 0)
        return 0;
    return strtoll(value, nullptr, 10);
}

inline std::string hex(const Bytes& bytes) {
    std::string text;
    char pair[4];
    for (uint8_t b : bytes) {
        snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// Runs `body` in a forked child, so that what it captures stays there; the
// child's failed assertions fail the test through its exit status.
inline void in_child(const std::function<void()>& body) {
    const child::Result r = child::run([&] {
        body();
        fflush(stdout);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << "the child's checks failed\n" << r.stderr_text;
}

// Real bus RAM, a CPU whose argument registers point nowhere, and helpers to
// place strings and dispatch.
class XlateMachine : public machine_test::Machine {
  protected:
    static constexpr uint32_t kStack = 0x801FFF00u;
    static constexpr uint32_t kScratch = 0x801FF600u; // (sp & ~7) - 0x900

    void SetUp() override {
        Machine::SetUp();
        cpu.gpr[29] = kStack;
        for (int r = 4; r <= 7; r++)
            cpu.gpr[r] = 0xFFFFFFFFu;
    }

    static uint8_t* ram() { return memory_get_ram_ptr(); }
    static void put(uint32_t address, const Bytes& bytes) {
        for (size_t i = 0; i < bytes.size(); i++)
            ram()[(address + i) & 0x1FFFFF] = bytes[i];
    }
    static Bytes at(uint32_t address, size_t length) {
        Bytes bytes(length);
        for (size_t i = 0; i < length; i++)
            bytes[i] = ram()[(address + i) & 0x1FFFFF];
        return bytes;
    }

    void dispatch(uint32_t a0, uint32_t a1 = 0xFFFFFFFFu, uint32_t sp = kStack) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[29] = sp;
        text_xlate_on_dispatch(&cpu, 0x80012340u);
    }

    // Dispatches with no argument pointing anywhere until the next call is
    // one that runs the fixed-address passes, then makes that call.
    void run_fixed_passes() {
        CPUState idle = {};
        idle.gpr[29] = kStack;
        for (int r = 4; r <= 7; r++)
            idle.gpr[r] = 0xFFFFFFFFu;
        for (long long calls = stat("calls"); calls % 512 != 0; calls++)
            text_xlate_on_dispatch(&idle, 0x80012340u);
        text_xlate_on_dispatch(&idle, 0x80012340u);
    }
};

} // namespace xlate_test
