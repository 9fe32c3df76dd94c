// PS-X EXE parser: synthetic files for each boundary of the header and
// payload checks, the kit's own executable, and a huge sparse file that
// must be refused without being read.
#include "config/ps1_exe.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace fs = std::filesystem;
using config_test::fresh_dir;
using Tarnis::apply_static_analysis_bound;
using Tarnis::PS1Executable;
using Tarnis::PS1ExeParser;

namespace {

// Header words of one synthetic executable. The defaults make a 4 KiB image loaded and started at
// 0x80010000 that every check accepts, and each test changes only the fields it probes.
// payload_bytes left at SIZE_MAX means as many payload bytes as text_size.
struct ExeSpec {
    uint32_t load = 0x80010000;
    uint32_t entry = 0x80010000;
    uint32_t text_size = 0x1000;
    uint32_t bss_address = 0;
    uint32_t bss_size = 0;
    size_t payload_bytes = SIZE_MAX; // default: text_size
    const char* magic = "PS-X EXE";
};

// Stores v little-endian, low byte first, at byte offset at.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// A header per `spec`, then a payload of 0x11 bytes.
std::vector<uint8_t> make_exe(const ExeSpec& spec) {
    // Builds a zeroed 2048-byte header followed by a payload filled with 0x11, so the payload is
    // never all zero, which the BSS overlap rows depend on. The magic is copied with strnlen up to
    // 8 bytes, so a magic with a zero byte inside stops there.
    const size_t payload = spec.payload_bytes == SIZE_MAX ? spec.text_size : spec.payload_bytes;
    std::vector<uint8_t> b(2048 + payload, 0x11);
    std::fill(b.begin(), b.begin() + 2048, 0);
    std::memcpy(b.data(), spec.magic, strnlen(spec.magic, 8));
    put32(b, 0x10, spec.entry);
    put32(b, 0x18, spec.load);
    put32(b, 0x1C, spec.text_size);
    put32(b, 0x28, spec.bss_address);
    put32(b, 0x2C, spec.bss_size);
    return b;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    config_test::write_file(path, std::string(bytes.begin(), bytes.end()));
}

struct Outcome {
    bool parsed;
    std::string error;
};

// Runs parse_buffer and keeps both the success flag and whatever text it left in error.
Outcome parse(const std::vector<uint8_t>& bytes) {
    std::string error;
    bool parsed = PS1ExeParser::parse_buffer(bytes, error).has_value();
    return {parsed, error};
}

// parse_file of the same bytes, through a fixture file.
Outcome parse_as_file(const std::vector<uint8_t>& bytes) {
    const fs::path path = fresh_dir() / "game.exe";
    write_bytes(path, bytes);
    std::string error;
    bool parsed = PS1ExeParser::parse_file(path, error).has_value();
    return {parsed, error};
}

} // namespace

