// The guest memory map and the I/O window, against recording fakes of the devices.
#include "core/bus.h"
#include "core/dirty_ram.h"
#include "core/lockstep.h"
#include "loader/data_shard.h"
#include "loader/overlay_loader.h"
#include "media/dma.h"
#include "tests/core/machine_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

using fakes::Call;
using machine_test::Machine;

namespace {

constexpr uint32_t D = 0x8765ABCDu; // what every faked device read answers

enum class Bus { counted_open, uncounted_zero, device };

// Picks the accessor by width: 4 is a word, 2 a halfword, anything else a byte.
uint32_t bus_read(uint32_t address, int width) {
    return width == 4 ? psx_read_word(address) : width == 2 ? psx_read_half(address) : psx_read_byte(address);
}

void bus_write(uint32_t address, int width, uint32_t value) {
    if (width == 4)
        psx_write_word(address, value);
    else if (width == 2)
        psx_write_half(address, value);
    else
        psx_write_byte(address, value);
}

// Every faked device read answers D, so the lane a read returns shows which bytes of the device
// word it used.
class BusIo : public Machine {
  protected:
    void SetUp() override {
        Machine::SetUp();
        for (const char* fn :
             {"gpu_read_gpuread", "gpu_read_gpustat", "dma_read", "cdrom_read", "mdec_read", "spu_read", "sio_read"})
            fakes::set_read(fn, D);
    }
};

// One read case: the physical address, width, expected device calls, expected result and whether
// it counts as an open-bus read.
struct ReadRow {
    uint32_t address;
    int width;
    std::vector<Call> calls; // device calls expected, in order
    uint32_t result;
    bool open_bus; // counted as an open-bus read
};

// Lane rules seen in the rows: the serial port and SPU receive the exact address and the value is
// cut to the width unshifted, so the byte at 0x1F801047 reads word 0x1F801044 and keeps its low
// byte. DMA and MDEC read the aligned word and shift the lane down, so the byte at 0x1F801083
// gives D >> 24. GPU registers answer only word reads; CD-ROM refuses halfwords; expansion region
// 2 answers words and bytes with 0 without counting them as open bus.
TEST_F(BusIo, EveryDeviceReadRowReachesItsFunctionWithItsLane) {
    const ReadRow rows[] = {
        // serial port
        {0x1F801040, 4, {{"sio_read", 0x1F801040}}, D, false},
        {0x1F80104A, 2, {{"sio_read", 0x1F80104A}}, D & 0xFFFF, false},
        {0x1F801044, 1, {{"sio_read", 0x1F801044}}, D & 0xFF, false},
        {0x1F801047, 1, {{"sio_read", 0x1F801044}}, D & 0xFF, false}, // not shifted
        {0x1F801054, 1, {}, 0, true},
        {0x1F80105C, 4, {{"sio_read", 0x1F80105C}}, D, false},
        // DMA
        {0x1F8010F4, 4, {{"dma_read", 0x1F8010F4}}, D, false},
        {0x1F801082, 2, {{"dma_read", 0x1F801080}}, D >> 16, false},
        {0x1F801083, 1, {{"dma_read", 0x1F801080}}, D >> 24, false},
        // CD-ROM
        {0x1F801800, 4, {{"cdrom_read", 0x1F801800}}, D, false},
        {0x1F801800, 2, {}, 0, true},
        {0x1F801803, 1, {{"cdrom_read", 0x1F801803}}, D & 0xFF, false},
        // GPU
        {0x1F801810, 4, {{"gpu_read_gpuread"}}, D, false},
        {0x1F801810, 2, {}, 0, true},
        {0x1F801810, 1, {}, 0, true},
        {0x1F801814, 4, {{"gpu_read_gpustat"}}, D, false},
        {0x1F801814, 2, {}, 0, true},
        {0x1F801816, 1, {}, 0, true},
        // MDEC
        {0x1F801820, 4, {{"mdec_read", 0x1F801820}}, D, false},
        {0x1F801824, 4, {{"mdec_read", 0x1F801824}}, D, false},
        {0x1F801822, 4, {}, 0, true},
        {0x1F801826, 2, {{"mdec_read", 0x1F801824}}, D >> 16, false},
        {0x1F801821, 1, {{"mdec_read", 0x1F801820}}, (D >> 8) & 0xFF, false},
        // SPU
        {0x1F801C00, 4, {{"spu_read", 0x1F801C00}}, D, false},
        {0x1F801DAA, 2, {{"spu_read", 0x1F801DAA}}, D & 0xFFFF, false},
        {0x1F801C00, 1, {}, 0, true},
        // expansion region 2
        {0x1F802000, 4, {}, 0, false},
        {0x1F802000, 2, {}, 0, true},
        {0x1F802041, 1, {}, 0, false},
        // unassigned holes
        {0x1F801064, 4, {}, 0, true},
        {0x1F801078, 2, {}, 0, true},
        {0x1F801130, 4, {}, 0, true},
        {0x1F801900, 1, {}, 0, true},
        {0x1F803000, 4, {}, 0, true},
    };
    for (const ReadRow& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "read" << 8 * r.width << " 0x" << r.address);
        // The reset clears the faked answers, so they are set again for each row.
        fakes::reset();
        for (const char* fn :
             {"gpu_read_gpuread", "gpu_read_gpustat", "dma_read", "cdrom_read", "mdec_read", "spu_read", "sio_read"})
            fakes::set_read(fn, D);
        const uint64_t open_before = g_io_openbus_reads, access_before = g_mmio_access_count;
        // Reach each register through a cached segment, as the guest does.
        EXPECT_EQ(bus_read(0x80000000u | r.address, r.width), r.result);
        EXPECT_EQ(fakes::device_calls(), r.calls) << fakes::describe(fakes::device_calls());
        EXPECT_EQ(g_io_openbus_reads - open_before, r.open_bus ? 1u : 0u);
        // Each access counts exactly once in the MMIO counter, open bus or not.
        EXPECT_EQ(g_mmio_access_count - access_before, 1u);
        ASSERT_FALSE(fakes::calls.empty());
        EXPECT_EQ(fakes::calls.front().fn, "psx_devices_mmio_sync") << "devices are brought to now first";
        auto traced = fakes::calls_to("debug_server_trace_mmio_read");
        ASSERT_EQ(traced.size(), 1u);
        // The trace gets the physical address, not the cached one that was read, along with the
        // result and the width.
        EXPECT_EQ(traced[0], (Call{"debug_server_trace_mmio_read", r.address, r.result, uint32_t(r.width)}));
    }
}

