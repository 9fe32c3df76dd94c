// Savestate slot files and requests: names, folders and the migration,
// thumbnails, the status record, the admission table, and the poll driven
// by hand as the scheduler drives it (with a clock the test steps).
#include "tests/snapshot/snapshot_fixture.h"

#include "core/checksum.h"
#include "core/clock.h"
#include "core/scheduler.h"
#include "snapshot/savestate.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <setjmp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

namespace {
// Test clock in milliseconds, stepped by hand. It is never reset, so its value carries over
// between tests.
double g_now_ms = 1000.0;
}

// The savestate timeouts read this clock instead of the system's.
extern "C" double boot_state_mono_ms(void) {
    // The savestate timeouts read this value, so each poll sees exactly the time the test set.
    return g_now_ms;
}

namespace {

using namespace snapshot_test;

// Returns the whole file as bytes; a missing file gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string slot_path(uint32_t slot) {
    char path[600];
    // Empty when savestate_slot_path refuses, as it does for slot 12.
    return savestate_slot_path(slot, path, sizeof path) ? path : "";
}

class Savestate : public SnapMachine {
  protected:
    TempDir dir;
    std::string root;
    void SetUp() override {
        SnapMachine::SetUp();
        root = dir.path + "/D";
        // Disc scope is global and one test sets it to 2, so each test starts without it.
        savestate_set_disc_scope(0);
    }
    void configure() {
        // Configure logs a startup line to stderr; it is captured and dropped.
        testing::internal::CaptureStderr();
        savestate_configure(root.c_str(), kBios, kEntry, "scph1001", 0);
        testing::internal::GetCapturedStderr();
    }
};

TEST_F(Savestate, StatusBeforeAnyRequest) {
    char json[160];
    savestate_status_json(json, sizeof json);
    // Before any request: generation 0, nothing pending, and last_slot -1.
    EXPECT_STREQ(json, "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1");
}

