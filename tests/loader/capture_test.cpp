// Overlay capture in-process: commits, the content-hash archive, the latest
// file's ordering, history lines, the DMA block store and the snapshot of
// executed pages a DMA is about to overwrite. Each case is a process of its
// own with a fresh temporary folder.
#include "loader/overlay_capture.h"

#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "tests/loader/library_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace loader_test;

namespace {

// Names starting with '.' are skipped, which also drops "." and "..". The list is sorted so it can
// be compared with an expected vector. A folder that does not exist yields an empty list.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the file in binary mode. A missing file yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// getline drops each newline. A missing file yields no lines.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The script gets a temporary folder of its own and one quoted argument. The result is true only
// when python3 exits with status 0, so a failed assert fails the check.
bool python_ok(const std::string& script, const std::string& arg) {
    TempDir dir;
    std::ofstream(dir.path() + "/check.py") << script;
    return system(("python3 '" + dir.path() + "/check.py' '" + arg + "'").c_str()) == 0;
}

// Each word of the page bitmap covers 32 pages of 4 KiB. For example, 0x30000 lands in word
// 0x30000 >> 17 = 1, bit 0x30 & 31 = 16.
void mark_executed(uint32_t phys) {
    dirty_ram_set_pc_bit(g_dirty_ram_exec_pc_bitmap, phys);
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

// SetUp zeroes the three global bitmaps so no evidence left by an earlier step takes part in a
// capture.
class Capture : public RamFixture {
  protected:
    TempDir dir;
    std::string path;

    void SetUp() override {
        RamFixture::SetUp();
        memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        path = dir.path() + "/overlay_captures.json";
        ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    }
    // Waits for captures written off-thread, such as the preserve writer, before the temporary
    // folder goes.
    void TearDown() override { overlay_capture_wait_pending(); }

    // A capture of one executed word at `phys` with `value` there.
    uint64_t commit(uint32_t phys, uint32_t value, uint64_t sequence) {
        memcpy(memory_get_ram_ptr() + phys, &value, 4);
        std::vector<uint32_t> pages(16, 0), executed(16384, 0), dispatch(16384, 0);
        executed[phys >> 7] |= 1u << ((phys >> 2) & 31);
        pages[(phys >> 12) >> 5] |= 1u << ((phys >> 12) & 31);
        return write_and_commit_snapshot(16, pages.data(), dispatch.data(), executed.data(), memory_get_ram_ptr(),
                                         "autocap", sequence);
    }

    // Uses the same start sequence as the autocapture fixture and asserts that the game counts as
    // started.
    void start_game() {
        fntrace_set_game_range(0x80010000);
        CPUState c{};
        fntrace_maybe_mark_game_started(&c, 0x80010000);
        ASSERT_TRUE(fntrace_is_game_started());
    }
};

// The game id comes back with '.' and ' ' turned into '_'. Committing the same capture twice
// returns the same hash. That leaves one archive file, named by the hash in 16 upper-case hex
// digits, and one history line with the first sequence.
TEST_F(Capture, SameCaptureTwiceIsArchivedOnceWithOneHistoryLine) {
    overlay_capture_configure_history(1, nullptr, "SLUS.999 01");
    EXPECT_STREQ(overlay_capture_history_game_id(), "SLUS_999_01");
    const uint64_t first = commit(0x20000, 0x24820001, 1);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(commit(0x20000, 0x24820001, 2), first);
    char name[32];
    snprintf(name, sizeof name, "%016llX.json", (unsigned long long)first);
    EXPECT_EQ(files_in(path + ".d"), std::vector<std::string>{name});
    const std::string latest = slurp(path);
    // The returned hash is also the hash of the latest file's bytes, so the archive entry and the
    // latest file hold the same content.
    EXPECT_EQ(overlay_capture_fnv64(reinterpret_cast<const uint8_t*>(latest.data()), latest.size()), first);
    const auto lines = lines_of(dir.path() + "/overlay_captures.addendum.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(python_ok(R"PY(
import json, sys
line = json.loads(open(sys.argv[1]).readline())
assert line["schema"] == "tarnis overlay capture addendum v1", line["schema"]
assert line["game"] == "SLUS_999_01" and line["reason"] == "autocap" and line["sequence"] == 1
assert isinstance(line["captures"], list) and line["captures"][0]["load_addr"] == "0x80020000"
)PY",
                          dir.path() + "/overlay_captures.addendum.jsonl"));
    // The archive name is the FNV-1a 64 of the file, as python computes it.
    EXPECT_TRUE(python_ok(R"PY(
import sys, os
data = open(sys.argv[1], "rb").read()
h = 0x14650FB0739D0383
for b in data:
    h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
assert os.path.exists(sys.argv[1] + ".d/%016X.json" % h)
)PY",
                          path));
}