// One store case, laid out like ReadRow but with the value stored in place of the result.
struct WriteRow {
    uint32_t address;
    int width;
    uint32_t value;
    std::vector<Call> calls;
    bool open_bus;
};

// Stores go through the uncached segment. A DMA halfword or byte becomes a masked write to the
// aligned word, with the value shifted into its lane (0xBEEF at +2 becomes 0xBEEF0000 under mask
// 0xFFFF0000). An MDEC partial store reads the word and writes back a merge. Serial port stores
// keep the value unshifted, so a byte at 0x1F80104B reaches 0x1F801048 as 0x5A. A GP0 word first
// names its source, here the port.
TEST_F(BusIo, EveryDeviceStoreRowReachesItsFunctionWithItsLane) {
    const WriteRow rows[] = {
        // serial port
        {0x1F801040, 4, 0x11223344, {{"sio_write", 0x1F801040, 0x11223344}}, false},
        {0x1F80104A, 2, 0xBEEF, {{"sio_write", 0x1F80104A, 0xBEEF}}, false},
        {0x1F80104B, 1, 0x5A, {{"sio_write", 0x1F801048, 0x5A}}, false},
        {0x1F801052, 1, 0x5A, {{"sio_write", 0x1F801050, 0x5A}}, false},
        // DMA
        {0x1F8010F0, 4, 0x11223344, {{"dma_write", 0x1F8010F0, 0x11223344}}, false},
        {0x1F801086, 2, 0xBEEF, {{"dma_write_masked", 0x1F801084, 0xBEEF0000, 0xFFFF0000}}, false},
        {0x1F801085, 1, 0x5A, {{"dma_write_masked", 0x1F801084, 0x5A00, 0xFF00}}, false},
        // CD-ROM
        {0x1F801800, 4, 0x11223344, {{"cdrom_write", 0x1F801800, 0x11223344}}, false},
        {0x1F801802, 2, 0xBEEF, {}, true},
        {0x1F801802, 1, 0x5A, {{"cdrom_write", 0x1F801802, 0x5A}}, false},
        // GPU
        {0x1F801810, 4, 0xE1000123, {{"gpu_set_gp0_source", 0x1F801810}, {"gpu_write_gp0", 0xE1000123}}, false},
        {0x1F801810, 2, 0xBEEF, {}, true},
        {0x1F801814, 4, 0x08000001, {{"gpu_write_gp1", 0x08000001}}, false},
        {0x1F801814, 1, 0x5A, {}, true},
        // MDEC
        {0x1F801820, 4, 0x11223344, {{"mdec_write", 0x1F801820, 0x11223344}}, false},
        {0x1F801824, 4, 0x80000000, {{"mdec_write", 0x1F801824, 0x80000000}}, false},
        {0x1F801822, 4, 0x11223344, {}, true},
        {0x1F801826,
         2,
         0xBEEF,
         {{"mdec_read", 0x1F801824}, {"mdec_write", 0x1F801824, 0xBEEF0000 | (D & 0xFFFF)}},
         false},
        {0x1F801821,
         1,
         0x5A,
         {{"mdec_read", 0x1F801820}, {"mdec_write", 0x1F801820, (D & 0xFFFF00FF) | 0x5A00}},
         false},
        // SPU
        {0x1F801D80, 4, 0x11223344, {{"spu_write", 0x1F801D80, 0x11223344}}, false},
        {0x1F801D82, 2, 0xBEEF, {{"spu_write", 0x1F801D82, 0xBEEF}}, false},
        {0x1F801D82, 1, 0x5A, {}, true},
        // expansion region 2
        {0x1F802041, 1, 0x41, {}, false},
        {0x1F802000, 4, 0x41, {}, false},
        {0x1F802000, 2, 0x41, {}, true},
        // unassigned holes
        {0x1F801064, 4, 1, {}, true},
        {0x1F801130, 2, 1, {}, true},
        {0x1F803000, 1, 1, {}, true},
    };
    for (const WriteRow& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "store" << 8 * r.width << " 0x" << r.address);
        fakes::reset();
        // Only the MDEC merge reads a device, so only mdec_read needs an answer.
        fakes::set_read("mdec_read", D);
        const uint64_t open_before = g_io_openbus_writes, access_before = g_mmio_access_count;
        bus_write(0xA0000000u | r.address, r.width, r.value);
        EXPECT_EQ(fakes::device_calls(), r.calls) << fakes::describe(fakes::device_calls());
        EXPECT_EQ(g_io_openbus_writes - open_before, r.open_bus ? 1u : 0u);
        EXPECT_EQ(g_mmio_access_count - access_before, 1u);
        ASSERT_FALSE(fakes::calls.empty());
        EXPECT_EQ(fakes::calls.front().fn, "psx_devices_mmio_sync") << "devices are brought to now first";
        auto traced = fakes::calls_to("debug_server_trace_mmio_write");
        ASSERT_EQ(traced.size(), 1u);
        EXPECT_EQ(traced[0], (Call{"debug_server_trace_mmio_write", r.address, r.value, uint32_t(r.width)}));
    }
}

