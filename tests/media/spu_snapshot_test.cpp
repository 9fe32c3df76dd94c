// The SPU snapshot section (round trip, refusals, part digests) and the
// debug access: the event ring, the records and sound-RAM peeks.
#include "tests/media/spu_fixture.h"

#include <zlib.h>

namespace {

using namespace spu_test;

// Frames per chunk: each chunk pushes this many CD frames and renders as many.
constexpr int kChunk = 500;

// Voices at several pitches with sweeps, noise, reverb and CD audio: every
// part of the section moves.
void busy_setup() {
    reg(0x1AA, kEnable | 0x80 | 0x40 | 0x05 | (1u << 8) | (6u << 10));
    reg(0x180, 0x8000 | 0x45);
    reg(0x182, 0x3800);
    reg(0x1B0, 0x5000);
    reg(0x1B2, 0x5000);
    reg(0x184, 0x4000);
    reg(0x186, 0x3800);
    // 0xF000 x 8 puts the reverb work area at 0x78000, which the global-state check reads back.
    reg(0x1A2, 0xF000);
    for (uint32_t offset = 0x1C0; offset < 0x200; offset += 2)
        reg(offset, uint16_t((offset * 0x9E37u) >> 4));
    // 0x1A4 takes an address in 8-byte units, read back as irq_address 0x7F000.
    reg(0x1A4, 0x7F000 >> 3);
    for (int v = 0; v < 8; v++) {
        // Voices 0-7 each get 32 bytes of their own: two 16-byte blocks with different fill
        // values, and a pitch rising from 0x0800 in steps of 0x1F3.
        const uint32_t address = kBlock + uint32_t(v) * 32;
        put_block(address, uint8_t(0x12 + v), 0x04, filled(uint8_t(0x35 + 17 * v)));
        put_block(address + 16, uint8_t(0x23 + v), 0x03, filled(uint8_t(0xC4 - 9 * v)));
        setup_voice(v, address, uint16_t(0x0800 + 0x1F3 * v));
        voice_reg(v, 0xA, 0x5F00 | uint16_t(v)); // sustain falling slowly
    }
    // The 0x8000 bit on voice 2's register 0x0 is read back as bit 2 of left_sweep_mask.
    voice_reg(2, 0x0, 0x8000 | 0x2000 | 0x50);
    // 0x194, 0x198 and 0x188 are read back as non, eon and kon_latch; 0x188 = 0xFF keys on voices
    // 0-7.
    reg(0x194, 1u << 6);
    reg(0x198, 0xF0);
    reg(0x188, 0xFF);
}

// Deterministic for each index, so a restored run pushes exactly the audio the uninterrupted run
// pushed.
std::vector<int16_t> cd_chunk(int index) {
    std::vector<int16_t> frames(size_t(kChunk) * 2);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = int16_t((uint32_t(index) * 7919u + uint32_t(i) * 40503u) & 0xFFFF);
    return frames;
}

std::vector<int16_t> run_chunks(int first, int count) {
    std::vector<int16_t> all;
    for (int c = first; c < first + count; c++) {
        const std::vector<int16_t> cd = cd_chunk(c);
        spu_cd_audio_push(cd.data(), kChunk);
        // The key off is placed relative to first, so both runs of chunks 6-15 send it before
        // rendering chunk 11.
        if (c == first + count / 2)
            reg(0x18C, 0x05); // key offs along the way
        const std::vector<int16_t> out = render(kChunk);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

TEST_F(SpuTest, RestoredSectionAndRamRenderLikeAnUninterruptedRun) {
    EXPECT_EQ(spu_snapshot_bytes(), 3120);
    busy_setup();
    run_chunks(0, 6);
    // Section and all of sound RAM are saved after chunk 5; chunks 6-15 are then rendered as the
    // reference.
    const std::vector<uint8_t> saved = section();
    const std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    const std::vector<int16_t> uninterrupted = run_chunks(6, 10);

    spu_init();
    // RAM is restored by copying because 3,120 bytes of section cannot hold the 512 KiB of sound
    // RAM.
    memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    ASSERT_EQ(spu_snapshot_read(saved.data(), int(saved.size())), 1);
    // Writing the restored section back out must reproduce the saved bytes exactly.
    EXPECT_EQ(section(), saved);
    const std::vector<int16_t> restored = run_chunks(6, 10);
    EXPECT_EQ(restored, uninterrupted);
}

TEST_F(SpuTest, SnapshotRefusesBadSectionsAndChangesNothing) {
    busy_setup();
    run_chunks(0, 2);
    const std::vector<uint8_t> good = section();

    // (offset, width, value, accepted): the range checks and their edges.
    const size_t v7 = kVoiceRecord + 7 * kVoiceBytes;
    struct Case {
        size_t offset;
        int width;
        uint32_t value;
        // The accepted edges mark the ranges: sample_idx at most 28, env at most 0x7FFF, addresses
        // below 0x80000, rev_cur even, capture_pos even and below 0x400.
        bool accepted;
        const char* what;
    } const cases[] = {
        {v7 + 0, 4, 2, false, "active 2"},
        {v7 + 74, 4, 29, false, "sample_idx 29"},
        {v7 + 74, 4, 0xFFFFFFFFu, false, "sample_idx -1"},
        {v7 + 74, 4, 28, true, "sample_idx 28"},
        {v7 + 87, 2, 0x8000, false, "env 0x8000"},
        {v7 + 87, 2, 0x7FFF, true, "env 0x7FFF"},
        {v7 + 93, 1, 4, false, "env_phase 4"},
        {v7 + 4, 4, 0x80000, false, "cur_addr past RAM"},
        {v7 + 8, 4, 0xFFFFFFF0u, false, "repeat_addr past RAM"},
        {v7 + 8, 4, 0x7FFFF, true, "repeat_addr 0x7FFFF"},
        {kTransferAddr, 4, 0xFFFFFFFCu, false, "transfer_addr near 2^32"},
        {kTransferAddr, 4, 0x80000, false, "transfer_addr 0x80000"},
        {kTransferAddr, 4, 0x7FFFF, true, "transfer_addr 0x7FFFF"},
        {3076, 1, 2, false, "irq_flag 2"},
        {kRevCur, 4, 0x70001, false, "rev_cur odd"},
        {kRevCur, 4, 0x80000, false, "rev_cur past RAM"},
        {kRevCur, 4, 0x7FFFE, true, "rev_cur 0x7FFFE"},
        {kRevPhase, 1, 2, false, "rev_phase 2"},
        {kCapturePos, 4, 0x101, false, "capture_pos odd"},
        {kCapturePos, 4, 0x400, false, "capture_pos 0x400"},
        {kCapturePos, 4, 0x3FE, true, "capture_pos 0x3FE"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        // Patches width bytes little-endian at offset.
        for (int i = 0; i < c.width; i++)
            bad[c.offset + size_t(i)] = uint8_t(c.value >> (8 * i));
        // Reloading good first puts every case on the same state, so a refusal shows as section()
        // still equal to good.
        ASSERT_EQ(spu_snapshot_read(good.data(), int(good.size())), 1);
        EXPECT_EQ(spu_snapshot_read(bad.data(), int(bad.size())), c.accepted ? 1 : 0) << c.what;
        EXPECT_EQ(section(), c.accepted ? bad : good) << c.what;
    }

    // Values outside what the mix produces, but harmless: accepted, and the
    // mix stays within its arithmetic (the sanitizer build checks).
    std::vector<uint8_t> extreme = good;
    put_u32_at(extreme, 3079, 0x80000000u); // noise_timer
    put_u32_at(extreme, kRevOutL, 0x7FFFFFFFu);
    put_u32_at(extreme, kRevOutL + 4, 0x80000000u);
    put_u32_at(extreme, 3088, 0x7FFFFFFFu); // rev_in_hold_l
    // Phase 0 makes the first frame a hold frame, which repeats the stored 0x7FFFFFFF left output.
    extreme[kRevPhase] = 0;
    ASSERT_EQ(spu_snapshot_read(extreme.data(), int(extreme.size())), 1);
    // Read back as a signed 16-bit value, as the output arithmetic uses it.
    const int32_t main_left = int16_t(reg(0x180));
    const std::vector<int16_t> out = render(4);
    EXPECT_EQ(out[0], (32767 * main_left) >> 15) << "the held reverb output saturates";

    ASSERT_EQ(spu_snapshot_read(good.data(), int(good.size())), 1);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // One byte short, one byte long and a null buffer are each refused, and the section stays as
    // good.
    EXPECT_EQ(spu_snapshot_read(good.data(), 3119), 0);
    EXPECT_EQ(spu_snapshot_read(longer.data(), 3121), 0);
    EXPECT_EQ(spu_snapshot_read(nullptr, 3120), 0);
    EXPECT_EQ(section(), good);
    spu_snapshot_write(nullptr); // a null buffer writes nothing
}

TEST_F(SpuTest, PartDigestsAreTheCrcsOfTheSectionParts) {
    busy_setup();
    run_chunks(0, 1);
    const std::vector<uint8_t> s = section();
    SpuPartDigests d;
    spu_snapshot_part_digests(&d);
    // Three parts: registers in bytes 0-511, voices in 512-3055, and the remaining 64 bytes up to
    // 3120.
    EXPECT_EQ(d.registers, crc32(0, s.data(), 512));
    EXPECT_EQ(d.voices, crc32(0, s.data() + 512, 3056 - 512));
    EXPECT_EQ(d.rest, crc32(0, s.data() + 3056, 64));
    // A null digest pointer is accepted.
    spu_snapshot_part_digests(nullptr);
}

TEST_F(SpuTest, EventRingKeepsTheNewestEventsOldestFirst) {
    // 43,690 x 24 + 20 = 1,048,580 key-on events.
    for (int i = 0; i < 43690; i++) {
        // Each pass keys on 24 voices, 16 through 0x188 and 8 through 0x18A, one event apiece.
        reg(0x188, 0xFFFF);
        reg(0x18A, 0x00FF);
    }
    // The final pair keys on voices 0-19, 20 more events; the newest ten of them are voices 10-19.
    reg(0x188, 0xFFFF);
    reg(0x18A, 0x000F);
    ASSERT_EQ(spu_event_total(), 1048580u);

    SpuEvent newest[10];
    // Events come back oldest first, numbered from 0, so the newest ten are seq 1,048,570 to
    // 1,048,579.
    ASSERT_EQ(spu_event_get(newest, 10), 10u);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(newest[i].seq, 1048570u + uint64_t(i));
        EXPECT_EQ(newest[i].kind, SPU_EVENT_KEYON);
        EXPECT_EQ(newest[i].voice, 10 + i) << "voices 10-19 of the last key on";
    }
    std::vector<SpuEvent> all(SPU_EVENT_CAPACITY + 5);
    // A larger request yields only SPU_EVENT_CAPACITY events, starting at seq total - capacity.
    EXPECT_EQ(spu_event_get(all.data(), uint32_t(all.size())), SPU_EVENT_CAPACITY);
    EXPECT_EQ(all[0].seq, 1048580u - SPU_EVENT_CAPACITY);
    EXPECT_EQ(spu_event_get(nullptr, 10), 0u);
    EXPECT_EQ(spu_event_get(newest, 0), 0u);

    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_get(newest, 10), 0u);
    // After the reset numbering restarts, so this key off is seq 0.
    key_off(0);
    ASSERT_EQ(spu_event_get(all.data(), uint32_t(all.size())), 1u);
    EXPECT_EQ(all[0].seq, 0u);
    EXPECT_EQ(all[0].kind, SPU_EVENT_KEYOFF);
    reg(0x188, 1);
    // spu_init clears the ring as well.
    spu_init();
    EXPECT_EQ(spu_event_total(), 0u);
}

TEST_F(SpuTest, DebugRecordsAndRamPeek) {
    SpuVoiceState v;
    memset(&v, 0xA5, sizeof v);
    // Index 24 is past voices 0-23; the record comes back zeroed over the 0xA5 fill.
    spu_get_voice_state(24, &v);
    const SpuVoiceState zero{};
    EXPECT_EQ(memcmp(&v, &zero, sizeof v), 0) << "voice 24 is all zero";
    spu_get_voice_state(0, nullptr);
    spu_debug_info(nullptr);
    spu_get_global_state(nullptr);

    uint8_t* ram = spu_get_ram_ptr();
    EXPECT_EQ(spu_get_ram(), ram);
    EXPECT_EQ(spu_get_ram_bytes(), 0x80000);
    for (int i = 0; i < 16; i++)
        ram[0x7FFF0 + i] = uint8_t(0xE0 + i);
    uint8_t out[64] = {};
    // A peek stops at the end of sound RAM: 64 bytes asked at 0x7FFF0 return 16, and the bytes
    // after them keep their zeros.
    EXPECT_EQ(spu_ram_peek(0x7FFF0, out, 64), 16u);
    EXPECT_EQ(out[15], 0xEF);
    EXPECT_EQ(out[16], 0);
    EXPECT_EQ(spu_ram_peek(0x80000, out, 64), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 64), 0u);

    busy_setup();
    render(100);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.control, reg(0x1AA));
    EXPECT_EQ(g.kon_latch, 0xFFu);
    EXPECT_EQ(g.non, 1u << 6);
    EXPECT_EQ(g.eon, 0xF0u);
    EXPECT_EQ(g.reverb_enable, 1);
    EXPECT_EQ(g.reverb_base, 0x78000u);
    EXPECT_EQ(g.irq_address, 0x7F000u);
    // After 100 rendered frames the capture position is 200.
    EXPECT_EQ(g.capture_pos, 200u);
    EXPECT_EQ(g.left_sweep_mask, 1u << 2);
    EXPECT_EQ(g.right_sweep_mask, 0u);
    EXPECT_EQ(g.main_sweep_flags, 1u);
    EXPECT_EQ(g.active_mask, 0xFFu);

    const SpuVoiceState v3 = voice_state(3);
    EXPECT_EQ(v3.active, 1u);
    EXPECT_EQ(v3.pitch, 0x0800 + 3 * 0x1F3);
    // In 8-byte units: voice 3's first block is at kBlock + 3 x 32.
    EXPECT_EQ(v3.start_address, (kBlock + 96) >> 3);
    EXPECT_EQ(v3.effective_left, 0x7FFE);
    const SpuDebugInfo info = debug_info();
    EXPECT_EQ(info.active_mask, 0xFFu);
    EXPECT_EQ(info.cd_volume_left, 0x5000);
    EXPECT_EQ(info.main_volume_right, 0x3800);
    // One key on for each of voices 0-7, from the 0x188 write in busy_setup.
    EXPECT_EQ(info.key_on_count, 8u);
}

} // namespace
