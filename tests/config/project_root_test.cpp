// Project root discovery, hex fields, output stems and BIOS profiles.
#include "config/bios_profile.h"
#include "config/project_root.h"

#include "test_files.h"

#include <gtest/gtest.h>
#include <toml.hpp>

#include <stdexcept>

namespace fs = std::filesystem;
using namespace TarnisV4;
using config_test::fresh_dir;
using config_test::write_file;

namespace {

// The message of the runtime error that `body` throws, or a note that it
// threw none.
template <typename Body> std::string message_of(Body body) {
    // Only runtime_error is caught. Any other exception type leaves this helper and fails the
    // calling test, which is why the toml11 errors below are checked with EXPECT_THROW instead.
    try {
        body();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Returned when body finishes normally, so a mismatch shows this note in place of a message.
    return "(no exception)";
}

// Eight nested folders d1..d8, so that no marker of the surrounding source
// tree is within reach of a file in d8.
fs::path deep_tree(const fs::path& base) {
    // Creates base/d1/.../d8 in one call and returns the deepest folder, d8.
    fs::path dir = base;
    for (int i = 1; i <= 8; i++)
        dir /= "d" + std::to_string(i);
    fs::create_directories(dir);
    return dir;
}

} // namespace

// The search starts at the file's directory and climbs. d8 is checked first and d1 eighth, and
// with several markers in reach the one nearest the file is returned.
TEST(ProjectRoot, FindsTheNearestMarkerWithinEightLevels) {
    const fs::path base = fresh_dir();
    const fs::path leaf = deep_tree(base);
    const fs::path file = leaf / "profile.toml";
    write_file(file, "");

    EXPECT_EQ(find_project_root(file), leaf) << "no marker: the file's own directory";

    // d1 is the 8th directory tested (the start and 7 ancestors).
    const fs::path d1 = base / "d1";
    write_file(d1 / "CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(file), d1);

    // ".git" two levels up, as a directory, wins over anything farther out.
    const fs::path d6 = d1 / "d2/d3/d4/d5/d6";
    // .git is created here as a directory, so a marker need not be a regular file.
    fs::create_directories(d6 / ".git");
    EXPECT_EQ(find_project_root(file), d6);

    // A relative path is made absolute first.
    const fs::path saved = fs::current_path();
    // The working directory is process-wide, so it is restored right after the call, and later
    // tests do not run from leaf.
    fs::current_path(leaf);
    EXPECT_EQ(find_project_root("profile.toml"), d6);
    fs::current_path(saved);
}

TEST(ProjectRoot, AMarkerBeyondEightLevelsIsNotSeen) {
    const fs::path base = fresh_dir();
    // From d9, the eight directories checked are d9 up to d2. The .gitignore in d1 lies one step
    // past that reach, so the file's own directory is returned.
    const fs::path leaf = deep_tree(base) / "d9";
    fs::create_directories(leaf);
    write_file(base / "d1" / ".gitignore", "");
    EXPECT_EQ(find_project_root(leaf / "game.toml"), leaf);
}

// Each row follows strtoull with base 16. Leading blanks, a sign and a 0x prefix are accepted, a
// minus wraps modulo 2^64, and the 64-bit result is cut to its low 32 bits. For "-0x10" that is
// 2^64 - 16 = 0xFFFFFFFFFFFFFFF0, which keeps 0xFFFFFFF0; "123456789A" keeps 0x3456789A.
TEST(ParseHex, ReadsLikeBase16StrtoullAndKeepsLow32Bits) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"BFC00000", 0xBFC00000u},
        {"0xbfc00000", 0xBFC00000u},
        {"  0X1f", 0x1Fu},
        {"+10", 0x10u},
        {"-1", 0xFFFFFFFFu},
        {"-0x10", 0xFFFFFFF0u},
        {"123456789A", 0x3456789Au},       // 40-bit value: low 32 bits
        {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFu}, // 16 digits still fit in 64 bits
        {"00000000000000000001", 1u},      // leading zeros are not significant
        {"12zz", 0x12u},                   // the rest after the digits is ignored
        {"0x", 0u},                        // "0" then ignored text
        {"0xg", 0u},
    };
    // The field name shows up in refusal texts, as the next test shows; for accepted input any
    // name serves.
    for (const Case& c : cases)
        EXPECT_EQ(parse_hex(c.text, "f"), c.value) << "text '" << c.text << "'";
}

