// The host's own readers of outside text: the command line and SYSTEM.CNF.
#include "host/boot.h"
#include "host/startup.h"
#include "tests/fuzz/fuzz_support.h"

#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using fuzz::Outcome;

// A runtime folder with a BIOS under a name holding spaces (the shell splits
// it into words the parser puts back together), a game.toml and a card
// folder, so that the path options find real entries.
const std::string& runtime_tree() {
    static const std::string dir = [] {
        const std::string d = fuzz::fresh_dir("runtime");
        fuzz::fresh_dir("runtime/bios");
        fuzz::fresh_dir("runtime/cards");
        fuzz::write_file(d + "/bios/SCPH 5552 (v1).BIN", std::string("bios"));
        fuzz::write_file(d + "/game.toml", std::string("[game]\n"));
        fuzz::write_file(d + "/GAME.cue", std::string("FILE \"GAME.bin\" BINARY\n"));
        return d;
    }();
    return dir;
}

// Words separated by NUL bytes; the program path comes first.
Outcome command_line(const uint8_t* data, size_t size) {
    const std::string tree = runtime_tree();
    std::vector<std::string> words{tree + "/Moonvale_Tales_Recompiled"};
    std::string word;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += char(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    char cwd[PATH_MAX];
    FUZZ_REQUIRE("command_line", getcwd(cwd, sizeof cwd) != nullptr);
    FUZZ_REQUIRE("command_line", chdir(tree.c_str()) == 0);
    StartupContext ctx;
    parse_command_line(ctx, int(words.size()), argv.data());
    FUZZ_REQUIRE("command_line", chdir(cwd) == 0);

    FUZZ_REQUIRE("command_line", ctx.debug_port >= -1 && ctx.debug_port <= 65535);
    FUZZ_REQUIRE("command_line", ctx.renderer_override >= -1 && ctx.renderer_override <= 2);
    FUZZ_REQUIRE("command_line", ctx.argv0 == words[0]);
    const bool chose = ctx.bios_explicit || ctx.disc_path || ctx.memcard_dir || ctx.debug_port >= 0 ||
                       ctx.renderer_override >= 0 || ctx.window_title || ctx.netplay.enabled;
    return chose ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(command_line, command_line);

Outcome system_cnf(const uint8_t* data, size_t size) {
    const std::string name = system_cnf_boot_name(std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_REQUIRE("system_cnf", name.size() <= 64);
    FUZZ_REQUIRE("system_cnf", name.find_first_of(std::string(";\n\r\t \0", 6)) == std::string::npos);
    return name.empty() ? fuzz::kRefused : fuzz::kAccepted;
}
FUZZ_HARNESS(system_cnf, system_cnf);

} // namespace