// The upper bits are dropped before the device sees them: a halfword keeps 0xBEEF and a byte 0xEF.
TEST_F(BusIo, StoredValuesAreTruncatedToTheAccessWidth) {
    psx_write_half(0x1F801C02, 0x1234BEEF);
    psx_write_byte(0x1F801802, 0x1234BEEF);
    EXPECT_EQ(fakes::device_calls(),
              (std::vector<Call>{{"spu_write", 0x1F801C02, 0xBEEF}, {"cdrom_write", 0x1F801802, 0xEF}}));
}

// These registers live on the bus, not in a device, and partial stores merge into the word:
// 0x11223344 with halfword 0xBEEF at +2 and byte 0x5A at +0 becomes 0xBEEF335A. Likewise 0xB88
// with byte 0x07 at +1 becomes 0x788, and halfword 1 at +2 gives 0x10788.
TEST_F(BusIo, MemoryControlAndRamSizeRegistersStoreAndMergeLanes) {
    psx_write_word(0x1F801008, 0x11223344);
    EXPECT_EQ(psx_read_word(0x1F801008), 0x11223344u);
    psx_write_half(0x1F80100A, 0xBEEF);
    psx_write_byte(0x1F801008, 0x5A);
    EXPECT_EQ(psx_read_word(0x1F801008), 0xBEEF335Au);
    EXPECT_EQ(psx_read_half(0x1F80100A), 0xBEEFu);
    EXPECT_EQ(psx_read_byte(0x1F801009), 0x33u);
    EXPECT_EQ(psx_read_word(0x1F80100C), 0u) << "the next memory-control word is untouched";

    psx_write_word(0x1F801060, 0x00000B88);
    psx_write_byte(0x1F801061, 0x07);
    EXPECT_EQ(psx_read_word(0x1F801060), 0x00000788u);
    psx_write_half(0x1F801062, 0x1);
    EXPECT_EQ(psx_read_half(0x1F801062), 1u);
    EXPECT_EQ(psx_read_word(0x1F801060), 0x00010788u);
    EXPECT_TRUE(fakes::device_calls().empty());
}

// Each read of I_STAT, at any width, first calls sio_tick(0); a byte at 0x1F801071 returns bits 8
// to 15, so 0x485 gives 4. I_MASK reads call nothing, and its upper halfword reads 0.
TEST_F(BusIo, InterruptStatusReadsTickTheSerialPortFirst) {
    i_stat = 0x00000485;
    EXPECT_EQ(psx_read_word(0x1F801070), 0x485u);
    EXPECT_EQ(psx_read_half(0x1F801070), 0x485u);
    EXPECT_EQ(psx_read_byte(0x1F801071), 0x04u);
    EXPECT_EQ(fakes::device_calls(), (std::vector<Call>{{"sio_tick", 0}, {"sio_tick", 0}, {"sio_tick", 0}}));
    fakes::reset();
    i_mask = 0x00000301;
    EXPECT_EQ(psx_read_word(0x1F801074), 0x301u);
    EXPECT_EQ(psx_read_byte(0x1F801075), 0x03u);
    EXPECT_EQ(psx_read_half(0x1F801076), 0u);
    EXPECT_TRUE(fakes::device_calls().empty()) << "reading I_MASK ticks nothing";
}

// A store ANDs its lane into I_STAT and treats the other lanes as ones: byte 0xFE at 0x1F801071
// clears only bit 8 (0x7FF becomes 0x6FF), and byte 0 at 0x1F801070 clears bits 0 to 7 (0x700).
// The vblank counter only moves when bit 0 goes from 1 to 0.
TEST_F(BusIo, InterruptStatusWritesAcknowledgeOnlyTheirZeroBits) {
    struct Case {
        uint32_t address;
        int width;
        uint32_t value;
        uint32_t before, after;
    } cases[] = {
        {0x1F801070, 4, 0xFFFFFFFE, 0x005, 0x004}, // the vblank acknowledge
        {0x1F801070, 4, 0x00000000, 0x7FF, 0x000}, {0x1F801070, 2, 0xFFFB, 0x7FF, 0x7FB},
        {0x1F801072, 2, 0x0000, 0x7FF, 0x7FF}, // upper half: no request bits there
        {0x1F801071, 1, 0xFE, 0x7FF, 0x6FF},       {0x1F801070, 1, 0x00, 0x7FF, 0x700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "store" << 8 * c.width << " 0x" << c.address << " = 0x"
                                        << c.value);
        i_stat = c.before;
        const uint64_t acks = g_vblank_ack_count;
        bus_write(c.address, c.width, c.value);
        EXPECT_EQ(i_stat, c.after);
        EXPECT_EQ(g_vblank_ack_count - acks, ((c.before & 1) && !(c.after & 1)) ? 1u : 0u);
    }
}

