// The kit's packer on ELF files made here: segments must land in guest RAM,
// or the tool names the segment and writes nothing. Among the cases are the
// two hostile layouts that once asked for a 4 GiB image or wrote past it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Declared here because <unistd.h> need not declare it; pack() hands it to posix_spawn so the
// packer sees the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// One PT_LOAD segment for make_elf: vaddr is used as both virtual and physical address, filesz is
// the bytes stored in the file and memsz the bytes it occupies in memory, so memsz above filesz
// leaves a zero-filled tail.
struct Seg {
    uint32_t vaddr, filesz, memsz;
};

// Little-endian store, low byte first: 0x80010000 becomes 00 00 01 80; the caller must size `b` so
// that at + 4 fits, since operator[] is used.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Little-endian 16-bit store, as put32.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Reads back what put32 wrote, used on the packer's output header.
uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A 32-bit little-endian MIPS executable with one PT_LOAD header per
// segment; each segment's bytes are its index + 1.
std::vector<uint8_t> make_elf(const std::vector<Seg>& segs) {
    // The 52-byte ELF32 header is followed at once by one 32-byte program header per segment, then
    // the segments' bytes back to back in order; with two segments the data starts at 52 + 64 =
    // 116.
    const size_t phoff = 52, data = phoff + 32 * segs.size();
    size_t size = data;
    for (const Seg& s : segs)
        size += s.filesz;
    std::vector<uint8_t> elf(size, 0);
    // Magic, class 1 (32-bit), data 1 (little-endian), version 1; the remaining ident bytes stay
    // zero.
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    put16(elf, 16, 2); // ET_EXEC
    put16(elf, 18, 8); // EM_MIPS
    put32(elf, 20, 1);
    // Entry point is the first segment's address, or 0 for an ELF with no segments.
    put32(elf, 24, segs.empty() ? 0 : segs[0].vaddr);
    put32(elf, 28, uint32_t(phoff));
    put16(elf, 40, 52);
    put16(elf, 42, 32);
    // The header offset, header size, entry size and count written above let the packer find and
    // walk the program headers.
    put16(elf, 44, uint16_t(segs.size()));
    size_t at = data;
    for (size_t i = 0; i < segs.size(); i++) {
        size_t ph = phoff + 32 * i;
        put32(elf, ph, 1); // PT_LOAD
        // p_offset points at where this segment's bytes were placed in the file.
        put32(elf, ph + 4, uint32_t(at));
        put32(elf, ph + 8, segs[i].vaddr);
        put32(elf, ph + 12, segs[i].vaddr);
        put32(elf, ph + 16, segs[i].filesz);
        put32(elf, ph + 20, segs[i].memsz);
        // Flags 7 (read, write, execute) and alignment 4.
        put32(elf, ph + 24, 7);
        put32(elf, ph + 28, 4);
        // Filling with i + 1 lets the packed image show which segment a byte came from: segment 0
        // is all 1s, segment 1 all 2s.
        std::fill_n(elf.begin() + long(at), segs[i].filesz, uint8_t(i + 1));
        at += segs[i].filesz;
    }
    return elf;
}

