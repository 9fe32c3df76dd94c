// BIOS profiles: a TOML file that describes a BIOS image as a program to
// translate (where it is, where it loads, how big its text is) and how the
// translator treats it. Nothing in the runtime reads a profile; the reader
// is offered beside the game configuration reader with its conventions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnisV4 {

struct BiosVectorTable {
    uint32_t ram_addr = 0;
    int32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    int32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// One ROM range that the address model copies into RAM.
struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_ram = false; // dispatch_key "ram" (true) or "rom" (false)
    bool kernel_bless = false;
};

struct BiosConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> address_copies;
    std::vector<uint32_t> install_slots;
    uint32_t shell_entry_phys = 0;
    uint32_t deliver_event_ret = 0;
};

// Reads the profile at `path`. Throws std::runtime_error whose text is the
// message (most begin with the absolute profile path); the TOML library's
// own errors for missing required keys and wrong types pass through.
BiosConfig load_bios_config(const std::filesystem::path& path);

} // namespace TarnisV4