// I_MASK keeps 11 bits and partial stores replace their lane: 0xFFFFFFFF becomes 0x7FF, byte 0 at
// +1 gives 0x0FF, and halfword 1 gives 0x001. Every store adds one trace entry at the ring index,
// which wraps modulo PSX_IMASK_TRACE_SIZE; bit 7 is set by the first store and cleared by the
// third.
TEST_F(BusIo, InterruptMaskWritesKeepElevenBitsAndTraceEachWrite) {
    psx_cpu_reset(&cpu);
    g_debug_current_func_addr = 0x80045000;
    g_debug_last_store_pc = 0x80045010;
    int32_t idx0, count0;
    memory_get_imask_trace(&idx0, &count0);
    const int32_t sets0 = memory_get_imask_bit7_set_count(), clears0 = memory_get_imask_bit7_clear_count();

    psx_write_word(0x1F801074, 0xFFFFFFFF);
    EXPECT_EQ(i_mask, 0x7FFu);
    psx_write_byte(0x1F801075, 0x00);
    EXPECT_EQ(i_mask, 0x0FFu);
    psx_write_half(0x1F801074, 0x0001);
    EXPECT_EQ(i_mask, 0x001u);

    int32_t idx, count;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&idx, &count);
    ASSERT_EQ(count - count0, 3);
    EXPECT_EQ(idx, (idx0 + 3) % PSX_IMASK_TRACE_SIZE);
    const ImaskTraceEntry& first = ring[idx0];
    EXPECT_EQ(first.old_mask, 0u);
    EXPECT_EQ(first.new_mask, 0x7FFu);
    EXPECT_EQ(first.func_addr, 0x80045000u);
    EXPECT_EQ(first.store_pc, 0x80045010u);
    EXPECT_EQ(first.width_bits, 32);
    EXPECT_EQ(first.bit7_set, 1);
    EXPECT_EQ(ring[(idx0 + 1) % PSX_IMASK_TRACE_SIZE].width_bits, 8);
    EXPECT_EQ(ring[(idx0 + 2) % PSX_IMASK_TRACE_SIZE].bit7_cleared, 1);
    EXPECT_EQ(ring[(idx0 + 2) % PSX_IMASK_TRACE_SIZE].width_bits, 16);
    EXPECT_EQ(memory_get_imask_bit7_set_count() - sets0, 1);
    EXPECT_EQ(memory_get_imask_bit7_clear_count() - clears0, 1);

    // Every I_MASK store hands the old and new masks to the card code; the third passes 0x0FF and
    // 0x001.
    auto handoffs = fakes::calls_to("sio_card_handoff_on_imask");
    ASSERT_EQ(handoffs.size(), 3u);
    EXPECT_EQ(handoffs[2], (Call{"sio_card_handoff_on_imask", 0x0FF, 0x001}));
}

// While the card workaround holds bit 7, clearing it is refused and I_STAT bit 7 is raised
// instead; the handoff sees 0x081 as the new mask. Once released, the same store lands.
TEST_F(BusIo, CardWorkaroundHoldsMaskBit7AndRaisesItsRequest) {
    i_mask = 0x081;
    i_stat = 0;
    fakes::set_hold_imask_bit7(1);
    psx_write_word(0x1F801074, 0x001);
    EXPECT_EQ(i_mask, 0x081u) << "bit 7 is held";
    EXPECT_EQ(i_stat, 0x080u) << "and the card request is raised";
    auto handoffs = fakes::calls_to("sio_card_handoff_on_imask");
    ASSERT_EQ(handoffs.size(), 1u);
    EXPECT_EQ(handoffs[0], (Call{"sio_card_handoff_on_imask", 0x081, 0x081}));

    fakes::set_hold_imask_bit7(0);
    psx_write_word(0x1F801074, 0x001);
    EXPECT_EQ(i_mask, 0x001u);
}

// Cause bit 10 tracks whether I_STAT and I_MASK share a set bit: a pending request with mask 0
// leaves it clear, the mask store sets it, the acknowledge clears it, and psx_irq_raise(3, 0) sets
// it again and is traced as a device note.
TEST_F(BusIo, CauseBit10FollowsStatusAndMask) {
    psx_cpu_reset(&cpu);
    const uint32_t ip2 = 1u << 10;
    i_stat = 0x008;
    psx_irq_refresh_cause_ip2();
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & ip2, 0u);
    psx_write_word(0x1F801074, 0x008);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & ip2, ip2);
    psx_write_word(0x1F801070, ~0x008u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & ip2, 0u);
    psx_irq_raise(3, 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & ip2, ip2);
    EXPECT_EQ(fakes::calls_to("device_trace_note"), (std::vector<Call>{{"device_trace_note", 3, 0}}));
}

// Counter 1 starts at 0x1F801110; its target at +8 keeps 16 bits (0x12345 becomes 0x2345), and a
// byte store at +9 replaces the high byte, so 0x2345 becomes 0x0145.
TEST_F(BusIo, RootCounterRowsReachTheCounters) {
    psx_write_word(0x1F801118, 0x12345); // counter 1 target, 16 bits kept
    psx_write_half(0x1F801110, 0x0777);  // counter 1 value
    EXPECT_EQ(psx_read_word(0x1F801118), 0x2345u);
    EXPECT_EQ(psx_read_half(0x1F801110), 0x0777u);
    EXPECT_EQ(psx_read_word(0x1F80111C), 0u) << "offset +C is not a register";
    const uint64_t open0 = g_io_openbus_reads;
    EXPECT_EQ(psx_read_byte(0x1F801110), 0u);
    EXPECT_EQ(g_io_openbus_reads - open0, 1u) << "byte reads of the counters are open bus";
    psx_write_byte(0x1F801119, 0x01); // merged into the target: high byte replaced
    EXPECT_EQ(psx_read_word(0x1F801118), 0x0145u);
}

// ---------------------------------------------------------------------------
// Memory map

