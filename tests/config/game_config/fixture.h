// Fixtures of the game.toml tests: a fresh project directory per test (with
// a ".git" marker, so that it is the project root), a synthetic PS-X EXE and
// a game.toml written from text.
#pragma once

#include "config/game_config.h"

#include "../test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace game_config_test {

inline std::filesystem::path fresh_project() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    static int serial = 0; // several projects in one test
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid()) +
                       "." + std::to_string(serial++);
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::filesystem::path dir = std::filesystem::path(TARNIS_TEST_TMP) / "game_config" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / ".git");
    return dir;
}

using config_test::read_file;
using config_test::write_file;

struct ExeHeader {
    uint32_t load_address = 0x80010000;
    uint32_t entry_pc = 0x80010000;
    uint32_t text_size = 0x800;
    uint32_t initial_sp = 0x801FFF00;
};

inline void put_word(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A valid PS-X EXE with a zero payload of the header's size.
inline void write_exe(const std::filesystem::path& path, const ExeHeader& h) {
    std::vector<uint8_t> bytes(2048 + h.text_size, 0);
    std::memcpy(bytes.data(), "PS-X EXE", 8);
    put_word(bytes, 0x10, h.entry_pc);
    put_word(bytes, 0x18, h.load_address);
    put_word(bytes, 0x1C, h.text_size);
    put_word(bytes, 0x38, h.initial_sp);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A project with "GAME.EXE" (default header) and the given game.toml.
struct Project {
    std::filesystem::path root = fresh_project();
    std::filesystem::path config = root / "game.toml";

    explicit Project(const std::string& toml_text, bool with_exe = true) {
        if (with_exe)
            write_exe(root / "GAME.EXE", ExeHeader{});
        write_file(config, toml_text);
    }
    TarnisV4::GameConfig load() const { return TarnisV4::load_game_config(config); }
    std::string where() const { return config.string(); }
};

// The smallest file the reader accepts, to which a test appends its tables.
inline const std::string kMinimal = "[game]\nname = \"Moonvale Tales\"\nexe = \"GAME.EXE\"\n"
                                    "[recompiler]\nseeds = \"seeds.txt\"\n";

} // namespace game_config_test
