/*
 * Records everything the DMA controller does to its neighbours, replacing them with C-linkage
 * functions that write into the global `seen` record or read the scripted `drive` instead of a
 * device. Tests run the controller through its registers and then check the vectors and counters
 * in `seen`; `reset()` empties both between cases. DmaFixture::SetUp writes a BIOS file once,
 * loads fresh memory and resets the DMA before every test, and `cycles_until_done` steps a channel
 * one cycle at a time.
 */
#include "tests/media/dma_doubles.h"

#include "core/interrupts.h"
#include "gpu/gpu.h"
#include "gpu/widescreen/widescreen.h"
#include "loader/overlay_loader.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "tests/core/machine_fixture.h"

namespace dma_test {

// These are globals because the extern "C" doubles take no context argument.
Record seen;
FakeDrive drive;

void reset() {
    seen = Record{};
    drive = FakeDrive{};
}

void DmaFixture::SetUp() {
    // The static local writes the BIOS file once per process, and every later test reuses it.
    static const std::string bios = machine_test::write_bios_file("dma_test_bios.bin", PSX_BIOS_SIZE);
    memory_init(bios.c_str());
    dma_init();
    reset();
}

uint32_t DmaFixture::cycles_until_done(int channel, uint32_t limit) {
    uint32_t cycles = 0;
    // The limit is checked before each step, so at most `limit` cycles pass before ~0u is
    // returned.
    while (dma_read(chcr(channel)) & (1u << 24)) {
        if (cycles == limit)
            return ~0u;
        dma_advance(1);
        cycles++;
    }
    return cycles;
}

} // namespace dma_test

using dma_test::drive;
using dma_test::seen;

extern "C" {

void psx_irq_raise(int line, int) {
    i_stat |= 1u << line;
    if (line == 3)
        seen.dma_irqs++;
}

void gpu_write_gp0(uint32_t word) {
    seen.gp0.push_back(word);
}
void gpu_set_gp0_source(uint32_t) {}
uint32_t gpu_read_gpuread(void) {
    // Returns 0x5A5A0000 plus the number of GP0 words sent so far, so the value shows how many
    // words GP0 had received.
    return 0x5A5A0000u | uint32_t(seen.gp0.size());
}

void spu_dma_write(uint32_t word) {
    seen.spu_written.push_back(word);
}
uint32_t spu_dma_read(void) {
    return 0x12345678u;
}

void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    seen.before_dma.push_back({address, length});
}
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes) {
    seen.on_dma.push_back({address, length});
    uint32_t first = 0;
    // Only the first 4 bytes of each captured block are kept.
    memcpy(&first, bytes, 4);
    seen.on_dma_first.push_back(first);
}

int cdrom_dma_ready(void) {
    // Not ready once every scripted word has been read, even when `ready` is set.
    return drive.ready && drive.position < drive.words.size();
}
uint32_t cdrom_dma_read(void) {
    // Past the last word it returns 0 without advancing `position`.
    return drive.position < drive.words.size() ? drive.words[drive.position++] : 0;
}
uint32_t cdrom_dma_sector_word_count(void) {
    return 512;
}
int32_t cdrom_get_setloc_lba(void) {
    return drive.setloc_lba;
}

int mdec_dma_write_ready(void) {
    return seen.mdec_in_room > 0;
}
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    // Takes the smaller of `count` and the room left, and shrinks the room by that much. Returning
    // the number taken lets the controller stop short when the decoder is full.
    const uint32_t taken = count < seen.mdec_in_room ? count : seen.mdec_in_room;
    seen.mdec_in.insert(seen.mdec_in.end(), words, words + taken);
    seen.mdec_in_room -= taken;
    return taken;
}
int mdec_dma_read_ready(void) {
    // Always 0, so MDEC-to-RAM transfers never move a word here.
    return 0;
}
void mdec_debug_dma_out_start(uint32_t) {
    seen.mdec_out_starts++;
}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {
    seen.ll_nodes++;
}
void gpu_ws_begin_linked_list(void) {
    seen.ll_begins++;
}
void gpu_ws_end_linked_list(void) {
    seen.ll_ends++;
}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(int32_t rank) {
    seen.restored_rank.push_back(rank);
}

} // extern "C"
