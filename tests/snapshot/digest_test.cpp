// State digests against zlib's CRC-32 over the bytes each digest covers.
#include "tests/snapshot/snapshot_fixture.h"

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "snapshot/digest.h"

#include <string.h>
#include <zlib.h>

namespace {

using namespace snapshot_test;
using Digest = SnapMachine;

// Reference checksum: zlib's CRC-32 seeded with 0 over the whole vector, so an empty vector gives
// 0. Every digest below is compared against this.
uint32_t zcrc(const std::vector<uint8_t>& bytes) {
    return uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}

// Appends n raw bytes from p in host byte order. The vector is resized first so memcpy writes into
// storage it owns; n of 0 leaves it unchanged.
void append(std::vector<uint8_t>* v, const void* p, size_t n) {
    const size_t at = v->size();
    v->resize(at + n);
    memcpy(v->data() + at, p, n);
}

// Appends the object bytes of a copy of value, so the width follows T: a uint64_t adds 8 bytes and
// a uint32_t adds 4.
template <typename T> void append_value(std::vector<uint8_t>* v, T value) {
    append(v, &value, sizeof value);
}

// Rebuilds each of the five core sub-digests by hand from the same state, checks them one by one,
// then checks the combined value and which CPU fields it covers.
TEST_F(Digest, CorePartsAreCrcOfTheirSequences) {
    cpu.cop0[3] = 0x1111;
    cpu.gte_data[5] = 0x55;
    i_stat = 0x3;
    i_mask = 0x41;
    interrupts_set_cycles_since_vblank(777);
    // A value above 32 bits, so the clock part only matches if all 8 bytes of the counter are
    // covered.
    psx_cycle_count = 0x123456789ull;
    CoreDigestParts parts;
    netplay_core_digest_parts(&cpu, &parts);

    // CPU bytes, in this order: 128 bytes of general registers, pc, hi, lo, then 12 bytes starting
    // at cop0[12], then 128 bytes each of GTE data and control registers.
    std::vector<uint8_t> cpu_bytes;
    append(&cpu_bytes, cpu.gpr, 128);
    append_value(&cpu_bytes, cpu.pc);
    append_value(&cpu_bytes, cpu.hi);
    append_value(&cpu_bytes, cpu.lo);
    append(&cpu_bytes, &cpu.cop0[12], 12);
    append(&cpu_bytes, cpu.gte_data, 128);
    append(&cpu_bytes, cpu.gte_ctrl, 128);
    // 128 + 4 + 4 + 4 + 12 + 128 + 128 = 408. The assertion also pins pc, hi and lo at 4 bytes
    // each.
    ASSERT_EQ(cpu_bytes.size(), 408u);
    EXPECT_EQ(parts.cpu, zcrc(cpu_bytes));

    // Clock part, in this order: the 64-bit cycle count, interrupt status, interrupt mask, cycles
    // since vblank as the getter returns it, then 4096 bytes of g_psx_icache_tv.
    std::vector<uint8_t> clk;
    append_value(&clk, psx_cycle_count);
    append_value(&clk, i_stat);
    append_value(&clk, i_mask);
    append_value(&clk, interrupts_get_cycles_since_vblank());
    append(&clk, g_psx_icache_tv, 4096);
    EXPECT_EQ(parts.clk, zcrc(clk));

    std::vector<uint8_t> tim(48);
    timers_snapshot_write(tim.data(), 48);
    EXPECT_EQ(parts.tim, zcrc(tim));
    // The RAM part covers all PSX_RAM_SIZE bytes of main RAM.
    EXPECT_EQ(parts.ram, zcrc(std::vector<uint8_t>(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE)));
    // Dirty part: every bitmap word in index order, each as wide as dirty_ram_get_bitmap_word
    // returns.
    std::vector<uint8_t> dirty;
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); i++)
        append_value(&dirty, dirty_ram_get_bitmap_word(i));
    EXPECT_EQ(parts.dirty, zcrc(dirty));
    // core is the CRC of the five 32-bit parts as 20 bytes, in the order cpu, clk, tim, ram,
    // dirty. Another order gives another value.
    std::vector<uint8_t> core;
    for (uint32_t v : {parts.cpu, parts.clk, parts.tim, parts.ram, parts.dirty})
        append_value(&core, v);
    EXPECT_EQ(parts.core, zcrc(core));
    // The single-value entry point must agree with the parts call.
    EXPECT_EQ(netplay_core_digest(&cpu), parts.core);

    // COP0 3 is not covered, COP0 12 is; pc is.
    CPUState other = cpu;
    other.cop0[3] = 0;
    EXPECT_EQ(netplay_core_digest(&other), parts.core);
    other.cop0[12] ^= 1;
    EXPECT_NE(netplay_core_digest(&other), parts.core);
    // Moving pc by one instruction changes the digest, and making the two pc values equal again
    // makes the digests equal.
    CPUState a = cpu, b = cpu;
    b.pc += 4;
    EXPECT_NE(netplay_core_digest(&a), netplay_core_digest(&b));
    a.pc = b.pc = 0;
    EXPECT_EQ(netplay_core_digest(&a), netplay_core_digest(&b));

    // Filling with 0xFF first proves that a null CPU writes 0 into every field rather than leaving
    // it untouched.
    CoreDigestParts zero;
    memset(&zero, 0xFF, sizeof zero);
    netplay_core_digest_parts(nullptr, &zero);
    EXPECT_EQ(zero.cpu | zero.clk | zero.tim | zero.ram | zero.dirty | zero.core, 0u);
    // A null output pointer must be accepted; the check is only that this returns.
    netplay_core_digest_parts(&cpu, nullptr);
}