TEST_F(Savestate, SlotNamesFollowRootTokenAndDisc) {
    // An empty root gives bare file names with no folder. Slots run 0 to 11, so slot 12 has no
    // path.
    savestate_configure("", kBios, kEntry, "scph1001", 0);
    EXPECT_EQ(slot_path(0), "state_80010000_slot00.pst");
    EXPECT_STREQ(savestate_root_dir(), "");
    EXPECT_EQ(slot_path(12), "");

    testing::internal::CaptureStderr();
    // Trailing slashes are trimmed from the root, and slot files go under a folder named by the
    // BIOS token.
    savestate_configure((root + "///").c_str(), kBios, kEntry, "scph1001", 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(savestate_root_dir()), root);
    EXPECT_EQ(slot_path(3), root + "/scph1001/state_80010000_slot03.pst");
    EXPECT_NE(err.find("writable-state: event=startup slot=-1 root=\"" + root + "\" bios_dir=\"" + root +
                       "/scph1001\" bios_token=scph1001 entry=0x80010000"),
              std::string::npos)
        << err;
    const std::string log = slurp(root + "/writable-state.log");
    // The log is kept under the root, and its first line starts with epoch=.
    EXPECT_EQ(log.rfind("epoch=", 0), 0u) << log;
    EXPECT_NE(log.find(" event=startup slot=-1 root=\"" + root + "\""), std::string::npos) << log;

    // Disc scope takes effect at the next configure and adds _disc2 before the slot number.
    savestate_set_disc_scope(2);
    testing::internal::CaptureStderr();
    savestate_configure(root.c_str(), kBios, kEntry, "scph1001", 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(slot_path(3), root + "/scph1001/state_80010000_disc2_slot03.pst");
}

TEST_F(Savestate, LegacySlotsMoveIntoTheirBiosFolderOnce) {
    std::filesystem::create_directories(root + "/scph1001");
    uint8_t openbios[12];
    put32(openbios, BOOT_STATE_MAGIC);
    put32(openbios + 4, BOOT_STATE_VERSION);
    put32(openbios + 8, 0xC0FFEEu);
    // This file's header carries the value later passed as configure's last argument, and it moves
    // to the openbios folder. The plain-text files go under scph1001.
    std::ofstream(root + "/state_80010000_slot01.pst", std::ios::binary).write((const char*)openbios, 12);
    std::ofstream(root + "/state_80010000_slot02.pst") << "short";
    std::ofstream(root + "/state_80010000_slot03.pst") << "legacy";
    // Slot 3 already exists in the target folder, so the legacy copy stays at the root and counts
    // as skipped.
    std::ofstream(root + "/scph1001/state_80010000_slot03.pst") << "newer";
    std::ofstream(root + "/state_80010000_disc2_slot04.pst") << "disc";

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    savestate_configure(root.c_str(), kBios, kEntry, "scph1001", 0xC0FFEEu);
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::filesystem::exists(root + "/openbios/state_80010000_slot01.pst"));
    EXPECT_TRUE(std::filesystem::exists(root + "/scph1001/state_80010000_slot02.pst"));
    EXPECT_EQ(slurp(root + "/scph1001/state_80010000_slot03.pst"), "newer") << "an existing target stays";
    EXPECT_EQ(slurp(root + "/state_80010000_slot03.pst"), "legacy");
    EXPECT_TRUE(std::filesystem::exists(root + "/state_80010000_disc2_slot04.pst"));
    // The marker records moved=2 (slots 1 and 2) and skipped=1 (slot 3). Once it exists, later
    // configures do not migrate again.
    EXPECT_EQ(slurp(root + "/.pst_bios_isolated"), "tarnis-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
    EXPECT_NE(out.find("tarnis: savestate BIOS isolate — migrated 2 legacy .pst (skipped 1) under " + root),
              std::string::npos);

    std::ofstream(root + "/state_80010000_slot05.pst") << "later";
    configure();
    EXPECT_TRUE(std::filesystem::exists(root + "/state_80010000_slot05.pst")) << "migrated twice";
}

TEST_F(Savestate, ThumbnailSamplesTheDisplay) {
    configure();
    gpu_write_gp1(0x08000001u); // 320 x 240
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x03000000u);
    uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            vram[y * 1024 + x] = uint16_t((x * 31 / 319) | (y * 31 / 239) << 5);
    ASSERT_EQ(savestate_capture_thumb(3), 1);
    const std::string file = slurp(root + "/scph1001/state_80010000_slot03.thumb");
    // 12 header bytes plus 128x96 pixels of 4 bytes each: 12 + 49152.
    ASSERT_EQ(file.size(), 49164u);
    EXPECT_EQ(file.substr(0, 12), std::string("\x50\x53\x54\x48\x80\0\0\0\x60\0\0\0", 12));
    std::vector<uint32_t> pixels(128 * 96);
    ASSERT_EQ(savestate_read_thumb(3, pixels.data(), 128, 96), 1);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Nearest-neighbour sampling: thumbnail (x, y) reads display (x*320/128, y*240/96). For
    // example, (23, 19) reads (57, 47).
    for (int y = 0; y < 96; y += 19)
        for (int x = 0; x < 128; x += 23)
            EXPECT_EQ(pixels[y * 128 + x], gpu_display_pixel_argb(&info, x * 320 / 128, uint32_t(y * 240 / 96)) |
                                               0xFF000000u)
                << x << "," << y;
    // A read must ask for the stored size; any other size fails.
    EXPECT_EQ(savestate_read_thumb(3, pixels.data(), 160, 120), 0);

    gpu_write_gp1(0x03000001u); // display off
    ASSERT_EQ(savestate_capture_thumb(4), 1);
    ASSERT_EQ(savestate_read_thumb(4, pixels.data(), 128, 96), 1);
    // With the display off, the thumbnail is opaque black.
    for (uint32_t p : pixels)
        ASSERT_EQ(p, 0xFF000000u);

    // A file one byte short of full size is refused.
    std::ofstream(root + "/scph1001/state_80010000_slot05.thumb", std::ios::binary) << file.substr(0, 49163);
    EXPECT_EQ(savestate_read_thumb(5, pixels.data(), 128, 96), 0);
}