TEST_F(Machine, RamMirrorsAndSegmentsReachTheSameWord) {
    // Physical addresses 0x000004, 0x200004, 0x400004 and 0x600004, in every segment, all reach
    // the same RAM word; the halfword at +6 and the byte at +7 come from its upper end.
    psx_write_word(0x80000004, 0xCAFEF00D);
    for (uint32_t a : {0x00000004u, 0x80000004u, 0xA0200004u, 0x00600004u, 0x80400004u})
        EXPECT_EQ(psx_read_word(a), 0xCAFEF00Du) << std::hex << a;
    EXPECT_EQ(psx_read_half(0xA0000006), 0xCAFEu);
    EXPECT_EQ(psx_read_byte(0x00200007), 0xCAu);
    EXPECT_EQ(memory_get_ram_ptr()[4], 0x0D);
    EXPECT_EQ(g_psx_ram, memory_get_ram_ptr());
}

// Expansion region 1 reads all ones until the arena is allocated. Allocation bumps a cursor: 4
// bytes at 0x9F000000, then alignment 0 acts as 1 (0x9F000004), then alignment 16 rounds up to
// 0x9F000010, leaving the next free byte at 0x14, so PSX_MOD_ARENA_SIZE - 0x14 fills it exactly.
// Alignments that are not a power of two or exceed 4,096, and a length of zero, return 0.
TEST_F(Machine, ModArenaAnswersOnlyOnceAllocated) {
    EXPECT_EQ(psx_read_word(0xBF000000), 0xFFFFFFFFu) << "expansion region 1 floats high";
    EXPECT_EQ(psx_read_half(0xBF000000), 0xFFFFu);
    EXPECT_EQ(psx_read_byte(0x1F7FFFFF), 0xFFu);
    ASSERT_EQ(psx_mod_memory_alloc(4, 4), 0x9F000000u);
    EXPECT_EQ(psx_read_word(0xBF000000), 0u) << "the arena's first word, zeroed";
    psx_write_word(0x9F000000, 0x600DF00D);
    EXPECT_EQ(psx_read_word(0xBF000000), 0x600DF00Du);
    EXPECT_EQ(psx_read_word(0x9F000004), 0xFFFFFFFFu) << "beyond the allocated part";

    EXPECT_EQ(psx_mod_memory_alloc(8, 3), 0u) << "alignment not a power of two";
    EXPECT_EQ(psx_mod_memory_alloc(8, 8192), 0u) << "alignment above 4,096";
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u) << "zero length";
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0x9F000004u) << "alignment 0 counts as 1";
    EXPECT_EQ(psx_mod_memory_alloc(4, 16), 0x9F000010u);
    EXPECT_EQ(psx_mod_memory_alloc(PSX_MOD_ARENA_SIZE, 1), 0u) << "more than is left";
    EXPECT_EQ(psx_mod_memory_alloc(PSX_MOD_ARENA_SIZE - 0x14, 1), 0x9F000014u) << "exactly what is left";
    EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u) << "full";
}

// Before allocation, resolving masks to the 2 MiB RAM (0x80F00010 becomes 0x00100010). After
// allocation, addresses inside the allocated 0x20 bytes resolve into the arena and are rounded
// down to a word (0x13 becomes 0x10), while those outside fall back to RAM, again word-aligned
// (0x801FFFFF becomes 0x001FFFFC).
TEST_F(Machine, GpuDmaArenaAndNodeAddressResolution) {
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00010), 0x00100010u) << "nothing allocated: a RAM offset";
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x20, 4), 0x80F00000u);
    psx_write_word(0x80F00010, 0x00FFFFFF);
    EXPECT_EQ(psx_read_word(0x80F00010), 0x00FFFFFFu);
    EXPECT_EQ(psx_read_word(0x1FF00010), 0x00FFFFFFu) << "reached from every address with those low 24 bits";
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00013), 0x00F00010u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00020), 0x00100020u) << "past the allocated part";
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x801FFFFF), 0x001FFFFCu);
}

// With SR bit 16 set, stores to RAM and to scratchpad are dropped but still counted.
TEST_F(Machine, IsolatedCacheDropsStoresButCountsThem) {
    psx_cpu_reset(&cpu);
    psx_write_word(0x80000100, 0x11111111);
    cpu.cop0[PSX_COP0_SR] |= 1u << 16;
    const uint64_t stores = g_guest_store_count;
    psx_write_word(0x80000100, 0x22222222);
    psx_write_half(0x80000100, 0x3333);
    psx_write_byte(0x1F800000, 0x44);
    EXPECT_EQ(g_guest_store_count - stores, 3u);
    EXPECT_EQ(psx_read_word(0x80000100), 0x11111111u);
    EXPECT_EQ(psx_read_byte(0x1F800000), 0u);
    EXPECT_EQ(memory_get_sr() & (1u << 16), 1u << 16);
}

// Only a word access to 0xFFFE0130 reaches the cache-control register; a halfword store is ignored
// and counted, a halfword read answers 0, and other kseg2 addresses read 0. The two ignored reads
// are that halfword read and the read at 0xC0000000.
TEST_F(Machine, CacheControlWordAndKseg2) {
    psx_write_word(0xFFFE0130, 0x0001E988);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x0001E988u);
    const uint64_t writes = g_kseg2_ignored_writes, reads = g_kseg2_ignored_reads;
    psx_write_half(0xFFFE0130, 0x1234);
    EXPECT_EQ(g_kseg2_ignored_writes - writes, 1u);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x0001E988u);
    EXPECT_EQ(psx_read_half(0xFFFE0130), 0u);
    EXPECT_EQ(psx_read_word(0xC0000000), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads - reads, 2u);
}

