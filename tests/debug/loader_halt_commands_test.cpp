// overlay_dump over a dirty-page map set by the test, its files checked
// against RAM and zlib's CRC-32; and a command whose work ends in the fatal
// halt, over a real socket, after which the server still answers.
#include "core/bus.h"
#include "core/dirty_ram.h"
#include "core/fatal.h"
#include "tests/core/support/child.h"
#include "tests/debug/debug_socket_support.h"
#include "tests/debug/family_fixture.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace debug_family;
namespace fs = std::filesystem;

// Fills the first 2 MiB of RAM with a pattern and sets the dirty-page bitmap directly, so each
// test decides which 4 KiB pages overlay_dump sees as changed; TearDown clears the bitmap again.
class OverlayDump : public Family {
  protected:
    void SetUp() override {
        Family::SetUp();
        uint8_t* ram = memory_get_ram_ptr();
        // The i >> 12 term adds the page number to every byte, so no two pages hold the same bytes
        // and each run gets its own CRC. 0x200000 bytes is 512 pages, which is exactly the 16
        // bitmap words of 32 bits.
        for (uint32_t i = 0; i < 0x200000; i++)
            ram[i] = uint8_t(i * 7 + (i >> 12));
    }
    void TearDown() override {
        // An all-zero bitmap is set before the base fixture tears down, so no dirty page carries
        // into the next test.
        const uint32_t clean[16] = {};
        dirty_ram_set_bitmap_words(clean, 16);
        Family::TearDown();
    }
    static void dirty(std::initializer_list<uint32_t> pages) {
        uint32_t words[16] = {};
        // Page p sets bit p % 32 of word p / 32. For example, page 203 is bit 11 of word 6.
        for (uint32_t p : pages)
            words[p / 32] |= 1u << (p % 32);
        dirty_ram_set_bitmap_words(words, 16);
    }
    // The name and bytes overlay_dump gives the RAM run of pages [first, end).
    static std::pair<std::string, std::string> run_file(uint32_t first, uint32_t end) {
        // Builds the expected file for a run. The name is zlib's CRC-32 (seed 0) of the run's
        // bytes as eight uppercase hex digits plus ".bin", and the content is those same RAM
        // bytes.
        const uint8_t* ram = memory_get_ram_ptr() + first * 4096;
        const uint32_t size = (end - first) * 4096;
        char name[16];
        // crc32 returns an unsigned long, hence %08lX.
        snprintf(name, sizeof name, "%08lX.bin", crc32(0, ram, size));
        return {name, std::string(reinterpret_cast<const char*>(ram), size)};
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(OverlayDump, RunsOfDirtyPagesBecomeFilesNamedByTheirCrc) {
    // Adjacent pages 200 and 201 join into one run. Page 203 stands alone, and 510 and 511 form a
    // run that ends at the last page of RAM.
    dirty({100, 200, 201, 203, 510, 511});
    const std::string reply = run(R"j({"cmd":"overlay_dump","id":1,"dir":"ov/a"})j");
    const auto a = run_file(200, 202), b = run_file(203, 204), c = run_file(510, 512);
    auto region = [](uint32_t page, uint32_t pages, const std::string& name) {
        char text[128];
        // One expected region entry. For page 200 and 2 pages this gives addr 0x000C8000 and size
        // 8192, and the crc32 field is the first eight characters of the file name.
        snprintf(text, sizeof text, "{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%s\",\"file\":\"%s\"}", page * 4096,
                 pages * 4096, name.substr(0, 8).c_str(), name.c_str());
        return std::string(text);
    };
    // Page 100 lies below the default start page, 152.
    EXPECT_EQ(reply, "{\"id\":1,\"ok\":true,\"regions\":[" + region(200, 2, a.first) + "," + region(203, 1, b.first) +
                         "," + region(510, 2, c.first) + "]}\n\n");
    for (const auto& file : {a, b, c})
        EXPECT_EQ(read(debug + "/ov/a/" + file.first), file.second) << file.first;
    // Exactly three files are written; the page below the start page is not dumped.
    EXPECT_EQ(std::distance(fs::directory_iterator(debug + "/ov/a"), fs::directory_iterator()), 3);

    // With lo at 0x10000 (page 16), page 100 falls inside the range, so the first region now
    // starts at 100 * 4096 = 0x64000.
    EXPECT_EQ(field(run(R"j({"cmd":"overlay_dump","lo":"0x10000","dir":"ov/lo"})j"), "addr"), "\"0x00064000\"");
    // A relative folder that climbs out of the debug folder is refused before anything is written.
    EXPECT_EQ(run(R"j({"cmd":"overlay_dump","id":1,"dir":"../ov"})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"path outside debug folder\"}\n");
}

TEST_F(OverlayDump, NothingDirtyStillMakesTheFolder) {
    // With an empty map the reply still succeeds with no regions, but the default "overlays"
    // folder, or any nested folder given, is still created.
    dirty({});
    EXPECT_EQ(run(R"j({"cmd":"overlay_dump","id":1})j"), "{\"id\":1,\"ok\":true,\"regions\":[]}\n\n");
    EXPECT_TRUE(fs::is_directory(debug + "/overlays"));
    EXPECT_EQ(run(R"j({"cmd":"overlay_dump","id":1,"dir":"x/y/z"})j"), "{\"id\":1,\"ok\":true,\"regions\":[]}\n\n");
    EXPECT_TRUE(fs::is_directory(debug + "/x/y/z"));
}

TEST_F(OverlayDump, AFileThatCannotBeWrittenIsReportedAndLeavesNoPiece) {
    dirty({300, 400});
    const auto first = run_file(300, 301), second = run_file(400, 401);
    // Something that is not a file holds the second run's name.
    fs::create_directories(debug + "/ov/" + second.first);
    // The second run's name is taken by a directory, so the write fails. The reply names that
    // file, and the command reports failure even though the first run was already written.
    EXPECT_EQ(run(R"j({"cmd":"overlay_dump","id":1,"dir":"ov"})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"cannot write " + second.first + "\"}\n");
    EXPECT_TRUE(fs::is_directory(debug + "/ov/" + second.first)) << "what held the name is kept";
    EXPECT_EQ(read(debug + "/ov/" + first.first), first.second);
    // The two entries are the first run's file and the blocking directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(debug + "/ov"), fs::directory_iterator()), 2)
        << "no temporary file is left behind";
}

// The loader's files stay in the debug folder: a folder that is a link out
// is refused, and a hard link to an outside file is replaced, never written
// through.
TEST_F(OverlayDump, FilesNeverLeaveTheDebugFolder) {
    dirty({300});
    const std::string outside = dir.path + "/outside";
    fs::create_directories(outside);
    fs::create_directories(debug);
    std::ofstream(outside + "/victim") << "victim";
    // The debug folder's "out" entry is a symlink to a folder outside it. Both it and a path
    // through it must be refused, for overlay_dump and for overlay_fp_dump.
    fs::create_symlink(outside, debug + "/out");
    for (const char* folder : {"out", "out/deeper"})
        EXPECT_EQ(run(std::string(R"j({"cmd":"overlay_dump","id":1,"dir":")j") + folder + "\"}"),
                  "{\"id\":1,\"ok\":false,\"error\":\"path outside debug folder\"}\n")
            << folder;
    EXPECT_EQ(run(R"j({"cmd":"overlay_fp_dump","id":1,"path":"out/fp.json"})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"path outside debug folder\"}\n");

    // fp.json is a hard link to the outside file. The dump must replace the link rather than write
    // through it, so the victim keeps its text and no extra file appears beside it.
    fs::create_hard_link(outside + "/victim", debug + "/fp.json");
    EXPECT_EQ(run(R"j({"cmd":"overlay_fp_dump","id":1,"path":"fp.json"})j"),
              "{\"id\":1,\"ok\":true,\"file\":\"fp.json\",\"entries\":0}\n\n");
    EXPECT_EQ(read(debug + "/fp.json"), "[]\n");
    EXPECT_EQ(read(outside + "/victim"), "victim");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// ---- a fatal halt inside a command ------------------------------------------------------------

std::string ask(int port, const std::string& line) {
    // Each request uses its own connection, and a failed connect becomes a marker reply, so the
    // reply count checked later stays fixed.
    const int fd = debug_socket::connect_retrying(port, 20);
    if (fd < 0)
        return "CONNECT FAILED";
    debug_socket::send_text(fd, line + "\n");
    std::string reply = debug_socket::read_all(fd);
    close(fd);
    return reply;
}

TEST(FatalHaltInACommand, TheRequestIsAnsweredAndTheServerServesOn) {
    const int port = debug_socket::free_port();
    // DMA channel 2 enabled, 0xFFFF blocks of 16 words, then started: a
    // transfer past any sane length, which halts the machine.
    const char* const writes[] = {"1F8010F1,4B", "1F8010A4,10", "1F8010A6,FF", "1F8010A7,FF",
                                  "1F8010A8,01", "1F8010A9,02", "1F8010AB,01"};
    // Seven writes plus the read and the quit make the nine replies asserted below.
    std::vector<std::string> replies;
    // The first function serves forever on the chosen port and only stops when a quit command
    // arrives. Its exit status and stderr are checked after the second function has sent all
    // requests.
    const child::Result r = child::run(
        [port] {
            CPUState cpu{};
            test_support::power_on(TARNIS_GUEST_RUN_BIOS, &cpu);
            debug_server_set_cpu(&cpu);
            debug_server_init(port);
            for (;;) {
                debug_server_poll();
                usleep(1000);
            }
        },
        [&] {
            int id = 1;
            for (const char* w : writes) {
                const std::string pair(w);
                // Each entry splits at the comma: the first eight characters are the address and
                // the rest, from index 9, is the byte value.
                replies.push_back(ask(port, "{\"cmd\":\"write_ram\",\"id\":" + std::to_string(id++) +
                                                     ",\"addr\":\"" + pair.substr(0, 8) + "\",\"val\":\"" +
                                                     pair.substr(9) + "\"}"));
            }
            replies.push_back(ask(port, R"j({"cmd":"read_ram","id":20,"addr":"80000000","len":2})j"));
            replies.push_back(ask(port, R"j({"cmd":"quit","id":21})j"));
        });
    ASSERT_EQ(replies.size(), 9u);
    // The first six writes only set up the channel and are answered ok.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(replies[size_t(i)], "{\"id\":" + std::to_string(i + 1) + ",\"ok\":true}\n");
    // The seventh write starts the transfer. 0xFFFF blocks of 16 words is 0xFFFF0 words, and the
    // halt comes back as request 7's error instead of ending the server.
    EXPECT_EQ(replies[6].rfind("{\"id\":7,\"ok\":false,\"error\":\"DMA ch2 insane transfer length 0xFFFF0 words", 0), 0u)
        << replies[6];
    // A read after the halt is still answered, so the server kept serving.
    EXPECT_EQ(replies[7].rfind("{\"id\":20,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2,\"hex\":\"", 0), 0u)
        << replies[7];
    EXPECT_EQ(replies[8], "{\"id\":21,\"ok\":true}\n");
    // The process ends through the quit command with status 0, and the halt's message still
    // reaches stderr.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.stderr_text.find("FATAL: DMA ch2 insane"), std::string::npos) << r.stderr_text;
}

} // namespace