TEST_F(Digest, MasterIgnoresWhatItDoesNotCover) {
    // The master digest is taken before VRAM, SPU RAM, scratchpad and pad state are changed; none
    // of them may move it, but one flipped bit of main RAM must.
    const uint32_t master = netplay_master_digest(&cpu);
    gpu_get_vram()[1234] ^= 0x7FFF;
    spu_get_ram_ptr()[99] ^= 0xFF;
    memory_get_scratchpad_ptr()[3] ^= 0xFF;
    sio_set_pad_state_slot(0, 0x1234);
    EXPECT_EQ(netplay_master_digest(&cpu), master);
    memory_get_ram_ptr()[0x500] ^= 1;
    EXPECT_NE(netplay_master_digest(&cpu), master);
    // A null CPU gives 0.
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

TEST_F(Digest, SectionDigestsAndSerialPortParts) {
    std::vector<uint8_t> sio(sio_snapshot_bytes());
    sio_snapshot_write(sio.data());
    uint32_t e[5];
    // e holds five cumulative end offsets, and e[4] equals the image length, so [0,e0), [e0,e1)
    // and so on up to e[4] cover the image with no gaps.
    sio_snapshot_section_ends(e);
    ASSERT_EQ(e[4], sio.size());
    SioDigestParts parts;
    netplay_sio_digest_parts(&parts);
    auto range = [&](uint32_t from, uint32_t to) {
        return zcrc(std::vector<uint8_t>(sio.begin() + from, sio.begin() + to));
    };
    EXPECT_EQ(parts.regs, range(0, e[0]));
    EXPECT_EQ(parts.pads, range(e[0], e[1]));
    EXPECT_EQ(parts.card, range(e[1], e[2]));
    EXPECT_EQ(parts.pacing, range(e[2], e[3]));
    EXPECT_EQ(parts.rest, range(e[3], e[4]));
    // The whole serial-port digest covers only the first four sections, up to e[3]; the rest
    // section is not in it.
    EXPECT_EQ(netplay_sio_digest(), range(0, e[3]));

    // The rumble fields close the section: moving the motors changes only
    // the rest, so the serial-port digest stays.
    const uint32_t whole = netplay_sio_digest();
    std::vector<uint8_t> rumbled = sio;
    // The last byte of the image lies in the rest section. The image is flipped there and loaded
    // back so the live state changes.
    rumbled[e[4] - 1] ^= 0x40;
    ASSERT_EQ(sio_snapshot_read(rumbled.data(), int(rumbled.size())), 1);
    SioDigestParts moved;
    netplay_sio_digest_parts(&moved);
    EXPECT_EQ(moved.regs, parts.regs);
    EXPECT_EQ(moved.pads, parts.pads);
    EXPECT_EQ(moved.card, parts.card);
    EXPECT_EQ(moved.pacing, parts.pacing);
    EXPECT_NE(moved.rest, parts.rest);
    EXPECT_EQ(netplay_sio_digest(), whole);
    // Loads the original image back so the digests checked below see the unmodified serial-port
    // state.
    ASSERT_EQ(sio_snapshot_read(sio.data(), int(sio.size())), 1);

    std::vector<uint8_t> dma(dma_snapshot_bytes());
    dma_snapshot_write(dma.data());
    EXPECT_EQ(netplay_dma_digest(), zcrc(dma));
    std::vector<uint8_t> cd(cdrom_snapshot_bytes());
    cdrom_snapshot_write(cd.data());
    EXPECT_EQ(netplay_cdrom_digest(), zcrc(cd));
    EXPECT_EQ(netplay_spad_digest(),
              zcrc(std::vector<uint8_t>(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024)));
    std::vector<uint8_t> av(gpu_snapshot_bytes());
    gpu_snapshot_write(av.data());
    // AV digest: the GPU register snapshot followed by 1048576 bytes (1 MiB) of VRAM, in one CRC.
    append(&av, gpu_get_vram(), 1048576);
    EXPECT_EQ(netplay_av_digest(), zcrc(av));

    std::vector<uint8_t> spu(static_cast<size_t>(spu_snapshot_bytes()));
    spu_snapshot_write(spu.data());
    EXPECT_EQ(netplay_spu_regs_digest(), zcrc(spu));
    // The SPU digest chains the register CRC, as 4 host-order bytes, before all of SPU RAM.
    std::vector<uint8_t> spu_all;
    append_value(&spu_all, zcrc(spu));
    append(&spu_all, spu_get_ram_ptr(), size_t(spu_get_ram_bytes()));
    EXPECT_EQ(netplay_spu_digest(), zcrc(spu_all)) << "SPU RAM is covered unless the switch is \"1\"";
    std::vector<uint8_t> mdec(mdec_snapshot_bytes());
    mdec_snapshot_write(mdec.data());
    // The aux digest is the CRC of two CRCs: the SPU block first, then the MDEC snapshot.
    std::vector<uint8_t> aux;
    append_value(&aux, zcrc(spu_all));
    append_value(&aux, zcrc(mdec));
    EXPECT_EQ(netplay_aux_digest(), zcrc(aux));
    // Baseline ext digest: five digests as 20 bytes in the order aux, cdrom, spad, dma, sio.
    std::vector<uint8_t> ext;
    for (uint32_t v : {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                       netplay_sio_digest()})
        append_value(&ext, v);
    EXPECT_EQ(netplay_baseline_ext_digest(), zcrc(ext));
}

} // namespace