// Even with nonzero fake answers, halfword reads of GPUSTAT and of CD-ROM give 0 as open bus
// without calling the device, while a byte read of the serial port still reaches it.
TEST_F(Machine, OpenBusEdgeCasesOfTheWindow) {
    fakes::set_read("sio_read", 0x1234ABCD);
    fakes::set_read("gpu_read_gpustat", 0x1C000000);
    fakes::set_read("cdrom_read", 0x18);
    const uint64_t open = g_io_openbus_reads;
    EXPECT_EQ(psx_read_half(0x1F801814), 0u);
    EXPECT_EQ(g_io_openbus_reads - open, 1u);
    EXPECT_EQ(psx_read_half(0x1F801800), 0u);
    EXPECT_EQ(g_io_openbus_reads - open, 2u);
    EXPECT_EQ(psx_read_byte(0x1F801044), 0xCDu);
    EXPECT_EQ(fakes::device_calls(), (std::vector<Call>{{"sio_read", 0x1F801044}}));
}

// Scratchpad is reachable through 0x9F800000 as well, and a byte store replaces one lane (0xC3D4
// becomes 0x00B2 in the halfword at +2); the write check gets the old byte 0xA1 and the new 0. ROM
// stores are dropped, and 0x1F900000 reads 0 and ignores stores.
TEST_F(Machine, ScratchpadRomAndUnmappedSpace) {
    psx_write_word(0x1F800010, 0xA1B2C3D4);
    EXPECT_EQ(psx_read_word(0x9F800010), 0xA1B2C3D4u);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x10], 0xD4);
    psx_write_byte(0x1F800013, 0x00);
    EXPECT_EQ(psx_read_half(0x1F800012), 0x00B2u);
    auto traced = fakes::calls_to("debug_server_trace_write_check");
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[1], (Call{"debug_server_trace_write_check", 0x1F800013, 0xA1, 0x00, 1}));

    const uint32_t rom0 = psx_read_word(0xBFC00000);
    psx_write_word(0xBFC00000, ~rom0);
    EXPECT_EQ(psx_read_word(0xBFC00000), rom0) << "the ROM is read-only";
    EXPECT_EQ(psx_read_word(0x1F900000), 0u);
    psx_write_word(0x1F900000, 1);
    EXPECT_EQ(psx_read_word(0x1F900000), 0u);
}

// Bytes past the end of an array wrap to its start: a word at RAM 0x1FFFFE puts 0x11 and 0x22 at
// the end and 0x33 and 0x44 at offset 0. Scratchpad wraps at 0x400, and the ROM's last halfword
// joins its first.
TEST_F(Machine, AccessesAcrossTheEndOfAnArrayWrapInsideIt) {
    uint8_t* ram = memory_get_ram_ptr();
    psx_write_word(0x801FFFFE, 0x44332211);
    EXPECT_EQ(ram[0x1FFFFE], 0x11);
    EXPECT_EQ(ram[0x1FFFFF], 0x22);
    EXPECT_EQ(ram[0], 0x33);
    EXPECT_EQ(ram[1], 0x44);
    EXPECT_EQ(psx_read_word(0x801FFFFE), 0x44332211u);
    EXPECT_EQ(psx_read_half(0x801FFFFF), 0x3322u);

    psx_write_word(0x1F8003FE, 0x88776655);
    EXPECT_EQ(psx_read_word(0x1F8003FE), 0x88776655u);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0x77);

    const uint32_t tail = psx_read_half(0xBFC7FFFE), head = psx_read_half(0xBFC00000);
    EXPECT_EQ(psx_read_word(0xBFC7FFFE), tail | head << 16);
}

// ---------------------------------------------------------------------------
// RAM store bookkeeping

TEST_F(Machine, RamStoreRunsItsSideEffectsInOrderBeforeLanding) {
    // The store lands in page 3. Each page has 32 exec-PC words, one per 128 bytes, so words 5 and
    // 31 of page 3 get marks, and a mark in the next page serves as a control.
    const uint32_t offset = 0x3000; // a kernel-area page: dirty tracking applies
    const uint32_t page = offset >> 12;
    overlay_watch_bitmap[0] |= 1u << page;
    g_dirty_ram_exec_page_bitmap[0] |= 1u << page;
    for (uint32_t phys = offset + 5 * 128; phys < offset + 6 * 128; phys += 4)
        dirty_ram_set_pc_bit(g_dirty_ram_exec_pc_bitmap, phys);
    dirty_ram_set_pc_bit(g_dirty_ram_dispatch_pc_bitmap, offset + 31 * 128);
    dirty_ram_set_pc_bit(g_dirty_ram_exec_pc_bitmap, offset + 4096); // the next page is left alone
    g_debug_last_store_pc = 0x80041234;
    const uint32_t gen = g_dirty_ram_code_gen;
    // Makes the fakes record, for each call, whether this RAM word had already changed, so hooks
    // that run after the store can be caught.
    fakes::watch_ram_word(offset);

    psx_write_word(0x80000000 | offset, 0x0BADF00D);

    std::vector<std::string> order;
    for (const Call& c : fakes::calls) {
        order.push_back(c.fn);
        EXPECT_FALSE(c.ram_changed) << c.fn << " ran after the store landed";
    }
    EXPECT_EQ(order, (std::vector<std::string>{"debug_server_trace_write_check", "parity_trace_note_write",
                                               "card_data_writes_check", "psx_kernel_bless_note_store",
                                               "overlay_loader_note_code_write", "overlay_loader_active_write_check"}));
    EXPECT_EQ(fakes::calls[0], (Call{"debug_server_trace_write_check", offset, 0, 0x0BADF00D, 4}));
    EXPECT_EQ(fakes::calls[1], (Call{"parity_trace_note_write", offset, 4, 0x80041234}));
    EXPECT_EQ(fakes::calls[2], (Call{"card_data_writes_check", offset, 0x0BADF00D, 4}));
    EXPECT_EQ(fakes::calls[5], (Call{"overlay_loader_active_write_check", offset, 4}));
    EXPECT_EQ(psx_read_word(0x80000000 | offset), 0x0BADF00Du);

    // The store marks page 3 dirty, advances the code generation once and bumps the page's overlay
    // generation. It clears every exec and dispatch PC mark in the page, the page's exec bit and
    // its word mask, and leaves page 4's mark and mask alone.
    EXPECT_TRUE(dirty_ram_bitmap[0] & (1u << page));
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(overlay_page_gen[page], 1u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 32 + 5], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[page * 32 + 31], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0] & (1u << page), 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(page + 1) * 32], 1u);
    EXPECT_EQ(g_dirty_ram_pc_word_mask[page], 0u);
    EXPECT_EQ(g_dirty_ram_pc_word_mask[page + 1], 1u);

    // Another store to the same already-dirty page leaves the generation unchanged.
    psx_write_byte(0x80000000 | (offset + 1), 0x77);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1) << "a page already dirty does not advance the generation";
}