// When a persist folder is given, one copy lands there. The history line then uses the v2 schema,
// and its "snapshot" field names an existing file.
TEST_F(Capture, VersionTwoHistoryNamesThePersistedCopy) {
    TempDir persist;
    overlay_capture_configure_history(1, persist.path().c_str(), "GAME");
    const uint64_t hash = commit(0x20000, 0x11111111, 1);
    ASSERT_NE(hash, 0u);
    EXPECT_EQ(files_in(persist.path()).size(), 1u);
    EXPECT_TRUE(python_ok(R"PY(
import json, sys, os
line = json.loads(open(sys.argv[1]).readline())
assert line["schema"] == "tarnis overlay capture addendum v2"
assert os.path.exists(line["snapshot"]), line["snapshot"]
)PY",
                          dir.path() + "/overlay_captures.addendum.jsonl"));
}

// The plain name now holds other bytes. The second commit keeps that file and archives under "-1"
// instead, still returning the content hash. In the sorted list the "-1" name comes first because
// '-' sorts before '.'.
TEST_F(Capture, AForeignFileAtThePlainNameMovesTheArchiveToSuffixOne) {
    const uint64_t hash = commit(0x20000, 0x22222222, 1);
    ASSERT_NE(hash, 0u);
    char plain[64];
    snprintf(plain, sizeof plain, "/%016llX.json", (unsigned long long)hash);
    std::ofstream(path + ".d" + plain) << "something else";
    EXPECT_EQ(commit(0x20000, 0x22222222, 2), hash);
    char suffixed[64];
    snprintf(suffixed, sizeof suffixed, "%016llX-1.json", (unsigned long long)hash);
    // Adding 1 to plain skips its leading '/'.
    EXPECT_EQ(files_in(path + ".d"), (std::vector<std::string>{suffixed, plain + 1}));
}