// Each test gets a fresh temporary directory, created by SetUp and removed with its contents by
// TearDown.
class PsxExePack : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "psxexe_pack_test.XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so tmpl then names the directory it created.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Packs the ELF; returns the exit status and what the tool wrote to stderr.
    std::pair<int, std::string> pack(const std::vector<uint8_t>& elf) {
        fs::path in = dir / "in.elf", err = dir / "stderr.txt";
        // The temporary ofstream closes at the end of the statement, so the ELF is flushed before
        // the tool is spawned.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(elf.data()), long(elf.size()));
        std::string tool = TARNIS_PSXEXE_PACK, in_s = in.string(), out_s = (dir / "out.exe").string();
        char* argv[] = {tool.data(), in_s.data(), out_s.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only stderr is redirected, to a truncated file in the test directory; the tool's stdout
        // goes wherever the test's does.
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid;
        // posix_spawn takes a path, not a name to look up, so TARNIS_PSXEXE_PACK must be a path to
        // the tool.
        int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        int status = 0;
        // Waiting first guarantees the tool has finished writing stderr before the file is read.
        waitpid(pid, &status, 0);
        std::ifstream e(err);
        std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
        // A tool killed by a signal reports -1, which no case expects.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    std::vector<uint8_t> output() {
        std::ifstream in(dir / "out.exe", std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// Every case must exit 1, print its message and the input file's name, and leave no out.exe.
// Ranges in messages end at the last byte: 0x00001000 with 16 bytes is 0x00001000-0x0000100F. "Bss
// wrapping" needs 0x80020000 + 0x7FFE0001 = 0x100000001; "one byte past" ends at 0x801FFF00 +
// 0x101 - 1 = 0x80200000.
TEST_F(PsxExePack, SegmentsOutsideGuestRamOrWrappingAreRefusedByName) {
    struct Case {
        const char* what;
        std::vector<Seg> segs;
        const char* message;
    };
    const Case cases[] = {
        {"spread over 4 GiB",
         {{0x00001000, 16, 16}, {0xF0000000, 16, 16}},
         "segment 0 at 0x00001000-0x0000100F lies outside guest RAM (0x80000000-0x801FFFFF)"},
        {"wrapping",
         {{0x80000000, 0x100, 0x100}, {0xFFFFFF00, 0x200, 0x200}},
         "segment 1 at 0xFFFFFF00 with 0x200 bytes wraps past the end of the address space"},
        {"bss wrapping",
         {{0x80010000, 16, 16}, {0x80020000, 0, 0x7FFE0001}},
         "segment 1 at 0x80020000 with 0x7FFE0001 bytes wraps past the end of the address space"},
        {"one byte past the end of RAM",
         {{0x801FFF00, 0x100, 0x101}},
         "segment 0 at 0x801FFF00-0x80200000 lies outside guest RAM (0x80000000-0x801FFFFF)"},
        {"in the uncached mirror",
         {{0x80010000, 16, 16}, {0xA0010000, 16, 16}},
         "segment 1 at 0xA0010000-0xA001000F lies outside guest RAM (0x80000000-0x801FFFFF)"},
        {"more stored than occupied", {{0x80010000, 32, 16}}, "segment 0 stores more bytes than it occupies in memory"},
    };
    for (const Case& c : cases) {
        // Labels any failure inside this iteration with the case's name.
        SCOPED_TRACE(c.what);
        auto [status, err] = pack(make_elf(c.segs));
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("in.elf"), std::string::npos) << "names the file: " << err;
        // All cases share one directory, so this also fails if an earlier case left an out.exe
        // behind.
        EXPECT_FALSE(fs::exists(dir / "out.exe"));
    }
}

// The second segment stores 0x80 bytes and occupies 0x10000, ending exactly at 0x80200000. The
// image spans 0x801F0080 - 0x80010000 = 0x1E0080 bytes, rounded up to 0x1E0800 after the 2048-byte
// header. Bss then starts at 0x80010000 + 0x1E0800 = 0x801F0800 and runs the remaining 0xF800
// bytes.
TEST_F(PsxExePack, SegmentsFillingRamUpToItsLastByteArePacked) {
    auto [status, err] = pack(make_elf({{0x80010000, 0x10, 0x10}, {0x801F0000, 0x80, 0x10000}}));
    ASSERT_EQ(status, 0) << err;
    std::vector<uint8_t> exe = output();
    ASSERT_EQ(exe.size(), 2048u + 0x1E0800u);
    EXPECT_EQ(rd32(exe, 0x18), 0x80010000u) << "t_addr";
    EXPECT_EQ(rd32(exe, 0x1C), 0x1E0800u) << "t_size";
    EXPECT_EQ(exe[2048], 1);
    // The second segment's first byte sits 0x801F0000 - 0x80010000 = 0x1E0000 bytes into the
    // image.
    EXPECT_EQ(exe[2048 + 0x1E0000], 2) << "second segment at its address";
    EXPECT_EQ(rd32(exe, 0x28), 0x801F0800u) << "bss after the image";
    EXPECT_EQ(rd32(exe, 0x28) + rd32(exe, 0x2C), 0x80200000u) << "bss reaches the end of RAM";
}

} // namespace
