// The snapshot container: round trips, the header and framing checks, and
// damaged or foreign images that must leave the machine exactly as it was.
#include "tests/snapshot/snapshot_fixture.h"

#include "core/cycles.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "gpu/vram_dirty.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace snapshot_test;
using BootState = SnapMachine;

// The image is taken first; RAM, scratchpad, SPU RAM, VRAM, a register, an instruction-cache tag
// and the interrupt mask are then each changed. The final byte comparison of raw() therefore shows
// that the load rewrote every one of them.
TEST_F(BootState, CompressedImageRestoresTheMachineBitForBit) {
    const std::vector<uint8_t> before = raw();
    const std::vector<uint8_t> image = compressed();
    EXPECT_LT(image.size(), before.size() / 2);

    memory_get_ram_ptr()[0x1234] ^= 0xFF;
    memory_get_scratchpad_ptr()[5] = 0;
    spu_get_ram_ptr()[0x2000] = 0;
    gpu_write_gp0(0x02FFFFFFu); // white fill of rows 0..15
    // Corner word of the fill: x 0 in the low half, y 0 in the high half.
    gpu_write_gp0(0);
    // Size word: height 16 in the upper half and width 64 in the lower, giving rows 0..15 from the
    // corner above.
    gpu_write_gp0(0x00100040u);
    cpu.gpr[4] = 0xDEADBEEFu;
    g_psx_icache_tv[7] = 0x1234;
    i_mask = 0x7FF;

    // The load logs its timing to stderr. A load from a buffer reports a read time of 0.0,
    // followed by the inflate time.
    testing::internal::CaptureStderr();
    ASSERT_EQ(load(image), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: load_timing read=0.0 inflate="),
              std::string::npos);
    EXPECT_EQ(raw(), before);
}

// Raw images store every section with flags 0. Compressed images keep the listed small sections
// stored as-is and set flags 1 on the rest.
TEST_F(BootState, CompressionAndFramingOfBothModes) {
    for (const Section& s : split(raw()))
        EXPECT_EQ(s.flags, 0u) << "raw section " << s.id;
    const std::vector<Section> sections = split(compressed());
    std::vector<uint32_t> ids;
    for (const Section& s : sections) {
        ids.push_back(s.id);
        const bool small = s.id == 4 || s.id == 5 || s.id == 6 || s.id == 12 || s.id == 14 || s.id == 17;
        EXPECT_EQ(s.flags, small ? 0u : 1u) << "section " << s.id;
        if (s.flags == 1) {
            // A compressed payload starts with a 4-byte inflated length, and the zlib stream
            // follows. Inflating must yield exactly that many bytes.
            std::vector<uint8_t> out(get32(s.payload.data()));
            uLongf got = out.size();
            EXPECT_EQ(uncompress(out.data(), &got, s.payload.data() + 4, s.payload.size() - 4), Z_OK);
            EXPECT_EQ(got, out.size());
        }
    }
    // This is the full order on disk: 17 comes between 2 and 3, and 14 comes last after 15 and 16.
    // An added, dropped or moved section fails here.
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 17, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14}));
}

// The caller keeps the buffer and its capacity across saves, so repeated saves can skip allocation
// when the image fits.
TEST_F(BootState, RawImageIntoAKeptBuffer) {
    const std::vector<uint8_t> fresh = raw();
    uint8_t* buffer = nullptr;
    size_t capacity = 0, len = 0;
    // A null buffer with capacity 0 makes the first save allocate.
    ASSERT_EQ(boot_state_save_buffer_raw_reuse(&cpu, kBios, kEntry, &buffer, &capacity, &len), 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + len), fresh) << "a first save allocates";
    EXPECT_GE(capacity, len);

    // The same buffer again: kept, every byte rewritten.
    memset(buffer, 0xEE, len);
    // The 0xEE fill above would show any byte the second save failed to write.
    uint8_t* const kept = buffer;
    ASSERT_EQ(boot_state_save_buffer_raw_reuse(&cpu, kBios, kEntry, &buffer, &capacity, &len), 1);
    EXPECT_EQ(buffer, kept);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + len), fresh);
    free(buffer);

    // One too small grows to hold the image.
    buffer = static_cast<uint8_t*>(malloc(64));
    capacity = 64;
    // A 64-byte buffer cannot hold the image, so the save must grow it and raise capacity to at
    // least len.
    ASSERT_EQ(boot_state_save_buffer_raw_reuse(&cpu, kBios, kEntry, &buffer, &capacity, &len), 1);
    EXPECT_GE(capacity, len);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + len), fresh);
    // The grown buffer still holds a loadable image.
    EXPECT_EQ(boot_state_load_buffer(buffer, len, kBios, kEntry, &cpu), 1);
    free(buffer);

    buffer = nullptr;
    // A null buffer pointer or a null CPU both fail before anything is allocated, and len is left
    // at 0.
    EXPECT_EQ(boot_state_save_buffer_raw_reuse(&cpu, kBios, kEntry, nullptr, &capacity, &len), 0);
    EXPECT_EQ(boot_state_save_buffer_raw_reuse(nullptr, kBios, kEntry, &buffer, &capacity, &len), 0);
    EXPECT_EQ(buffer, nullptr) << "nothing allocated for a save that cannot start";
    EXPECT_EQ(len, 0u);
}