// A text with no hex digit after the optional blanks, sign and prefix is refused as "no
// conversion", and one above 64 bits as "out of range". "1FFFFFFFFFFFFFFFF" has 17 digits, which
// is 65 bits, while 16 F digits still parse in the test above.
TEST(ParseHex, RefusesTextWithoutDigitsOrBeyond64Bits) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"zz", "config field 'program.load_address': expected hex string, got 'zz' (no conversion)"},
        {"", "config field 'program.load_address': expected hex string, got '' (no conversion)"},
        {"  -", "config field 'program.load_address': expected hex string, got '  -' (no conversion)"},
        {"1FFFFFFFFFFFFFFFF",
         "config field 'program.load_address': expected hex string, got '1FFFFFFFFFFFFFFFF' (out of range)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_of([&] { parse_hex(c.text, "program.load_address"); }), c.message);
}

// Only a final .bin or .exe, in any letter case, is stripped. ".bin" leaves an empty stem, "bin"
// without a dot stays whole, and "a.bin.txt" keeps everything because its last extension is .txt.
TEST(DeriveOutStem, StripsBinOrExeInAnyCase) {
    struct Case {
        const char* name;
        const char* stem;
    } cases[] = {
        {"KERNEL.BIN", "KERNEL"}, {"image.rom", "image.rom"}, {"BIOS.Bin", "BIOS"},       {".bin", ""},
        {"bin", "bin"},           {"GAME.eXe", "GAME"},       {"a.bin.txt", "a.bin.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(derive_out_stem(c.name), c.stem) << c.name;
}

// ---------------------------------------------------------------------------
// BIOS profiles

namespace {

// Where a test profile lives: file is the profile itself, and root is the directory the loader
// should report as its project root.
struct ProfileFixture {
    fs::path root;
    fs::path file;
};

// A profile in <tmp>/d1/.../d8/bios/profile.toml with d8 as project root.
ProfileFixture write_profile(const std::string& text) {
    // The CMakeLists.txt in d8 is the marker nearest to d8/bios, and the deep tree keeps markers
    // of the surrounding tree out of reach, so relative paths in the profile resolve against d8.
    ProfileFixture f;
    f.root = deep_tree(fresh_dir());
    write_file(f.root / "CMakeLists.txt", "");
    f.file = f.root / "bios" / "profile.toml";
    write_file(f.file, text);
    return f;
}

// The smallest [recompiler] table the loader accepts; seeds is the field whose absence the refusal
// rows show being rejected.
const char* const kMinimalRecompiler = "[recompiler]\nseeds = \"seeds.txt\"\n";

} // namespace

// A profile touching every table. rom and seeds are relative and come back joined to the project
// root, out_dir is absolute and kept as written, and hex fields are strings with or without a 0x
// prefix.
TEST(BiosProfile, ReadsEveryTableOfAFullProfile) {
    const ProfileFixture f = write_profile(R"(
[program]
name = "SCPH-5552"
id = "bios"
rom = "roms/SCPH5552.BIN"
load_address = "BFC00000"
entry_pc = "0xBFC00100"
text_size = "80000"
image = { sha256 = "abc", redistributable = true }

[recompiler]
seeds = "seeds/bios.txt"
out_dir = "/abs/out"
strict = false
bios_vectors = [
  { ram_addr = "A0", index_reg = 9, table_rom_addr = "BFC10000", table_count = 192 },
  { ram_addr = "B0", index_reg = 9, table_rom_addr = "BFC10300", table_count = 94, table_ram_addr = "874" },
]
bios_aliases = [ { ram_addr = "C0", target_key = "DEAD" } ]
install_slots = [ { ram_addr = "100" }, { ram_addr = "200" } ]

[recompiler.address_model]
normalize_mask = "0x1fffffff"
copy = [
  { name = "kernel", rom_lo = "BFC10000", rom_hi = "BFC20000", ram_lo = "500", runtime_base = "0", dispatch_key = "ram", kernel_bless = true },
  { name = "shell", rom_lo = "BFC18000", rom_hi = "BFC60000", ram_lo = "80030000", runtime_base = "1", dispatch_key = "rom" },
]

[recompiler.runtime_exports]
shell_entry_phys = "30000"
deliver_event_ret = "0x1234"
)");
    const BiosConfig c = load_bios_config(f.file);
    EXPECT_EQ(c.config_path, f.file);
    EXPECT_EQ(c.project_root, f.root);
    EXPECT_EQ(c.name, "SCPH-5552");
    EXPECT_EQ(c.id, "bios");
    EXPECT_EQ(c.rom, f.root / "roms/SCPH5552.BIN");
    EXPECT_EQ(c.load_address, 0xBFC00000u);
    EXPECT_EQ(c.entry_pc, 0xBFC00100u);
    EXPECT_EQ(c.text_size, 0x80000u);
    EXPECT_EQ(c.image_sha256, "abc");
    EXPECT_TRUE(c.redistributable);
    EXPECT_EQ(c.seeds, f.root / "seeds/bios.txt");
    EXPECT_EQ(c.out_dir, fs::path("/abs/out"));
    EXPECT_FALSE(c.strict);
    // The stem comes from the rom file name SCPH5552.BIN with .BIN stripped.
    EXPECT_EQ(c.out_stem, "SCPH5552");
    ASSERT_EQ(c.bios_vectors.size(), 2u);
    EXPECT_EQ(c.bios_vectors[0].ram_addr, 0xA0u);
    // The first vector has no table_ram_addr, which reads as 0.
    EXPECT_EQ(c.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(c.bios_vectors[1].table_rom_addr, 0xBFC10300u);
    EXPECT_EQ(c.bios_vectors[1].table_count, 94);
    EXPECT_EQ(c.bios_vectors[1].table_ram_addr, 0x874u);
    ASSERT_EQ(c.bios_aliases.size(), 1u);
    EXPECT_EQ(c.bios_aliases[0].target_key, 0xDEADu);
    ASSERT_EQ(c.address_copies.size(), 2u);
    EXPECT_EQ(c.address_copies[0].name, "kernel");
    // dispatch_key "ram" sets dispatch_ram; "rom" on the second copy clears it, and that copy's
    // missing kernel_bless reads false.
    EXPECT_TRUE(c.address_copies[0].dispatch_ram);
    EXPECT_TRUE(c.address_copies[0].kernel_bless);
    EXPECT_EQ(c.address_copies[1].ram_lo, 0x80030000u);
    EXPECT_FALSE(c.address_copies[1].dispatch_ram);
    EXPECT_FALSE(c.address_copies[1].kernel_bless);
    EXPECT_EQ(c.install_slots, (std::vector<uint32_t>{0x100, 0x200}));
    EXPECT_EQ(c.shell_entry_phys, 0x30000u);
    EXPECT_EQ(c.deliver_event_ret, 0x1234u);
}

// [game] with exe stands in for [program] with rom. The omitted fields take the defaults checked
// below, among them an out_dir of <root>/generated and strict on.
TEST(BiosProfile, DefaultsAndTheGameTableAlias) {
    const ProfileFixture f = write_profile(std::string(R"(
[game]
name = "kernel"
exe = "dumps/KERNEL.BIN"
load_address = "BFC00000"
text_size = "80000"
)") + kMinimalRecompiler);
    const BiosConfig c = load_bios_config(f.file);
    EXPECT_EQ(c.name, "kernel");
    EXPECT_EQ(c.id, "");
    EXPECT_EQ(c.rom, f.root / "dumps/KERNEL.BIN");
    EXPECT_EQ(c.entry_pc, c.load_address) << "entry_pc defaults to load_address";
    EXPECT_EQ(c.out_stem, "KERNEL");
    EXPECT_EQ(c.out_dir, f.root / "generated");
    EXPECT_TRUE(c.strict);
    EXPECT_TRUE(c.bios_vectors.empty());
    EXPECT_EQ(c.shell_entry_phys, 0u);

    // With both tables, [program] wins; a rom is kept with its extension.
    const ProfileFixture both = write_profile(std::string(R"(
[program]
name = "from-program"
rom = "image.rom"
exe = "ignored.exe"
load_address = "0xbfc00000"
text_size = "80000"
[game]
name = "from-game"
)") + kMinimalRecompiler);
    const BiosConfig b = load_bios_config(both.file);
    EXPECT_EQ(b.name, "from-program");
    EXPECT_EQ(b.out_stem, "image.rom");
    EXPECT_EQ(b.load_address, c.load_address) << "BFC00000 and 0xbfc00000 are the same value";
}

// Each row breaks one part of a valid profile built from program plus kMinimalRecompiler. Loader
// refusals carry the profile's absolute path as a prefix; texts from parse_hex carry none, so
// those rows are marked with a leading '!'.
TEST(BiosProfile, RefusalMessages) {
    const std::string program = "[program]\nname = \"b\"\nrom = \"b.bin\"\nload_address = \"BFC00000\"\n"
                                "text_size = \"80000\"\n";
    struct Case {
        std::string text;
        std::string message; // after "<absolute path>: " unless it starts with '!'
    } cases[] = {
        {"[runtime]\n" + program + kMinimalRecompiler,
         "a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options belong "
         "in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
         "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
         "kernel-call HLE tier.)"},
        {kMinimalRecompiler, "missing [program] (or [game]) block"},
        {"[program]\nname = \"b\"\nload_address = \"0\"\ntext_size = \"4\"\n",
         "[program] missing 'rom' or 'exe' field"},
        {program, "missing [recompiler] block"},
        {program + "[recompiler]\nout_dir = \"x\"\n", "[recompiler] missing 'seeds' field"},
        {program + kMinimalRecompiler + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         "address_model.normalize_mask must be 0x1FFFFFFF"},
        {program + kMinimalRecompiler +
             "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"0\"\nram_lo = \"0\"\n"
             "runtime_base = \"0\"\ndispatch_key = \"RAM\"\n",
         "address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {"[program]\nname = \"b\"\nrom = \"b\"\nload_address = \"zz\"\ntext_size = \"4\"\n",
         "!config field 'program.load_address': expected hex string, got 'zz' (no conversion)"},
        {program + kMinimalRecompiler + "[recompiler.runtime_exports]\ndeliver_event_ret = \"q\"\n",
         "!config field 'runtime_exports.deliver_event_ret': expected hex string, got 'q' (no conversion)"},
    };
    for (const Case& c : cases) {
        const ProfileFixture f = write_profile(c.text);
        // Drops the '!' marker or adds the path prefix, giving the exact text expected for that
        // row.
        const std::string expected = c.message[0] == '!' ? c.message.substr(1) : f.file.string() + ": " + c.message;
        EXPECT_EQ(message_of([&] { load_bios_config(f.file); }), expected) << c.text;
    }
}

// A missing file is reported with its path alone. For a syntax error only the prefix is compared,
// since the rest is toml11's own description, and the size check makes sure some text follows it.
TEST(BiosProfile, FileAndSyntaxErrors) {
    const fs::path dir = fresh_dir();
    EXPECT_EQ(message_of([&] { load_bios_config(dir / "absent.toml"); }),
              "config file not found: " + (dir / "absent.toml").string());

    write_file(dir / "broken.toml", "[program\nname = 1\n");
    const std::string message = message_of([&] { load_bios_config(dir / "broken.toml"); });
    const std::string prefix = "TOML syntax error in " + (dir / "broken.toml").string() + ": ";
    EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    EXPECT_GT(message.size(), prefix.size()) << "the parser's own text follows";
}

// Errors raised inside toml11 reach the caller as toml11's types, not as path-prefixed
// runtime_errors. An integer where a hex string is required gives toml::type_error, and a missing
// key gives std::out_of_range.
TEST(BiosProfile, TomlLibraryErrorsPassThrough) {
    // A hex value written as an integer, and a missing required key.
    const ProfileFixture as_integer = write_profile(std::string("[program]\nname = \"b\"\nrom = \"b\"\n"
                                                                "load_address = 0xBFC00000\ntext_size = \"4\"\n") +
                                                    kMinimalRecompiler);
    EXPECT_THROW(load_bios_config(as_integer.file), toml::type_error);
    const ProfileFixture no_name = write_profile(
        std::string("[program]\nrom = \"b\"\nload_address = \"0\"\ntext_size = \"4\"\n") + kMinimalRecompiler);
    EXPECT_THROW(load_bios_config(no_name.file), std::out_of_range);
}