TEST_F(Savestate, SlotFilesReadWriteAndExistence) {
    configure();
    std::ofstream(slot_path(1)).close();
    // A zero-byte slot counts as absent: its mtime comes back as 0 and the read fails.
    EXPECT_EQ(savestate_slot_exists(1), 0) << "a 0-byte slot is absent";
    int64_t mtime = 7;
    EXPECT_EQ(savestate_slot_mtime(1, &mtime), 0);
    EXPECT_EQ(mtime, 0);
    uint8_t* data = nullptr;
    size_t len = 0;
    EXPECT_EQ(savestate_read_slot(1, &data, &len), 0);
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(savestate_write_slot(2, bytes, 5), 1);
    EXPECT_EQ(savestate_slot_exists(2), 1);
    EXPECT_EQ(savestate_slot_mtime(2, &mtime), 1);
    EXPECT_GT(mtime, 0);
    ASSERT_EQ(savestate_read_slot(2, &data, &len), 1);
    EXPECT_EQ(len, 5u);
    // The read hands back a malloc'd buffer that the caller frees.
    free(data);
    char reason[64];
    // A missing file and a 5-byte file are refused with different reasons.
    EXPECT_EQ(savestate_slot_compatible(7, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing_or_truncated");
}

TEST(SavestateAdmission, DecisionAndReasonTable) {
    struct Row {
        SaveAdmission r;
        int decision;
        const char* reason;
    };
    // hle, boundary, unwind, safe, pump, dispatchable, hint, resolved, cpu pc
    const Row rows[] = {
        {{1, 0, 1, 1, 1, 1, 0x80010000, 0x80010000, 0x80010000}, 1, "waiting_flat_scheduler"},
        {{1, 0, 0, 1, 1, 1, 0x80010000, 0x80010000, 0x80010000}, 2, "waiting_flat_scheduler"},
        {{1, 1, 0, 0, 1, 1, 0x80010000, 0x80010000, 0x80010000}, 2, "unsafe_guest_context"},
        {{0, 0, 0, 1, 0, 1, 0x80010000, 0x80010000, 0x80010000}, 2, "dirty_pump_site"},
        {{1, 1, 0, 1, 1, 1, 0, 0x80010000, 0}, 2, "no_hint_stale_fallback"},
        {{1, 1, 0, 1, 1, 1, 0, 0x80010000, 0x80010004}, 2, "no_hint_stale_fallback"},
        {{1, 1, 0, 1, 1, 1, 0, 0x80010000, 0x00010000}, 0, "ok"},
        {{0, 0, 0, 1, 1, 0, 0x80010000, 0x80010000, 0x80010000}, 2, "resume_pc_not_dispatchable"},
        {{0, 0, 0, 1, 1, 1, 0x80010000, 0x80010000, 0}, 0, "ok"},
    };
    // Read each row against the first. Unwind set with boundary 0 gives decision 1, and cleared
    // gives 2 with the same reason. Safe 0, pump 0 with hle 0, and dispatchable 0 each name their
    // own reason. With hint 0, a CPU pc matching the resolved pc is admitted, while 0 or a
    // different address is not.
    for (const Row& row : rows) {
        EXPECT_EQ(savestate_admission_decide(&row.r), row.decision) << row.reason;
        EXPECT_STREQ(savestate_admission_reason(&row.r), row.reason);
    }
    // The upper address bits are ignored: 0xA0010000 and 0x00010000 both match 0x80010000, while 0
    // and the next word do not.
    EXPECT_EQ(savestate_admission_pc_matches_cpu(0x80010000u, 0xA0010000u), 1);
    EXPECT_EQ(savestate_admission_pc_matches_cpu(0x80010000u, 0x00010000u), 1);
    EXPECT_EQ(savestate_admission_pc_matches_cpu(0x80010000u, 0), 0);
    EXPECT_EQ(savestate_admission_pc_matches_cpu(0x80010000u, 0x80010004u), 0);
}

// The poll at the scheduler boundary, entered as the scheduler loop does;
// true when it left by the scheduler's jump (a resume or an unwind).
bool poll_at_boundary(CPUState* cpu, uint32_t pc) {
    // setjmp sits in this frame, which stays live while savestate_poll runs, so a longjmp from
    // inside the poll lands here. The boundary flag is cleared on both exits.
    if (setjmp(g_scheduler_jmpbuf) != 0) {
        g_sched_snapshot_boundary = 0;
        return true;
    }
    // The poll reads this flag, set here as the scheduler loop sets it.
    g_sched_snapshot_boundary = 1;
    savestate_poll(cpu, pc);
    g_sched_snapshot_boundary = 0;
    return false;
}

TEST_F(Savestate, OnlyTheLastStagedSaveIsWrittenAndLoadsResume) {
    configure();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(1), 1);
    // The second request replaces the first, so only slot 2 is written.
    EXPECT_EQ(savestate_request_save(2), 1);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_FALSE(poll_at_boundary(&cpu, cpu.pc));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_slot_exists(1), 0);
    ASSERT_EQ(savestate_slot_exists(2), 1) << err;
    EXPECT_NE(err.find("savestate: SAVED slot 2 @ pc=0x80010100 -> " + slot_path(2)), std::string::npos) << err;
    EXPECT_EQ(savestate_last_save_pc(), 0x80010100u);
    // Status details number slots from 1.
    EXPECT_STREQ(savestate_last_status_detail(), "saved slot 3");
    char json[160];
    savestate_status_json(json, sizeof json);
    // One completed save raises generation to 1.
    EXPECT_STREQ(json, "\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":2");

    // Changed after saving so the load visibly restores gpr[5] and the pc.
    cpu.gpr[5] = 0xABCDEF01u;
    cpu.pc = 0x80010200u;
    testing::internal::CaptureStderr();
    ASSERT_EQ(savestate_request_load(2), 1);
    const bool jumped = poll_at_boundary(&cpu, cpu.pc);
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(jumped) << err;
    EXPECT_EQ(g_sched_escape.resume_pc, 0x80010100u);
    EXPECT_EQ(cpu.gpr[5], 0u);
    // A one-shot flag: the first take returns 1 and clears it.
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_EQ(savestate_take_load_completed(), 0);
    EXPECT_NE(err.find("savestate: LOADED slot 2 -> resuming pc=0x80010100"), std::string::npos) << err;
    const std::string log = slurp(root + "/writable-state.log");
    // Each stage of the save and the load writes its own event line to the log.
    for (const char* event : {"event=save_request slot=2 outcome=staged", "event=save_write slot=2 outcome=success",
                              "event=load_request slot=2 outcome=staged", "event=load_preflight slot=2 outcome=accepted",
                              "event=load_apply slot=2 outcome=success", "event=load_resume slot=2 outcome=ready"})
        EXPECT_NE(log.find(event), std::string::npos) << event << "\n" << log;
}

TEST_F(Savestate, DeferredSaveTimesOutAndAStagedLoadRunsInThatPoll) {
    configure();
    cpu.gpr[29] = 0; // no stack: never admissible
    testing::internal::CaptureStderr();
    ASSERT_EQ(savestate_request_save(4), 1);
    // The bound runs from the first deferring poll at 5000, not from the request, so 6999 is still
    // inside it and 7000 ends it.
    g_now_ms = 5000;
    savestate_poll(&cpu, cpu.pc);
    g_now_ms = 5500;
    savestate_poll(&cpu, cpu.pc);
    // Staged while the save still waits; the load runs only once the save is settled.
    ASSERT_EQ(savestate_request_load(9), 1); // no such slot file
    g_now_ms = 6999;
    savestate_poll(&cpu, cpu.pc);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 0) << "the load waits for the save";
    g_now_ms = 7000;
    savestate_poll(&cpu, cpu.pc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 1) << "the load ran in the same poll";
    size_t first = err.find("savestate: deferring slot 4");
    EXPECT_NE(first, std::string::npos) << err;
    // The deferral is printed once, however many polls wait.
    EXPECT_EQ(err.find("savestate: deferring slot 4", first + 1), std::string::npos) << "deferral printed twice";
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 4"), std::string::npos) << err;
    // Slot 9 has no file, so the load fails as empty.
    EXPECT_STREQ(savestate_last_status_detail(), "load rejected: empty");
    const std::string log = slurp(root + "/writable-state.log");
    EXPECT_NE(log.find("event=save_reject slot=4 reason=bounded_timeout"), std::string::npos) << log;
}

