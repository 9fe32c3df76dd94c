// BIOS profile reader. A profile describes an image, not a preference, so a
// profile carrying a [runtime] block is refused instead of being half-read:
// runtime options belong in game.toml and settings.toml.
#include "config/bios_profile.h"

#include "config/project_root.h"
#include "config/toml_text.h"
#include "debug/text_buffer.h"

#include <fmt/format.h>

#include <stdexcept>

namespace fs = std::filesystem;

namespace TarnisV4 {

// The host shell's model-token search (SCPH-5552.BIN finds scph-5552.rom);
// declared here so the configuration layer includes nothing of the host.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

namespace {

// Reads a string value and hands it to parse_hex along with a dotted label such as
// "program.load_address". A missing key or a non-string value makes toml::find throw before
// parse_hex runs.
uint32_t find_hex(const TomlValue& table, const char* key, const char* field) {
    return parse_hex(toml::find<std::string>(table, key), field);
}

// Reads a TOML integer and keeps only its low 32 bits, reinterpreted as signed. For example,
// 4294967295 becomes -1 and 4294967296 becomes 0, so out-of-range values wrap instead of failing.
int32_t find_int32(const TomlValue& table, const char* key) {
    return (int32_t)(uint32_t)toml::find<std::int64_t>(table, key);
}

// An absent key gives an empty string. A present key holding a non-string still makes toml::find
// throw.
std::string find_string_or_empty(const TomlValue& table, const char* key) {
    return table.contains(key) ? toml::find<std::string>(table, key) : std::string();
}

} // namespace

// Reads keys in a fixed order, and the first problem found ends the load with an exception. Every
// relative path in the profile resolves against the project root found from the profile's own
// absolute location, not against the working directory.
BiosConfig load_bios_config(const fs::path& path) {
    BiosConfig cfg;
    const fs::path abs = fs::absolute(path);
    const std::string where = abs.string();
    // The existence check comes before parsing, so a missing profile is reported by its absolute
    // path instead of as a parser error.
    if (!fs::exists(abs))
        throw std::runtime_error(fmt::format("config file not found: {}", where));
    cfg.config_path = abs;
    cfg.project_root = find_project_root(abs);
    const fs::path& root_dir = cfg.project_root;

    // Syntax errors are rewrapped with the profile path. A TomlTextError is rewrapped only when
    // in_text() says it concerns the text; any other TomlTextError is rethrown unchanged.
    TomlValue root;
    try {
        root = toml_file_parse(abs);
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", where, e.what()));
    } catch (const TomlTextError& e) {
        if (e.in_text())
            throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", where, e.reason()));
        throw;
    }

    // This rejection happens before [program] is looked at, so a profile with a [runtime] block
    // fails here even if it is otherwise complete.
    if (root.contains("runtime")) {
        throw std::runtime_error(fmt::format(
            "{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options "
            "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
            "kernel-call HLE tier.)",
            where));
    }

    // When both [program] and [game] exist, [program] wins and [game] is ignored.
    const char* program_key = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (!program_key)
        throw std::runtime_error(fmt::format("{}: missing [program] (or [game]) block", where));
    const TomlValue& program = toml::find(root, program_key);
    cfg.name = toml::find<std::string>(program, "name");
    cfg.id = find_string_or_empty(program, "id");

    // image_text keeps the path exactly as written, because the default out_stem below is derived
    // from its file name, not from the resolved ROM path.
    std::string image_text;
    // If both "rom" and "exe" are present, "rom" is used.
    if (program.contains("rom"))
        image_text = toml::find<std::string>(program, "rom");
    else if (program.contains("exe"))
        image_text = toml::find<std::string>(program, "exe");
    else
        throw std::runtime_error(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
    // The path is made absolute against the project root first, and only then passed through the
    // host's model-token search.
    cfg.rom = resolve_bios_rom(fs::absolute(root_dir / image_text));

    cfg.load_address = find_hex(program, "load_address", "program.load_address");
    // When entry_pc is absent, execution starts at load_address. load_address itself is read first
    // because it serves as this default.
    cfg.entry_pc = program.contains("entry_pc") ? find_hex(program, "entry_pc", "program.entry_pc") : cfg.load_address;
    cfg.text_size = find_hex(program, "text_size", "program.text_size");
    // The [program.image] sub-table is optional. Without it, image_sha256 stays empty and
    // redistributable stays false.
    if (program.contains("image")) {
        const TomlValue& image = toml::find(program, "image");
        cfg.image_sha256 = find_string_or_empty(image, "sha256");
        if (image.contains("redistributable"))
            cfg.redistributable = toml::find<bool>(image, "redistributable");
    }

    if (!root.contains("recompiler"))
        throw std::runtime_error(fmt::format("{}: missing [recompiler] block", where));
    const TomlValue& rec = toml::find(root, "recompiler");
    if (!rec.contains("seeds"))
        throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    cfg.seeds = fs::absolute(root_dir / toml::find<std::string>(rec, "seeds"));
    // out_dir defaults to "generated" under the project root.
    std::string out_dir = rec.contains("out_dir") ? toml::find<std::string>(rec, "out_dir") : "generated";
    cfg.out_dir = fs::absolute(root_dir / out_dir);
    // When "strict" is absent, the header's default of true stays in place.
    if (rec.contains("strict"))
        cfg.strict = toml::find<bool>(rec, "strict");
    // Without out_stem, the stem comes from the image's file name only. For example, rom =
    // "bios/scph1001.bin" passes "scph1001.bin" to derive_out_stem.
    cfg.out_stem = rec.contains("out_stem") ? toml::find<std::string>(rec, "out_stem")
                                            : derive_out_stem(fs::path(image_text).filename().string());

    if (rec.contains("bios_vectors")) {
        // Entries are appended in file order. Each one needs ram_addr, index_reg, table_rom_addr
        // and table_count; table_ram_addr stays 0 when it is omitted.
        for (const TomlValue& entry : toml::find<TomlArray>(rec, "bios_vectors")) {
            BiosVectorTable v;
            v.ram_addr = find_hex(entry, "ram_addr", "bios_vectors.ram_addr");
            v.index_reg = find_int32(entry, "index_reg");
            v.table_rom_addr = find_hex(entry, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = find_int32(entry, "table_count");
            if (entry.contains("table_ram_addr"))
                v.table_ram_addr = find_hex(entry, "table_ram_addr", "bios_vectors.table_ram_addr");
            cfg.bios_vectors.push_back(v);
        }
    }
    // Each alias needs both ram_addr and target_key, and aliases keep their file order.
    if (rec.contains("bios_aliases")) {
        for (const TomlValue& entry : toml::find<TomlArray>(rec, "bios_aliases")) {
            BiosAlias a;
            a.ram_addr = find_hex(entry, "ram_addr", "bios_aliases.ram_addr");
            a.target_key = find_hex(entry, "target_key", "bios_aliases.target_key");
            cfg.bios_aliases.push_back(a);
        }
    }
    if (rec.contains("address_model")) {
        const TomlValue& model = toml::find(rec, "address_model");
        // An absent normalize_mask is accepted. A present one must equal 0x1FFFFFFF exactly, or
        // loading fails.
        if (model.contains("normalize_mask") &&
            find_hex(model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            throw std::runtime_error(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", where));
        if (model.contains("copy")) {
            for (const TomlValue& entry : toml::find<TomlArray>(model, "copy")) {
                BiosAddrCopy c;
                c.name = toml::find<std::string>(entry, "name");
                c.rom_lo = find_hex(entry, "rom_lo", "address_model.copy.rom_lo");
                c.rom_hi = find_hex(entry, "rom_hi", "address_model.copy.rom_hi");
                c.ram_lo = find_hex(entry, "ram_lo", "address_model.copy.ram_lo");
                c.runtime_base = find_hex(entry, "runtime_base", "address_model.copy.runtime_base");
                std::string key = toml::find<std::string>(entry, "dispatch_key");
                // The comparison is exact and case-sensitive, so "RAM" is refused. Both the name
                // and the bad value are quoted through text_quoted in the message.
                if (key != "ram" && key != "rom")
                    throw std::runtime_error(
                        fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                                    where, text_quoted(c.name), text_quoted(key)));
                c.dispatch_ram = key == "ram";
                if (entry.contains("kernel_bless"))
                    c.kernel_bless = toml::find<bool>(entry, "kernel_bless");
                cfg.address_copies.push_back(c);
            }
        }
    }
    if (rec.contains("install_slots")) {
        // Each slot is a table with a ram_addr key, not a bare string. The addresses are kept in
        // file order.
        for (const TomlValue& entry : toml::find<TomlArray>(rec, "install_slots"))
            cfg.install_slots.push_back(find_hex(entry, "ram_addr", "install_slots.ram_addr"));
    }
    // Either export left out stays 0.
    if (rec.contains("runtime_exports")) {
        const TomlValue& exports = toml::find(rec, "runtime_exports");
        if (exports.contains("shell_entry_phys"))
            cfg.shell_entry_phys = find_hex(exports, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        if (exports.contains("deliver_event_ret"))
            cfg.deliver_event_ret = find_hex(exports, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
    return cfg;
}

} // namespace TarnisV4