// Pages from 0x10000 up are outside the kernel area: no dirty bit, no generation bump and no
// kernel store note.
TEST_F(Machine, StoresAboveTheKernelAreaLeaveTheDirtyRecordAlone) {
    const uint32_t gen = g_dirty_ram_code_gen;
    psx_write_word(0x80010000, 1);
    psx_write_half(0x80100000, 1);
    for (uint32_t w : dirty_ram_bitmap)
        EXPECT_EQ(w, 0u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen);
    EXPECT_TRUE(fakes::calls_to("psx_kernel_bless_note_store").empty());
    EXPECT_TRUE(fakes::calls_to("overlay_loader_note_code_write").empty()) << "no page is watched";
}

// While DMA runs, a nonzero initiator PC is reported as the writer; once it is 0, the last store
// PC is used. The parity note gets the physical address 0x50000.
TEST_F(Machine, DmaInitiatorIsTheWriterWhileATransferRuns) {
    g_debug_last_store_pc = 0x80011110;
    g_dma_exec_depth = 1;
    g_dma_initiator_pc = 0x80022220;
    psx_write_half(0x80050000, 1);
    g_dma_initiator_pc = 0;
    psx_write_half(0x80050000, 2);
    g_dma_exec_depth = 0;
    auto notes = fakes::calls_to("parity_trace_note_write");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], (Call{"parity_trace_note_write", 0x50000, 2, 0x80022220}));
    EXPECT_EQ(notes[1], (Call{"parity_trace_note_write", 0x50000, 2, 0x80011110}));
}

// Stores between text_ref_lo and text_ref_hi are compared with the reference image, and a
// difference sets one bit per 4 KiB page counted from physical page 0: page 0x20 is bit 0 of word
// 1 and page 0x21 bit 1. A word at 0x21FFE ends past text_ref_hi and is not compared.
TEST_F(Machine, TextGuardMarksPagesWrittenWithDifferentBytes) {
    std::vector<uint8_t> reference(0x2000, 0xAB);
    text_ref_image = reference.data();
    text_ref_lo = 0x20000;
    text_ref_hi = 0x22000;
    psx_write_word(0x80020010, 0xABABABAB);
    EXPECT_EQ(text_modified_bitmap[1], 0u) << "same bytes as the reference";
    psx_write_byte(0x80021003, 0xAC);
    EXPECT_EQ(text_modified_bitmap[1], 1u << 1) << "page 0x21";
    psx_write_word(0x80021FFE, 0x12345678);
    EXPECT_EQ(text_modified_bitmap[1], 1u << 1) << "a store reaching past the image is not compared";
    psx_write_word(0x80020FFC, 0x12345678);
    EXPECT_EQ(text_modified_bitmap[1], 3u) << "page 0x20";
    // Cleared before the vector is freed, so later stores do not compare against it.
    text_ref_image = nullptr;
}

// Rerunning SetUp calls memory_init again, which clears every tracking bitmap, the overlay
// generations and RAM, and advances the code generation by exactly one.
TEST_F(Machine, MemoryInitClearsTheCodeTrackingState) {
    dirty_ram_bitmap[3] = 1;
    text_modified_bitmap[1] = 1;
    overlay_watch_bitmap[2] = 1;
    overlay_page_gen[7] = 9;
    g_dirty_ram_exec_pc_bitmap[100] = 1;
    g_dirty_ram_dispatch_pc_bitmap[200] = 1;
    g_dirty_ram_exec_page_bitmap[4] = 1;
    g_dirty_ram_pc_word_mask[9] = 1;
    psx_write_word(0x80000010, 5);
    const uint32_t gen = g_dirty_ram_code_gen;
    SetUp();
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_bitmap[3] | dirty_ram_bitmap[0], 0u);
    EXPECT_EQ(text_modified_bitmap[1], 0u);
    EXPECT_EQ(overlay_watch_bitmap[2], 0u);
    EXPECT_EQ(overlay_page_gen[7], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[100] | g_dirty_ram_dispatch_pc_bitmap[200], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[4], 0u);
    EXPECT_EQ(g_dirty_ram_pc_word_mask[9], 0u);
    EXPECT_EQ(psx_read_word(0x80000010), 0u);
}