TEST_F(Savestate, HintZeroUsesTheCpuPcAndBadImagesAreRefusedBeforeApply) {
    configure();
    testing::internal::CaptureStderr();
    ASSERT_EQ(savestate_request_save(0), 1);
    // A hint of 0 makes the save fall back to the CPU's own pc.
    EXPECT_FALSE(poll_at_boundary(&cpu, 0));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: slot 0 resume_pc was 0 — using fallback pc=0x80010100"), std::string::npos)
        << err;
    ASSERT_EQ(savestate_slot_exists(0), 1);

    // An image whose pc is the exception vector, and one cut to 35 bytes.
    cpu.pc = 0x80000080u;
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, slot_path(6).c_str()), 1);
    // Sections start at byte 36 (see RefusalsNameTheirCause), so 35 bytes hold no section.
    std::string cut = slurp(slot_path(0)).substr(0, 35);
    std::ofstream(slot_path(7), std::ios::binary) << cut;
    cpu.pc = 0x80010300u;
    for (int slot : {6, 7}) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(savestate_request_load(slot), 1);
        EXPECT_FALSE(poll_at_boundary(&cpu, cpu.pc));
        err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(savestate_last_status_detail(), slot == 6 ? "load rejected: invalid guest PC or stack"
                                                               : "load rejected: shorter than any state")
            << slot;
        EXPECT_EQ(savestate_take_load_failed(), 1);
        // Both images are refused before anything is applied, so the pc stays as set.
        EXPECT_EQ(cpu.pc, 0x80010300u) << "nothing applied";
    }
}