// Each spec changes one field from the valid default, and every row must give the same result and
// text through parse_buffer and parse_file. The RAM rows compare load + text_size with 0x80200000:
// 0x801F0000 + 0x20000 = 0x80210000 is refused, while 0x801FF000 + 0x1000 = 0x80200000 is accepted
// because the end is exclusive.
TEST(PS1Exe, HeaderAndSizeChecksWithTheirTexts) {
    ExeSpec tiny;
    tiny.text_size = 4;
    ExeSpec bad_magic;
    bad_magic.magic = "PS-X\0EXE";
    ExeSpec kseg1;
    kseg1.load = 0xA0010000;
    ExeSpec zero;
    zero.text_size = 0;
    zero.payload_bytes = 4;
    ExeSpec huge;
    // 0x200001 is 2097153, one byte over 2 MiB. The payload is only 4 bytes, and the row expects
    // the RAM-size text rather than the length mismatch.
    huge.text_size = 0x200001;
    huge.payload_bytes = 4;
    ExeSpec overflow;
    overflow.load = 0x801F0000;
    overflow.entry = 0x801F0000;
    overflow.text_size = 0x20000;
    ExeSpec bad_entry;
    bad_entry.entry = 0xBFC00000;
    ExeSpec one_more;
    one_more.text_size = 4;
    // The header says 2048 + 4 = 2052 bytes in all; a fifth payload byte makes 2053, and surplus
    // bytes are refused too.
    one_more.payload_bytes = 5;
    ExeSpec exact_end;
    exact_end.load = 0x801FF000;
    exact_end.entry = 0x801FF000;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool parsed;
        std::string error;
    } cases[] = {
        {"header plus four bytes", make_exe(tiny), true, ""},
        {"magic cut at its zero byte", make_exe(bad_magic), false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X'"},
        {"KSEG1 load address", make_exe(kseg1), false,
         "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {"empty text", make_exe(zero), false, "Invalid file size: 0 bytes"},
        {"more than RAM", make_exe(huge), false, "Suspicious file size: 2097153 bytes (> 2MB). PS1 only has 2MB RAM"},
        {"load region past RAM", make_exe(overflow), false,
         "Load region overflows RAM: 0x801F0000-0x80210000 (beyond 0x80200000)"},
        {"region ending exactly at the end of RAM", make_exe(exact_end), true, ""},
        {"entry outside KSEG0", make_exe(bad_entry), false, "Invalid entry point 0xBFC00000. Must be in KSEG0"},
        {"one byte too many", make_exe(one_more), false,
         "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 2053"},
    };
    for (const Case& c : cases) {
        const Outcome from_buffer = parse(c.bytes);
        EXPECT_EQ(from_buffer.parsed, c.parsed) << c.what;
        EXPECT_EQ(from_buffer.error, c.error) << c.what;
        const Outcome from_file = parse_as_file(c.bytes);
        EXPECT_EQ(from_file.parsed, c.parsed) << c.what << " (file)";
        EXPECT_EQ(from_file.error, c.error) << c.what << " (file)";
    }
}

TEST(PS1Exe, TooSmallFilesAndBuffers) {
    std::vector<uint8_t> short_bytes = make_exe(ExeSpec{});
    short_bytes.resize(2051);
    // The minimum is the 2048-byte header plus 4 payload bytes, and the two entry points word the
    // same refusal differently.
    EXPECT_EQ(parse(short_bytes).error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
    EXPECT_EQ(parse_as_file(short_bytes).error, "File too small: 2051 bytes (minimum 2052 bytes)");

    const fs::path missing = fresh_dir() / "missing.exe";
    std::string error;
    // An absent file fails at open, and the text names the path.
    EXPECT_FALSE(PS1ExeParser::parse_file(missing, error));
    EXPECT_EQ(error, "Failed to open file: " + missing.string());
}

// A directory, a FIFO with no writer and a device are files the parser
// cannot open: refused at once with its open-failure text, never read.
TEST(PS1Exe, RefusesWhatIsNotARegularFileWithoutBlocking) {
    const config_test::TempDir dir;
    const fs::path fifo = dir.path() / "game.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {fifo, dir.path(), fs::path("/dev/zero")}) {
        // run_with_timeout bounds each attempt, so an open that waits for a FIFO writer, or a read
        // of the endless /dev/zero, shows up as a failure instead of a hung test run.
        const std::string outcome = config_test::run_with_timeout(20, [&] {
            std::string error;
            return PS1ExeParser::parse_file(path, error) ? std::string("parsed") : error;
        });
        EXPECT_EQ(outcome, "Failed to open file: " + path.string());
    }
}

// Across these words, a nonzero value below 0x200000 gains 0x80000000, while 0 and 0x200000 stay:
// 0x00010010 becomes 0x80010010, and even the stack size 0x800 becomes 0x80000800. The load
// address 0x00010000 still passes the KSEG0 check, so that check sees the normalised word.
TEST(PS1Exe, NormalisesTheSevenAddressWords) {
    std::vector<uint8_t> bytes = make_exe(ExeSpec{});
    put32(bytes, 0x10, 0x00010010); // entry
    put32(bytes, 0x14, 0x00001234); // gp
    put32(bytes, 0x18, 0x00010000); // load address
    put32(bytes, 0x28, 0x00200000); // bss: 0x200000 and above stay
    put32(bytes, 0x30, 0);          // stack address: 0 stays
    put32(bytes, 0x34, 0x00000800); // stack size is normalised like an address
    put32(bytes, 0x38, 0x001FFFF0); // initial sp
    // Bytes at 0x20 and 0x4C fall in the reserved arrays, the second at index 0x4C - 0x3C = 0x10
    // of reserved_3c, and they come back as written.
    bytes[0x20] = 0xAB;             // untouched words are kept
    bytes[0x4C] = 'S';

    std::string error;
    const std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(bytes, error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(exe->header.entry_pc, 0x80010010u);
    EXPECT_EQ(exe->header.initial_gp, 0x80001234u);
    EXPECT_EQ(exe->header.load_address, 0x80010000u);
    EXPECT_EQ(exe->header.bss_address, 0x00200000u);
    EXPECT_EQ(exe->header.stack_address, 0u);
    EXPECT_EQ(exe->header.stack_size, 0x80000800u);
    EXPECT_EQ(exe->header.initial_sp, 0x801FFFF0u);
    EXPECT_EQ(exe->header.text_size, 0x1000u);
    EXPECT_EQ(exe->header.reserved_20[0], 0xABu);
    EXPECT_EQ(exe->header.reserved_3c[0x4C - 0x3C], 'S');
    EXPECT_EQ(exe->payload.size(), 0x1000u);
    EXPECT_EQ(exe->payload[0], 0x11);
}

// The loaded range is [load, load + text_size) = [0x80010000, 0x80011000). An entry below it still
// parses, and the warning replaces whatever text error held.
TEST(PS1Exe, EntryOutsideTheLoadedRangeParsesWithAWarning) {
    ExeSpec spec;
    spec.entry = 0x80001000;
    std::string error = "previous text";
    ASSERT_TRUE(PS1ExeParser::parse_buffer(make_exe(spec), error));
    EXPECT_EQ(error, "Warning: Entry point 0x80001000 is outside loaded range [0x80010000, 0x80011000). This may "
                     "indicate overlay-based loading.");

    // Inside the range, the caller's text is left alone.
    error = "previous text";
    ASSERT_TRUE(PS1ExeParser::parse_buffer(make_exe(ExeSpec{}), error));
    EXPECT_EQ(error, "previous text");
}

// A BSS range inside the code passes when the code bytes under it are zero. Zeroing from payload
// offset 0x800 covers [0x80010800, 0x80010900) and is accepted, while zeroing only from 0xC00
// leaves 0x11 there and is refused. A size of 0 skips the address check, and a BSS starting at the
// code's end 0x80011000 passes.
TEST(PS1Exe, BssChecks) {
    // Sets the BSS words and zeroes the payload from offset nonzero_from to its end; bytes before
    // that keep 0x11.
    auto with_bss = [](uint32_t address, uint32_t size, size_t nonzero_from) {
        ExeSpec spec;
        spec.bss_address = address;
        spec.bss_size = size;
        std::vector<uint8_t> bytes = make_exe(spec);
        std::fill(bytes.begin() + 2048 + (std::ptrdiff_t)nonzero_from, bytes.end(), 0);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error; // empty: accepted
    } cases[] = {
        {"zero tail under the BSS", with_bss(0x80010800, 0x100, 0x800), ""},
        {"non-zero byte past the BSS end but inside the code", with_bss(0x80010800, 0x100, 0xC00),
         "BSS section [0x80010800, 0x80010900) overlaps non-zero code/data [0x80010000, 0x80011000)"},
        {"BSS after the code", with_bss(0x80011000, 0x100, 0x1000), ""},
        {"no BSS at all, even below the code", with_bss(0x80000000, 0, 0x1000), ""},
        {"BSS below the code", with_bss(0x80000000, 0x100, 0x1000),
         "BSS section [0x80000000, 0x80000100) begins before code [0x80010000, 0x80011000)"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = parse(c.bytes);
        EXPECT_EQ(outcome.parsed, c.error.empty()) << c.what;
        EXPECT_EQ(outcome.error, c.error) << c.what;
    }
}

// validate compares the payload length against the header's text_size again after parsing, so one
// byte popped gives 4095 against 4096.
TEST(PS1Exe, ValidateChecksThePayloadLength) {
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(make_exe(ExeSpec{}), error);
    ASSERT_TRUE(exe);
    exe->payload.pop_back();
    EXPECT_FALSE(exe->validate(error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 4096 bytes, got 4095");
}

// text_size is 0x1234. A bound equal to it, or to its 4 KiB page rounding 0x2000, changes nothing.
// A smaller page-aligned bound such as 0x1000 cuts both header and payload to it, and the other
// rows are refused with both left as they were. 0x1F0004 fails because 0x80010000 + 0x1F0004 =
// 0x80200004 passes the end of RAM at 0x80200000.
TEST(PS1Exe, StaticAnalysisBound) {
    ExeSpec spec;
    spec.text_size = 0x1234;
    struct Case {
        uint32_t bound;
        std::string error; // empty: accepted
        uint32_t text_size_after;
    } cases[] = {
        {0x2000, "", 0x1234},
        {0x1238, "game.text_size 0x1238 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation",
         0x1234},
        {0x1000, "", 0x1000},
        {0x1234, "", 0x1234},
        {0x1230, "truncated game.text_size 0x1230 must be 4 KiB page-aligned", 0x1234},
        {0, "game.text_size must be nonzero", 0x1234},
        {0x1002, "game.text_size 0x1002 is not instruction-aligned", 0x1234},
        {0x1F0004, "game.text_size 0x1F0004 extends past PS1 RAM", 0x1234},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(make_exe(spec), error);
        ASSERT_TRUE(exe) << error;
        EXPECT_EQ(apply_static_analysis_bound(*exe, c.bound, error), c.error.empty()) << std::hex << c.bound;
        EXPECT_EQ(error, c.error) << std::hex << c.bound;
        EXPECT_EQ(exe->header.text_size, c.text_size_after) << std::hex << c.bound;
        EXPECT_EQ(exe->payload.size(), c.text_size_after) << std::hex << c.bound;
    }

    // A bound that would cut the entry off.
    spec.entry = 0x80011100;
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(make_exe(spec), error);
    ASSERT_TRUE(exe);
    EXPECT_FALSE(apply_static_analysis_bound(*exe, 0x1000, error));
    EXPECT_EQ(error, "game.text_size 0x1000 excludes entry_pc 0x80011100");
}

TEST(PS1Exe, ParsesTheGuestKitExecutable) {
    const fs::path dir = TARNIS_GUEST_DIR;
    // The kit links at 0x80010000 and starts at the ELF's entry symbol.
    const std::string elf = config_test::read_file(dir / "sum_array.elf");
    ASSERT_GE(elf.size(), 28u);
    uint32_t elf_entry = 0;
    // Reads e_entry, the 32-bit word at byte offset 24 of an ELF32 header, straight into a host
    // integer.
    std::memcpy(&elf_entry, elf.data() + 24, 4);

    std::string error;
    const std::optional<PS1Executable> exe = PS1ExeParser::parse_file(dir / "sum_array.exe", error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(exe->header.load_address, 0x80010000u);
    EXPECT_EQ(exe->header.entry_pc, elf_entry);
    EXPECT_EQ(exe->payload.size(), exe->header.text_size);
}

TEST(PS1Exe, AHugeFileIsRefusedWithoutReadingIt) {
    const fs::path path = fresh_dir() / "huge.exe";
    ExeSpec spec;
    spec.text_size = 4;
    write_bytes(path, make_exe(spec));
    // Extending the file to 4294967296 bytes (2^32) makes a sparse file whose size no longer fits
    // in 32 bits, so the refusal has to come from its size before any full read.
    ASSERT_EQ(truncate(path.c_str(), 4294967296LL), 0) << "sparse 4 GiB fixture";

    // The child's peak resident size starts at what it shares with this
    // process (under the sanitizers alone that is tens of MiB), so the parse
    // is measured by how far the peak grows.
    pid_t child = fork();
    // The child reports by exit code: 0 for the expected refusal with small growth, 1 for a wrong
    // result or text, and 2 for growth of 64 MiB or more. _exit skips the exit handlers of gtest
    // and the C library in the forked copy.
    if (child == 0) {
        struct rusage before {}, after {};
        getrusage(RUSAGE_SELF, &before);
        std::string error;
        bool parsed = PS1ExeParser::parse_file(path, error).has_value();
        getrusage(RUSAGE_SELF, &after);
        bool expected = error == "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 4294967296";
        if (parsed || !expected)
            _exit(1);
        // ru_maxrss is in kilobytes on Linux, so 64 * 1024 is 64 MiB.
        _exit(after.ru_maxrss - before.ru_maxrss < 64 * 1024 ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A signal or crash in the child fails here, before the exit codes are read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "refused with the size-mismatch text";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the parse grew the peak resident size by 64 MiB or more";
    fs::remove(path);
}