// Only the first 16 bytes are cleared; the word at 16 keeps its value.
TEST_F(Machine, MemoryClearLowBootScratchZeroesSixteenBytes) {
    for (uint32_t a = 0; a < 20; a += 4)
        psx_write_word(0x80000000 + a, 0xFFFFFFFF);
    memory_clear_low_boot_scratch();
    for (uint32_t a = 0; a < 16; a += 4)
        EXPECT_EQ(psx_read_word(a), 0u);
    EXPECT_EQ(psx_read_word(16), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Access wrappers

class Wrappers : public Machine {
  protected:
    // These are globals that outlive the test, so each is reset before the next test runs.
    void TearDown() override {
        g_ls_mode = 0;
        g_ls_suppress_record = 0;
        g_ds_recording = 0;
        g_dma_exec_depth = 0;
        g_overlay_flush_pending_cycles = nullptr;
        g_shadow_mmio_watch = 0;
        Machine::TearDown();
    }
    // Keeps only record/replay and data-shard hooks plus the write check, which marks where a
    // store lands.
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (const Call& c : fakes::calls)
            if (c.fn.rfind("ls_", 0) == 0 || c.fn.rfind("ds_", 0) == 0 || c.fn == "debug_server_trace_write_check")
                v.push_back(c.fn);
        return v;
    }
};

// In mode 2 the read hook supplies the value, cut to the width (0xFFFF1234 gives 0x1234), and a
// store goes only to the write hook: RAM keeps its value and the store is not counted.
TEST_F(Wrappers, ReplayAnswersFromTheRecordAndLeavesMemoryAlone) {
    psx_write_word(0x80000200, 0x11111111);
    g_ls_mode = 2;
    fakes::reset();
    fakes::set_read("ls_read_hook", 0xFFFF1234);
    const uint64_t stores = g_guest_store_count;
    EXPECT_EQ(psx_read_half(0x80000200), 0x1234u);
    psx_write_word(0x80000200, 0x22222222);
    EXPECT_EQ(fakes::calls,
              (std::vector<Call>{{"ls_read_hook", 0x80000200, 2, 0}, {"ls_write_hook", 0x80000200, 4, 0x22222222}}));
    EXPECT_EQ(g_guest_store_count, stores);
    g_ls_mode = 0;
    EXPECT_EQ(psx_read_word(0x80000200), 0x11111111u);
}

// In mode 1 the read hook runs after memory is read, with the value read, and the write hook runs
// before the store reaches the write check.
TEST_F(Wrappers, RecordingSeesReadsAfterAndStoresBefore) {
    psx_write_word(0x80000200, 0x11111111);
    g_ls_mode = 1;
    fakes::reset();
    EXPECT_EQ(psx_read_word(0x80000200), 0x11111111u);
    psx_write_byte(0x80000200, 0x22);
    EXPECT_EQ(names(), (std::vector<std::string>{"ls_read_hook", "ls_write_hook", "debug_server_trace_write_check"}));
    EXPECT_EQ(fakes::calls_to("ls_read_hook")[0], (Call{"ls_read_hook", 0x80000200, 4, 0x11111111}));

    fakes::reset();
    g_ls_suppress_record = 1;
    psx_read_word(0x80000200);
    g_ls_suppress_record = 0;
    g_dma_exec_depth = 1;
    psx_write_word(0x80000200, 3);
    EXPECT_TRUE(fakes::calls_to("ls_read_hook").empty() && fakes::calls_to("ls_write_hook").empty())
        << "suppressed and DMA-driven accesses are not recorded";
}

// Reads and stores of any width are noted with their width; under DMA a read is not noted and a
// store is reported through ds_note_dma_write.
TEST_F(Wrappers, DataShardRecordingNotesAccessesOfEveryWidth) {
    g_ds_recording = 1;
    psx_read_word(0x80000300);
    psx_read_byte(0x80000301);
    psx_write_half(0x80000300, 1);
    psx_write_byte(0x80000303, 1);
    g_dma_exec_depth = 1;
    psx_read_half(0x80000300);
    psx_write_word(0x80000300, 1);
    EXPECT_EQ(fakes::calls_to("ds_note_read"),
              (std::vector<Call>{{"ds_note_read", 0x80000300, 4}, {"ds_note_read", 0x80000301, 1}}));
    EXPECT_EQ(fakes::calls_to("ds_note_write"),
              (std::vector<Call>{{"ds_note_write", 0x80000300, 2}, {"ds_note_write", 0x80000303, 1}}));
    EXPECT_EQ(fakes::calls_to("ds_note_dma_write").size(), 1u) << "a DMA store poisons instead of being recorded";
}

// How many times the flush callback ran.
int s_flushes;
void count_flush() {
    s_flushes++;
}

// The callback runs once before each store, whether to RAM, to I/O or to kseg2; reads never
// trigger it, so three stores give 3.
TEST_F(Wrappers, PendingCyclesAreFlushedBeforeEveryStore) {
    s_flushes = 0;
    g_overlay_flush_pending_cycles = count_flush;
    psx_write_word(0x80000000, 1);
    psx_write_half(0x1F801C00, 1);
    psx_write_byte(0xFFFE0130, 1);
    psx_read_word(0x80000000);
    EXPECT_EQ(s_flushes, 3);
}

// The watch value is added once per I/O access, read or store, and RAM accesses add nothing: two
// I/O accesses with value 3 give 6.
TEST_F(Wrappers, ShadowRunWatchValueIsSummedPerIoAccess) {
    const uint64_t hits = g_shadow_mmio_hits;
    g_shadow_mmio_watch = 3;
    psx_read_word(0x1F801C00);
    psx_write_word(0x1F801C00, 0);
    psx_read_word(0x80000000);
    EXPECT_EQ(g_shadow_mmio_hits - hits, 6u);
}

} // namespace