TEST_F(Savestate, RequestsRefusedWhenUnconfiguredOrOutOfRange) {
    testing::internal::CaptureStderr();
    // Before configure, no request is staged.
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_STREQ(savestate_last_status_detail(), "save rejected: storage is not configured");
    testing::internal::GetCapturedStderr();
    configure();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(12), 0);
    // Out-of-range slots are refused. The detail shows the slot plus one, so 12 reads 13 and -1
    // reads 0.
    EXPECT_STREQ(savestate_last_status_detail(), "save rejected: invalid slot 13");
    EXPECT_EQ(savestate_request_load(-1), 0);
    EXPECT_STREQ(savestate_last_status_detail(), "load rejected: invalid slot 0");
    uint8_t byte = 0;
    // A zero-length blob is refused.
    EXPECT_EQ(savestate_request_load_blob_protocol(&byte, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_pending(), 0);
}

TEST_F(Savestate, FailedSlotWriteKeepsTheOldSlot) {
    configure();
    testing::internal::CaptureStderr();
    ASSERT_EQ(savestate_request_save(3), 1);
    poll_at_boundary(&cpu, cpu.pc);
    testing::internal::GetCapturedStderr();
    const std::string slot = slurp(slot_path(3));
    const std::string thumb = slurp(root + "/scph1001/state_80010000_slot03.thumb");
    ASSERT_GT(slot.size(), 36u);
    // Flipping a RAM bit makes the next save differ from the one on disk.
    memory_get_ram_ptr()[0x40] ^= 1;
    // The failing write runs in a child so the file-size limit stays out of this process. The
    // child reports its checks through its exit status, since gtest results recorded there would
    // be lost.
    const pid_t pid = fork();
    if (pid == 0) {
        // Ignored so that an over-limit write returns an error instead of the signal ending the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // Caps the child's file writes at 4096 bytes.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        testing::internal::CaptureStderr();
        savestate_request_save(3);
        poll_at_boundary(&cpu, cpu.pc);
        const std::string err = testing::internal::GetCapturedStderr();
        const bool ok = strcmp(savestate_last_status_detail(), "save rejected: file write failed") == 0 &&
                        err.find("event=save_write slot=3 outcome=failed") != std::string::npos &&
                        savestate_take_save_failed() == 1;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The failed write left the old slot, its thumbnail, and no temporary file.
    EXPECT_EQ(slurp(slot_path(3)), slot);
    EXPECT_EQ(slurp(root + "/scph1001/state_80010000_slot03.thumb"), thumb);
    EXPECT_FALSE(std::filesystem::exists(slot_path(3) + ".tmp"));
}

// What a refused load must leave exactly as it was.
struct Trace {
    // Cycle count, pc and a CRC of all RAM: together they show whether a refused load changed
    // anything.
    uint64_t cycles;
    uint32_t pc;
    uint32_t ram;
    bool operator==(const Trace& o) const { return cycles == o.cycles && pc == o.pc && ram == o.ram; }
};

Trace trace(const CPUState& cpu) {
    return {psx_cycle_count, cpu.pc, crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE)};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Writes raw bytes, replacing any existing file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A slot whose image holds a marker in RAM, and whose CPU section comes a
// second time (the copy a load would apply last) with PC 0 or SP 1, or whose
// timers refuse after CPU and RAM went in: the load is refused as a whole,
// the marker never reaches RAM, and cycles, PC and RAM are those of a
// machine that never loaded.
TEST_F(Savestate, RefusedLoadLeavesNoTrace) {
    configure();
    static const char kMarker[] = "LOADED-MARKER";
    uint8_t* ram = memory_get_ram_ptr();
    // The marker is saved into the image and then wiped, so finding it in RAM later proves the
    // image was applied.
    memcpy(ram + 0x1000, kMarker, sizeof kMarker);
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, slot_path(1).c_str()), 1);
    memset(ram + 0x1000, 0, sizeof kMarker);
    const std::string good_text = slurp(slot_path(1));
    const std::vector<uint8_t> good(good_text.begin(), good_text.end());
    // Moved after saving so that an applied load would show in the cycles and the pc.
    psx_cycle_count += 1234;
    cpu.pc = 0x80010300u;

    // Appends a second CPU section built from the current registers with one 32-bit word replaced.
    auto second_cpu = [&](uint32_t word, uint32_t value) {
        std::vector<Section> sections = split(good);
        Section again{BOOT_STATE_CPU, 0, std::vector<uint8_t>(PSX_CPU_REGISTER_FILE_BYTES)};
        memcpy(again.payload.data(), cpu.gpr, PSX_CPU_REGISTER_FILE_BYTES);
        put32(again.payload.data() + 4 * word, value);
        sections.push_back(again);
        return join(good, sections);
    };
    std::vector<Section> timers = split(good);
    put32(find(timers, 5)->payload.data() + 6, 0xFFFFFFFFu); // stray mode bits
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        const char* status;
    };
    // A repeated CPU section is refused as a repeat whatever it holds. A bad timers section is
    // refused even though CPU and RAM come before it in the file.
    const Case cases[] = {
        {"second CPU section with PC 0", second_cpu(32, 0), "load rejected: section 1 repeated"},
        {"second CPU section with SP 1", second_cpu(29, 1), "load rejected: section 1 repeated"},
        {"timers refuse after CPU and RAM", join(good, timers), "load rejected: section 5 (timers)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(slot_path(2), c.image);
        const Trace before = trace(cpu);
        testing::internal::CaptureStderr();
        ASSERT_EQ(savestate_request_load(2), 1);
        const bool jumped = poll_at_boundary(&cpu, cpu.pc);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(jumped) << err;
        EXPECT_EQ(savestate_take_load_failed(), 1);
        // The status must start with the expected text; details may follow.
        EXPECT_EQ(std::string(savestate_last_status_detail()).rfind(c.status, 0), 0u)
            << savestate_last_status_detail();
        EXPECT_NE(memcmp(ram + 0x1000, kMarker, sizeof kMarker), 0) << "half a state stayed applied";
        EXPECT_TRUE(trace(cpu) == before) << "cycles " << psx_cycle_count << " vs " << before.cycles << ", pc 0x"
                                          << std::hex << cpu.pc << " vs 0x" << before.pc;
    }
    // The slot itself loads, marker and all.
    testing::internal::CaptureStderr();
    ASSERT_EQ(savestate_request_load(1), 1);
    EXPECT_TRUE(poll_at_boundary(&cpu, cpu.pc));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcmp(ram + 0x1000, kMarker, sizeof kMarker), 0);
}