TEST_F(BootState, HeaderCheckReasons) {
    const std::vector<uint8_t> image = compressed();
    char reason[256];
    // The reason lists each mismatched field as the image's value, followed by the wanted value in
    // parentheses, joined by commas.
    EXPECT_EQ(boot_state_check_buffer(image.data(), image.size(), kBios ^ 1, kEntry + 4, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "bios=1234ABCD(want 1234ABCC),entry=80010000(want 80010004)");
    EXPECT_EQ(boot_state_check_buffer(image.data(), 35, kBios, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing_or_truncated");
    // One byte past 64 MiB is refused as too_large before any header field is compared, even
    // though the buffer is all zeros.
    std::vector<uint8_t> huge(67108865);
    EXPECT_EQ(boot_state_check_buffer(huge.data(), huge.size(), kBios, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "too_large");
    std::vector<uint8_t> foreign = image;
    // The field offsets are magic 0, version 4, codegen hash 16, ABI tag 20 and codegen version
    // 24. Every mismatching field appears in one reason.
    put32(&foreign[0], 0);
    put32(&foreign[4], 5);
    put32(&foreign[16], 1);
    put32(&foreign[20], 20);
    put32(&foreign[24], 9);
    EXPECT_EQ(boot_state_check_buffer(foreign.data(), foreign.size(), kBios, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "magic=00000000(want 50535842),version=5(want 6..6),codegen_hash=00000001(want 33CB93C6),"
                         "abi_tag=20(want 21),codegen_ver=9(want 10)");
    // With a 12-byte reason buffer, the text is cut to 11 characters plus the terminator.
    char tiny[12];
    boot_state_check_buffer(foreign.data(), foreign.size(), kBios, kEntry, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "magic=00000");
    // A null reason buffer of size 0 is accepted, and a matching image passes.
    EXPECT_EQ(boot_state_check_buffer(image.data(), image.size(), kBios, kEntry, nullptr, 0), 1);
}

// Each damaged or foreign image is refused with the machine untouched.
TEST_F(BootState, RefusedImagesRestoreNothing) {
    const std::vector<uint8_t> good = compressed();
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::string says;
    };
    std::vector<Case> cases;
    // Each edited case splits the good image, changes its sections, and rejoins them under the
    // good image's header.
    auto edit = [&](const char* name, const char* says, auto change) {
        std::vector<Section> s = split(good);
        change(s);
        cases.push_back({name, join(good, s), says});
    };
    cases.push_back({"35 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 35), "missing_or_truncated"});
    cases.push_back({"half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
                     "truncated at " + std::to_string(good.size() / 2)});
    std::vector<uint8_t> entry = good;
    // Byte 12 is the low byte of the entry field, so the entry 80010000 reads as 80010001.
    entry[12] ^= 1;
    cases.push_back({"entry flipped", entry, "entry=80010001(want 80010000)"});
    std::vector<uint8_t> zero_count = good;
    // Offset 28 holds the section count.
    put32(&zero_count[28], 0);
    cases.push_back({"count 0", zero_count, "section count 0"});
    // A bit flipped mid-way through the compressed RAM stream (section 2) breaks inflation.
    edit("bit flipped in RAM stream", "inflate failed",
         [](std::vector<Section>& s) { find(s, 2)->payload[find(s, 2)->payload.size() / 2] ^= 0x10; });
    edit("leading length unlike the inflated size", "inflated size",
         [](std::vector<Section>& s) { put32(find(s, 3)->payload.data(), 1000); });
    edit("leading length matches the section but not the stream", "inflate failed",
         [](std::vector<Section>& s) { put32(find(s, 9)->payload.data(), get32(find(s, 9)->payload.data()) + 1); });
    // Section 13 is required, so dropping it is refused and the section is named.
    edit("no serial port", "section 13 (sio): missing",
         [](std::vector<Section>& s) { s.erase(s.begin() + long(find(s, 13) - s.data())); });
    // Section 17 follows CPU and RAM in the file, so a refusal here must not leave those two
    // applied.
    edit("scheduler refuses (after CPU and RAM applied)", "section 17 (scheduler)",
         [](std::vector<Section>& s) { find(s, 17)->payload[8] = 1; });
    edit("timers refuse", "section 5 (timers)", [](std::vector<Section>& s) {
        put32(find(s, 5)->payload.data() + 6, 0xFFFFFFFFu); // stray mode bits
    });
    edit("serial port with a card state past the protocol's last", "section 13 (sio)", [](std::vector<Section>& s) {
        put32(find(s, 13)->payload.data() + 34, 23); // mc_state follows the registers and the pad
    });
    // Flags 2 is neither stored (0) nor compressed (1).
    edit("unknown flags", "flags 2", [](std::vector<Section>& s) { find(s, 12)->flags = 2; });
    edit("CPU section of 520 bytes", "section 1 (cpu)", [](std::vector<Section>& s) {
        // The CPU section is stored raw at 520 zero bytes, and the load refuses it.
        s[0].flags = 0;
        s[0].payload.assign(520, 0);
    });

    // Each pass first changes the machine, so a load that wrongly applied anything would show up
    // in the comparison with before.
    for (const Case& c : cases) {
        // The image the load would restore differs from the machine now.
        cpu.gpr[4] = 0x11111111u;
        memory_get_ram_ptr()[0x300] ^= 0x5A;
        const std::vector<uint8_t> before = raw();
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(c.image), 0) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        // Every refusal carries this common prefix along with its own reason.
        EXPECT_NE(err.find("boot_state: reject — "), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(raw(), before) << c.name << ": the machine changed";
    }
}

// The image drops optional section 16, appends two sections of unknown id 18 and shortens
// interrupt section 4 to 8 bytes; the load must still succeed.
TEST_F(BootState, OptionalAndUnknownSectionsAndTheShortInterruptSection) {
    const std::vector<uint8_t> good = compressed();
    g_psx_icache_tv[3] = 0xABCD;
    std::vector<Section> s = split(good);
    s.erase(s.begin() + long(find(s, 16) - s.data()));
    s.push_back({18, 0, std::vector<uint8_t>(40, 0xEE)});
    s.push_back({18, 7, {}}); // skipped whatever its flags
    Section* irq = find(s, 4);
    // The short interrupt section is accepted. Its missing field is reset to 0, as the 12345 set
    // below shows.
    irq->payload.resize(8);
    interrupts_set_cycles_since_vblank(12345);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(join(good, s)), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_psx_icache_tv[3], 0xABCDu) << "no section 16: tags left as they were";
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

// Peek reads pc, sp and ra from either kind of image without loading it.
TEST_F(BootState, PeekReadsTheCpuContextOfBothModes) {
    for (const std::vector<uint8_t>& image : {raw(), compressed()}) {
        uint32_t pc = 1, sp = 1, ra = 1;
        ASSERT_EQ(boot_state_peek_cpu_context_buffer(image.data(), image.size(), &pc, &sp, &ra), 1);
        EXPECT_EQ(pc, 0x80010100u);
        EXPECT_EQ(sp, 0x801FFF00u);
        EXPECT_EQ(ra, 0x80010040u);
        uint32_t dummy;
        // A 60-byte image fails, and pc is set to 0 rather than left at the value from the
        // previous peek.
        EXPECT_EQ(boot_state_peek_cpu_context_buffer(image.data(), 60, &pc, &sp, &dummy), 0);
        EXPECT_EQ(pc, 0u);
    }
}

// A missing file yields an empty vector.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(BootState, FileLoadReportsMissingAndBadSizes) {
    TempDir dir;
    const std::string path = dir.path + "/a.pst";
    // The save writes through a ".tmp" file that must be gone once it returns.
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, path.c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &cpu), 1);
    EXPECT_EQ(boot_state_load((dir.path + "/none.pst").c_str(), kBios, kEntry, &cpu), 0);
    // A 4-byte file is refused for its size, and the size appears in the message.
    std::ofstream(dir.path + "/short.pst") << "tiny";
    EXPECT_EQ(boot_state_load((dir.path + "/short.pst").c_str(), kBios, kEntry, &cpu), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: reject — missing " + dir.path + "/none.pst"), std::string::npos) << err;
    EXPECT_NE(err.find("boot_state: reject — bad size 4 for " + dir.path + "/short.pst"), std::string::npos) << err;
}

// A write that the file-size limit cuts short fails and keeps the old file.
TEST_F(BootState, FailedWritesKeepTheOldFile) {
    TempDir dir;
    const std::string path = dir.path + "/keep.pst";
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, path.c_str()), 1);
    const std::vector<uint8_t> old = file_bytes(path);
    // The RAM change makes any save that got through differ from the old bytes.
    memory_get_ram_ptr()[0x10] ^= 1;
    // The size limit is set in a child process so that the test process keeps writing freely.
    // SIGXFSZ is ignored, so writes past the limit fail with an error instead of killing the
    // child.
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<uint8_t> big(200000, 0x42);
        const int saved = boot_state_save(&cpu, kBios, kEntry, path.c_str());
        const int written = boot_state_write_file_atomic(path.c_str(), big.data(), big.size(), nullptr, 0);
        boot_state_set_capture(path.c_str(), kBios, kEntry);
        boot_state_trigger_capture(&cpu);
        // The child exits 0 only if both the save and the atomic write failed. The capture is also
        // tried, and the file is checked afterwards.
        _exit(saved == 0 && written == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a save past the size limit reported success";
    EXPECT_EQ(file_bytes(path), old);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(BootState, BootCaptureWritesOnceAtGameStart) {
    TempDir dir;
    const std::string path = dir.path + "/boot.pst";
    // Before set_capture, triggering writes nothing.
    boot_state_trigger_capture(&cpu); // disarmed: nothing
    boot_state_set_capture(path.c_str(), kBios, kEntry);
    boot_state_trigger_capture(&cpu);
    ASSERT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    // A capture fires once; triggering again after it wrote does not rewrite.
    boot_state_trigger_capture(&cpu);
    EXPECT_FALSE(std::filesystem::exists(path)) << "captured twice";
    // Arming with a path whose directory does not exist makes the trigger fail. Re-arming with a
    // good path does not write by itself.
    boot_state_set_capture((dir.path + "/no/such/dir/boot.pst").c_str(), kBios, kEntry);
    boot_state_trigger_capture(&cpu);
    boot_state_set_capture(path.c_str(), kBios, kEntry);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(BootState, VramMirrorCopiesOnlyDirtyRows) {
    // With dirty tracking on, a save copies only the changed VRAM rows into its mirror. The first
    // raw() primes the mirror, so the second sees 0 dirty rows.
    ASSERT_TRUE(gpu_vram_dirty_set_tracking(1));
    raw();
    raw();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    gpu_write_gp0(0x020000FFu); // red fill of rows 100..102
    // Corner y 100 in the high half, x 0 in the low half.
    gpu_write_gp0(0x00640000u);
    // Height 3, width 16.
    gpu_write_gp0(0x00030010u);
    const std::vector<uint8_t> image = raw();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    std::vector<Section> s = split(image);
    // Section 8 still holds all of VRAM (1024 × 512 × 2 bytes), even though only 3 rows were
    // copied.
    ASSERT_EQ(find(s, 8)->payload.size(), 1048576u);
    EXPECT_EQ(memcmp(find(s, 8)->payload.data(), gpu_get_vram(), 1048576), 0);
    // After a reset, the next save treats all 512 rows as dirty and makes a full, non-incremental
    // copy.
    boot_state_vram_mirror_reset();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    raw();
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    // Tracking is turned off again so later tests start without it.
    gpu_vram_dirty_set_tracking(0);
}

} // namespace
