// Switches read once per process, each run in a binary of its own with the
// variable set: the case that matches the environment runs, the others skip.
#include "tests/snapshot/snapshot_fixture.h"

#include "core/scheduler.h"
#include "gpu/vram_dirty.h"
#include "snapshot/digest.h"
#include "snapshot/savestate.h"

#include <zlib.h>

namespace {

using namespace snapshot_test;
using EnvSwitch = SnapMachine;

// True only when the variable is set and equals value exactly. An unset variable, or any other
// text, gives false.
bool env_is(const char* name, const char* value) {
    const char* v = getenv(name);
    return v && strcmp(v, value) == 0;
}

// Skips when PSX_RB_SPU_DIG_REGS_ONLY is unset. "1" counts as on, and any other value counts as
// off.
TEST_F(EnvSwitch, SpuDigestSwitch) {
    const char* v = getenv("PSX_RB_SPU_DIG_REGS_ONLY");
    if (!v)
        GTEST_SKIP();
    const bool on = strcmp(v, "1") == 0;
    const uint32_t regs = netplay_spu_regs_digest();
    // Calls the digest twice under capture, so a banner repeated on the second call would show up.
    testing::internal::CaptureStderr();
    const uint32_t first = netplay_spu_digest();
    netplay_spu_digest();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string banner = "tarnis: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)";
    const size_t at = err.find(banner);
    if (on) {
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(err.find(banner, at + 1), std::string::npos) << "banner printed twice";
    } else {
        EXPECT_EQ(at, std::string::npos) << err;
    }
    // Lays out the register CRC least significant byte first. The CRC is then continued over SPU
    // RAM only when the switch is off, so with it on the digest covers just those 4 bytes.
    uint8_t bytes[4] = {uint8_t(regs), uint8_t(regs >> 8), uint8_t(regs >> 16), uint8_t(regs >> 24)};
    uLong crc = crc32(0, bytes, 4);
    if (!on)
        crc = crc32(crc, spu_get_ram_ptr(), uInt(spu_get_ram_bytes()));
    EXPECT_EQ(first, uint32_t(crc));
    // Flipping one SPU RAM byte must change the digest exactly when RAM is covered.
    spu_get_ram_ptr()[10] ^= 0xFF;
    EXPECT_EQ(netplay_spu_digest() == first, on) << "SPU RAM in the digest only when off";
}

// Skips unless PSX_NET_VRAM_DIRTY_VERIFY is exactly "1".
TEST_F(EnvSwitch, VramVerifyRepairsAMissedWrite) {
    if (!env_is("PSX_NET_VRAM_DIRTY_VERIFY", "1"))
        GTEST_SKIP();
    ASSERT_TRUE(gpu_vram_dirty_set_tracking(1));
    // This first image sets up the mirror, so the direct write that follows is the only change the
    // tracker has not recorded.
    raw();
    gpu_get_vram()[300 * 1024 + 7] = 0x1234; // behind the tracker's back
    testing::internal::CaptureStderr();
    // The second image must detect the mismatch with zero dirty rows and take a full mirror. The
    // third call then shows that the repair message is not printed again.
    const std::vector<uint8_t> image = raw();
    raw();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "tarnis: VRAM dirty VERIFY FAIL dirty_rows=0 incr=1 — forcing full mirror";
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "repaired once";
    std::vector<Section> s = split(image);
    // The VRAM section (id 8) of the repaired image must match live VRAM byte for byte.
    EXPECT_EQ(memcmp(find(s, 8)->payload.data(), gpu_get_vram(), 1048576), 0) << "the image holds the real VRAM";
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
}

// Skips unless PSX_HLE_SCHEDULER is exactly "0".
TEST_F(EnvSwitch, WithoutTheHleSchedulerLoadsAreRefusedAndScratchpadStacksUnsafe) {
    if (!env_is("PSX_HLE_SCHEDULER", "0"))
        GTEST_SKIP();
    TempDir dir;
    testing::internal::CaptureStderr();
    savestate_configure((dir.path + "/D").c_str(), kBios, kEntry, "scph1001", 0);
    EXPECT_EQ(savestate_request_load(1), 0);
    EXPECT_STREQ(savestate_last_status_detail(), "load rejected: HLE scheduler is disabled");
    // With the stack pointer in scratchpad space, the save request is still accepted (returns 1).
    // The poll then defers it, so no slot file appears.
    cpu.gpr[29] = 0x1F800200u; // scratchpad stack, at an interrupt check
    ASSERT_EQ(savestate_request_save(1), 1);
    savestate_poll(&cpu, cpu.pc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                       "states."),
              std::string::npos);
    EXPECT_NE(err.find("savestate: deferring slot 1 — no safe resume PC [unsafe_guest_context]"), std::string::npos)
        << err;
    EXPECT_EQ(savestate_slot_exists(1), 0);
}

} // namespace