// Every refusal names its own cause, and none of them waits on the file.
TEST_F(Savestate, RefusalsNameTheirCause) {
    configure();
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, slot_path(0).c_str()), 1);
    const std::string good_text = slurp(slot_path(0));
    const std::vector<uint8_t> good(good_text.begin(), good_text.end());
    std::vector<Section> twice = split(good);
    // Appending the first section again makes a repeat.
    twice.push_back(twice[0]);
    // Cut 100 bytes into the section that holds byte 300.
    size_t at = 36;
    // Each section has a 16-byte header with its payload length at offset 8. The walk stops at the
    // section whose span includes byte 300, and the cut lands 100 bytes past that section's start.
    while (at + 16 + get32(&good[at + 8]) <= 300)
        at += 16 + get32(&good[at + 8]);
    const std::vector<uint8_t> cut(good.begin(), good.begin() + long(at + 100));
    const uint32_t cut_id = get32(&good[at]);
    // An image with the pc at the exception vector, saved beside the slot for the last case.
    cpu.pc = 0x80000080u;
    const std::string bad_pc = slot_path(11) + ".image";
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, bad_pc.c_str()), 1);
    cpu.pc = 0x80010300u;

    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string cause;
    };
    const Case cases[] = {
        {"no file", [](const std::string&) {}, "empty"},
        {"0 bytes", [](const std::string& p) { std::ofstream(p).close(); }, "empty"},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "not a regular file"},
        {"2 GiB", [](const std::string& p) { std::ofstream(p).close(); std::filesystem::resize_file(p, 2ull << 30); },
         "larger than any state"},
        {"dangling link", [](const std::string& p) { std::filesystem::create_symlink(p + ".gone", p); },
         strerror(ENOENT)},
        {"/dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "not a regular file"},
        {"link loop", [](const std::string& p) { std::filesystem::create_symlink(p, p); }, strerror(ELOOP)},
        {"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "not a regular file"},
        {"section repeated", [&](const std::string& p) { write_bytes(p, join(good, twice)); }, "section 1 repeated"},
        {"cut inside the first section", [&](const std::string& p) { write_bytes(p, cut); },
         "section " + std::to_string(cut_id) + " truncated at " + std::to_string(at + 100)},
        {"PC at the exception vector", [&](const std::string& p) { std::filesystem::copy_file(bad_pc, p); },
         "invalid guest PC or stack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = slot_path(3);
        std::filesystem::remove(path);
        c.make(path);
        const Trace before = trace(cpu);
        // Runs on another thread because opening a FIFO with no writer for reading would block.
        auto polled = std::async(std::launch::async, [&] {
            testing::internal::CaptureStderr();
            savestate_request_load(3);
            const bool jumped = poll_at_boundary(&cpu, cpu.pc);
            testing::internal::GetCapturedStderr();
            return jumped;
        });
        // After 10 seconds, opening the write end without blocking releases a reader stuck in
        // open, and the case fails.
        if (polled.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int unblock = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            polled.wait();
            close(unblock);
            ADD_FAILURE() << "the load blocked on the slot file";
            continue;
        }
        EXPECT_FALSE(polled.get());
        EXPECT_EQ(savestate_take_load_failed(), 1);
        EXPECT_EQ(std::string(savestate_last_status_detail()), "load rejected: " + c.cause);
        EXPECT_TRUE(trace(cpu) == before) << "the machine changed";
        uint8_t* data = nullptr;
        size_t len = 0;
        // Reading succeeds only where the file itself reads fine and fails later checks: the
        // section causes and the invalid-PC cause.
        EXPECT_EQ(savestate_read_slot(3, &data, &len), c.cause.rfind("section", 0) == 0 || c.cause[0] == 'i');
        free(data);
        std::filesystem::remove(path);
    }
    // Thumbnails are read the same way: a FIFO in the thumbnail's place is refused at once.
    const std::string thumb = root + "/scph1001/state_80010000_slot03.thumb";
    ASSERT_EQ(mkfifo(thumb.c_str(), 0600), 0);
    std::vector<uint32_t> pixels(128 * 96);
    auto read = std::async(std::launch::async, [&] { return savestate_read_thumb(3, pixels.data(), 128, 96); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        const int unblock = open(thumb.c_str(), O_WRONLY | O_NONBLOCK);
        read.wait();
        close(unblock);
        ADD_FAILURE() << "the thumbnail read blocked";
    } else {
        // The FIFO thumbnail is refused with 0.
        EXPECT_EQ(read.get(), 0);
    }
}

} // namespace