// A commit with sequence 3 after one with sequence 5 still gets its own archive entry, but leaves
// the latest file's bytes untouched and no ".tmp" file behind.
TEST_F(Capture, AnOlderSequenceNeverReplacesTheLatestFile) {
    const uint64_t newer = commit(0x20000, 0x33333333, 5);
    const std::string latest = slurp(path);
    const uint64_t older = commit(0x20000, 0x44444444, 3);
    EXPECT_NE(older, 0u) << "still archived";
    EXPECT_NE(older, newer);
    EXPECT_EQ(slurp(path), latest);
    EXPECT_EQ(files_in(path + ".d").size(), 2u);
    for (const std::string& name : files_in(dir.path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A 768-byte path is refused with this exact message, and the path set in SetUp stays in force.
TEST_F(Capture, TooLongPathIsRefused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarnis: overlay capture path is too long (768 bytes)\n");
    EXPECT_STREQ(overlay_capture_path(), path.c_str()) << "the previous path stays";
}

// The latest step fails (the capture path is a folder): its temporary file
// goes, the archive stays.
TEST_F(Capture, FailedLatestWriteLeavesNoTemporaryFile) {
    const std::string folder = dir.path() + "/latest_is_a_folder";
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/inside").c_str(), 0755);
    ASSERT_EQ(overlay_capture_set_path(folder.c_str()), 1);
    testing::internal::CaptureStderr();
    // The archive step still succeeds, so a hash comes back. Only the latest-file write fails,
    // which is reported on stderr.
    EXPECT_NE(commit(0x20000, 0x55555555, 1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarnis: ERROR: latest capture write failed: " + folder + "\n");
    for (const std::string& name : files_in(dir.path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// Each thread stores a distinct value at a distinct word of its own 2 MiB RAM copy, so all 100
// captures differ. The script checks that the file ends in a newline, that every line parses, and
// that the sequences are 1 to 100, each exactly once.
TEST_F(Capture, ConcurrentWritersKeepHistoryLinesWholeAndSequencesUnique) {
    overlay_capture_configure_history(1, nullptr, "GAME");
    auto writer = [&](uint32_t base) {
        for (uint32_t i = 0; i < 50; i++) {
            std::vector<uint32_t> pages(16, 0), executed(16384, 0), dispatch(16384, 0);
            std::vector<uint8_t> ram(0x200000, 0);
            const uint32_t phys = 0x20000 + (base + i) * 4;
            const uint32_t value = base * 1000 + i + 1;
            memcpy(ram.data() + phys, &value, 4);
            executed[phys >> 7] |= 1u << ((phys >> 2) & 31);
            pages[(phys >> 12) >> 5] |= 1u << ((phys >> 12) & 31);
            EXPECT_NE(write_and_commit_snapshot(16, pages.data(), dispatch.data(), executed.data(), ram.data(),
                                                "autocap", base + i + 1),
                      0u);
        }
    };
    std::thread a(writer, 0), b(writer, 100);
    a.join();
    b.join();
    EXPECT_TRUE(python_ok(R"PY(
import json, sys
lines = open(sys.argv[1]).read().split("\n")
assert lines[-1] == ""
records = [json.loads(l) for l in lines[:-1]]
assert len(records) == 100, len(records)
assert sorted(r["sequence"] for r in records) == list(range(1, 101))
)PY",
                          dir.path() + "/overlay_captures.addendum.jsonl"));
}

// Before the game starts, a DMA stores no block, a pending overwrite preserves nothing, and the
// executed bit at 0x30000 survives.
TEST_F(Capture, DmaBeforeGameStartStoresNothing) {
    overlay_capture_set_enabled(1);
    mark_executed(0x30000);
    const std::vector<uint8_t> block(64, 7);
    overlay_capture_on_dma(0x30000, 64, block.data());
    overlay_capture_before_dma(0x30000, 64);
    EXPECT_EQ(overlay_capture_count(), 0u);
    EXPECT_EQ(files_in(dir.path()).size(), 0u) << "nothing preserved";
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[0x30000 >> 7] & 1u) << "nothing cleared";
}

// The DMA at 0x40F00 of 0x200 bytes ends at 0x410FF, so it touches pages 0x40 and 0x41. Only page
// 0x41 holds executed code. Its evidence bits are cleared once the preserve writer has finished,
// while page 0x43 keeps its bit. The saved window starts at 0x80041000. The word at offset 0x10
// appears in little-endian order.
TEST_F(Capture, DmaOverExecutedCodePreservesItsPagesAndNeighbours) {
    overlay_capture_set_enabled(1);
    start_game();
    const std::vector<uint8_t> first(16, 1);
    overlay_capture_on_dma(0x60000, 16, first.data()); // the store becomes active
    // Code executed in page 0x41; the DMA straddles pages 0x40 and 0x41.
    const uint32_t code = 0x41010;
    const uint32_t word = 0x0BADC0DE;
    memcpy(memory_get_ram_ptr() + code, &word, 4);
    mark_executed(code);
    mark_executed(0x43000); // a page the DMA does not touch
    dirty_ram_set_pc_bit(g_dirty_ram_dispatch_pc_bitmap, code);
    overlay_capture_before_dma(0x40F00, 0x200);
    overlay_capture_wait_pending(); // the preserve writer finishes
    EXPECT_FALSE(g_dirty_ram_exec_pc_bitmap[code >> 7] & (1u << ((code >> 2) & 31))) << "evidence moved";
    EXPECT_FALSE(g_dirty_ram_dispatch_pc_bitmap[code >> 7] & (1u << ((code >> 2) & 31)));
    EXPECT_FALSE(g_dirty_ram_exec_page_bitmap[0] & (1u << 0x1));
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[0x43000 >> 7] & 1u) << "other pages keep theirs";
    EXPECT_TRUE(python_ok(R"PY(
import json, sys, base64
windows = json.load(open(sys.argv[1]))
assert len(windows) == 1, len(windows)
w = windows[0]
# pages 0x40 and 0x41 plus a neighbour each side; only executed pages are
# kept, so the window is 0x41 alone (0x3F, 0x40 and 0x42 hold nothing run).
assert w["load_addr"] == "0x80041000", w["load_addr"]
assert w["size"] == 4096 + 4
data = base64.b64decode(w["bytes_b64"])
assert data[0x10:0x14] == bytes.fromhex("dec0ad0b")
assert w["executed_pcs"] == ["0x80041010"] and w["seeds"] == ["0x80041010"]
)PY",
                          path));
}

// Blocks land at 0x50000 (32 bytes) and 0x50040 (16 bytes). A repeat of identical bytes adds no
// third block. Over the span 0x50000..0x50047, bytes 0x20 to 0x3F stay zero and only 8 bytes of
// the second block fit. The result must equal zlib's crc32 of that assembled buffer.
TEST_F(Capture, RegionCrcAssemblesStoredBlocksOverZeros) {
    overlay_capture_set_enabled(1);
    start_game();
    std::vector<uint8_t> a(32), b(16);
    for (size_t i = 0; i < a.size(); i++)
        a[i] = uint8_t(i * 3 + 1);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = uint8_t(0xF0 - i);
    overlay_capture_on_dma(0x50000, 32, a.data());
    overlay_capture_on_dma(0x50040, 16, b.data());
    overlay_capture_on_dma(0x50040, 16, b.data()); // identical: not stored again
    EXPECT_EQ(overlay_capture_count(), 2u);
    std::vector<uint8_t> span(0x48, 0);
    memcpy(span.data(), a.data(), 32);
    memcpy(span.data() + 0x40, b.data(), 8); // clipped at the span's end
    EXPECT_EQ(overlay_capture_get_region_crc(0x50000, 0x48), uint32_t(crc32(0, span.data(), uInt(span.size()))));
}

} // namespace
