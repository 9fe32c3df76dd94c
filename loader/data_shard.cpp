// Data shards: one recorded call of a marked guest function stands in for
// later calls with the same key, the same four arguments and the same bytes
// in the memory it read.
//
// Recording is the expensive side and runs rarely: the bus reports every
// access of the recorded call (ds_note_read / ds_note_write) while
// g_ds_recording is set, and each report is a flag test per byte against
// three index-sized arrays, so a byte is counted once per set however often it
// is touched. Clearing costs only the 4 KiB pages the last recording touched.
// Replay compares the recorded input bytes with live memory, writes the
// recorded output bytes back through the bus, restores the registers a
// function may leave changed and credits the recorded guest cycles in slices
// with an interrupt check after each, as the function's own code would have.
//
// Shards live for the whole process; each new one is also written as a
// ".dss" file for the toolkit. Emulation thread only.
#include "loader/data_shard.h"

#include "core/bus.h"
#include "core/checksum.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "loader/overlay_loader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

namespace {

// RAM offsets 0..0x1FFFFF, then the 1 KiB scratchpad.
constexpr uint32_t kScratchIndex = 0x200000u;
constexpr uint32_t kIndexSpace = 0x200400u;
constexpr uint32_t kPageBytes = 4096u;
constexpr uint32_t kPageCount = (kIndexSpace + kPageBytes - 1) / kPageBytes; // 513
constexpr uint32_t kTouchBudget = 4194304u;
constexpr uint32_t kCreditSlice = 2048u;
constexpr uint32_t kBucketCount = 64u;
constexpr uint32_t kSavedRegisters = 19u;    // r1-r15, r24, r25, hi, lo
constexpr uint32_t kFileMagic = 0x31534450u; // "PDS1"
constexpr size_t kHeaderBytes = 124;

constexpr int64_t kPoisonMmio = -1;
constexpr int64_t kIgnored = -2;

enum PoisonReason { POISON_MMIO, POISON_DMA, POISON_THREAD, POISON_BUDGET, POISON_STALE };

struct ShardRange {
    uint32_t index, length;
};

struct DataShard {
    DataShard* next;
    uint32_t key;
    uint32_t args[4];
    uint32_t read_crc;
    std::vector<ShardRange> reads;
    std::vector<uint8_t> read_bytes;
    std::vector<ShardRange> writes;
    std::vector<uint8_t> write_bytes;
    uint32_t regs[kSavedRegisters];
    uint64_t cycles;
    uint32_t replay_count;
};

struct Counters {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed, cyc_credited;
    uint32_t shards, poison[5];
    uint32_t last_key, last_poison_key;
};

struct Armed {
    CPUState* cpu;
    uint32_t key, sp, ra;
    uint32_t args[4];
    uint64_t cycle;
};

int s_enabled;
bool s_poisoned;
uint8_t* s_read_flags;
uint8_t* s_write_flags;
uint8_t* s_first_read;
bool s_page_touched[kPageCount];
uint32_t s_touched_pages[kPageCount];
uint32_t s_touched_page_count;
uint32_t s_bytes_touched;
Armed s_armed;
DataShard* s_buckets[kBucketCount];
Counters s_counters;
char s_folder[1024];

const uint32_t kSavedRegisterNumbers[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};

uint32_t bucket_of(uint32_t key) {
    return (key >> 2) & (kBucketCount - 1);
}

// The shard index of a guest address, or kPoisonMmio / kIgnored.
int64_t index_of(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys <= 0x7FFFFFu)
        return address & 0x1FFFFFu;
    if ((address & 0x1FFFFC00u) == 0x1F800000u)
        return int64_t(phys) - 0x1F600000;
    if (phys < 0x1FC00000u)
        return kPoisonMmio;
    return kIgnored;
}

uint8_t live_byte(uint32_t index) {
    if (index < kScratchIndex)
        return memory_get_ram_ptr()[index];
    return memory_get_scratchpad_ptr()[index - kScratchIndex];
}

void poison(PoisonReason reason) {
    if (!g_ds_recording || s_poisoned)
        return;
    s_poisoned = true;
    s_counters.captures_poisoned++;
    s_counters.last_poison_key = s_armed.key;
    s_counters.poison[reason]++;
}

void touch_page(uint32_t index) {
    const uint32_t page = index / kPageBytes;
    if (!s_page_touched[page]) {
        s_page_touched[page] = true;
        s_touched_pages[s_touched_page_count++] = page;
    }
}

uint32_t page_length(uint32_t page) {
    const uint32_t start = page * kPageBytes;
    return std::min(kPageBytes, kIndexSpace - start);
}

void clear_touched() {
    for (uint32_t i = 0; i < s_touched_page_count; i++) {
        const uint32_t page = s_touched_pages[i];
        memset(s_read_flags + page * kPageBytes, 0, page_length(page));
        memset(s_write_flags + page * kPageBytes, 0, page_length(page));
        s_page_touched[page] = false;
    }
    s_touched_page_count = 0;
    s_bytes_touched = 0;
    s_poisoned = false;
}

bool allocate_recorder() {
    if (s_read_flags && s_write_flags && s_first_read)
        return true;
    if (!s_read_flags)
        s_read_flags = static_cast<uint8_t*>(calloc(kIndexSpace, 1));
    if (!s_write_flags)
        s_write_flags = static_cast<uint8_t*>(calloc(kIndexSpace, 1));
    if (!s_first_read)
        s_first_read = static_cast<uint8_t*>(malloc(kIndexSpace));
    return s_read_flags && s_write_flags && s_first_read;
}

// Maximal runs of flagged indexes over the touched pages in ascending order; a
// run crosses a page boundary only into the page that follows it directly.
void build_ranges(const uint8_t* flags, std::vector<ShardRange>* ranges) {
    ranges->reserve(64);
    bool open = false;
    uint32_t previous_end = 0;
    for (uint32_t i = 0; i < s_touched_page_count; i++) {
        const uint32_t start = s_touched_pages[i] * kPageBytes;
        const uint32_t end = start + page_length(s_touched_pages[i]);
        if (open && start != previous_end)
            open = false;
        for (uint32_t index = start; index < end; index++) {
            if (!flags[index]) {
                open = false;
                continue;
            }
            if (open)
                ranges->back().length++;
            else
                ranges->push_back({index, 1});
            open = true;
        }
        previous_end = end;
    }
}

void put_u32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out->push_back(uint8_t(v >> (8 * i)));
}

void put_ranges(std::vector<uint8_t>* out, const std::vector<ShardRange>& ranges) {
    for (const ShardRange& r : ranges) {
        put_u32(out, r.index);
        put_u32(out, r.length);
    }
}

// "<key>_<crc>.dss" in the shard folder, through a temporary file so that
// the toolkit never reads half a shard.
void write_shard_file(const DataShard& shard) {
    if (!s_folder[0])
        return;
    std::vector<uint8_t> out;
    out.reserve(kHeaderBytes + 8 * (shard.reads.size() + shard.writes.size()) + shard.read_bytes.size() +
                shard.write_bytes.size());
    put_u32(&out, kFileMagic);
    put_u32(&out, shard.key);
    put_u32(&out, uint32_t(shard.cycles));
    put_u32(&out, uint32_t(shard.cycles >> 32));
    put_u32(&out, uint32_t(shard.reads.size()));
    put_u32(&out, uint32_t(shard.writes.size()));
    put_u32(&out, uint32_t(shard.read_bytes.size()));
    put_u32(&out, uint32_t(shard.write_bytes.size()));
    for (uint32_t a : shard.args)
        put_u32(&out, a);
    for (uint32_t r : shard.regs)
        put_u32(&out, r);
    put_ranges(&out, shard.reads);
    out.insert(out.end(), shard.read_bytes.begin(), shard.read_bytes.end());
    put_ranges(&out, shard.writes);
    out.insert(out.end(), shard.write_bytes.begin(), shard.write_bytes.end());

    std::error_code error;
    std::filesystem::create_directories(s_folder, error);
    char path[1100], temporary[1160];
    snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_folder, shard.key, shard.read_crc);
    snprintf(temporary, sizeof temporary, "%s.%ld.tmp", path, long(getpid()));
    FILE* f = fopen(temporary, "wb");
    if (!f)
        return;
    const bool written = fwrite(out.data(), 1, out.size(), f) == out.size();
    if (fclose(f) != 0 || !written || rename(temporary, path) != 0)
        remove(temporary);
}

void finish_recording(CPUState* cpu) {
    DataShard* shard = new (std::nothrow) DataShard{};
    if (!shard)
        return;
    shard->key = s_armed.key;
    memcpy(shard->args, s_armed.args, sizeof shard->args);
    std::sort(s_touched_pages, s_touched_pages + s_touched_page_count);
    build_ranges(s_read_flags, &shard->reads);
    build_ranges(s_write_flags, &shard->writes);
    for (const ShardRange& r : shard->reads)
        shard->read_bytes.insert(shard->read_bytes.end(), s_first_read + r.index, s_first_read + r.index + r.length);
    for (const ShardRange& r : shard->writes)
        for (uint32_t i = 0; i < r.length; i++)
            shard->write_bytes.push_back(live_byte(r.index + i));
    shard->read_crc = crc32_compute(shard->read_bytes.data(), shard->read_bytes.size());
    for (uint32_t i = 0; i < 17; i++)
        shard->regs[i] = cpu->gpr[kSavedRegisterNumbers[i]];
    shard->regs[17] = cpu->hi;
    shard->regs[18] = cpu->lo;
    shard->cycles = psx_get_cycle_count() - s_armed.cycle;
    const uint32_t bucket = bucket_of(shard->key);
    shard->next = s_buckets[bucket];
    s_buckets[bucket] = shard;
    s_counters.captures_ok++;
    s_counters.shards++;
    write_shard_file(*shard);
}

bool inputs_match(const DataShard& shard) {
    size_t at = 0;
    for (const ShardRange& r : shard.reads)
        for (uint32_t i = 0; i < r.length; i++)
            if (live_byte(r.index + i) != shard.read_bytes[at++])
                return false;
    return true;
}

void replay(CPUState* cpu, const DataShard& shard) {
    size_t at = 0;
    for (const ShardRange& r : shard.writes) {
        uint32_t ram_bytes = 0;
        for (uint32_t i = 0; i < r.length; i++) {
            const uint32_t index = r.index + i;
            if (index < kScratchIndex) {
                psx_write_byte(0x80000000u + index, shard.write_bytes[at++]);
                ram_bytes++;
            } else {
                psx_write_byte(0x1F600000u + index, shard.write_bytes[at++]);
            }
        }
        // The page tracker takes RAM offsets: written code must not run stale.
        if (ram_bytes)
            dirty_ram_mark_executable_range(r.index, ram_bytes);
    }
    for (uint32_t i = 0; i < 17; i++)
        cpu->gpr[kSavedRegisterNumbers[i]] = shard.regs[i];
    cpu->hi = shard.regs[17];
    cpu->lo = shard.regs[18];
    s_counters.bytes_replayed += shard.write_bytes.size();
    s_counters.cyc_credited += shard.cycles;
}

// The recorded cycles pass as the function's own code would pass them: in
// slices, each followed by an interrupt check resuming at the caller.
void credit_cycles(CPUState* cpu, uint64_t cycles, uint32_t resume_pc) {
    while (cycles > 0) {
        const uint32_t slice = cycles < kCreditSlice ? uint32_t(cycles) : kCreditSlice;
        overlay_advance_cycles(slice);
        cycles -= slice;
        psx_check_interrupts_at(cpu, resume_pc);
    }
}

bool try_replay(CPUState* cpu, uint32_t key) {
    for (DataShard* shard = s_buckets[bucket_of(key)]; shard; shard = shard->next) {
        if (shard->key != key || memcmp(shard->args, cpu->gpr + 4, sizeof shard->args) != 0)
            continue;
        if (!inputs_match(*shard)) {
            s_counters.verify_fail++;
            continue;
        }
        replay(cpu, *shard);
        shard->replay_count++;
        s_counters.replays++;
        const uint32_t ra = cpu->gpr[31];
        cpu->pc = ra;
        credit_cycles(cpu, shard->cycles, ra);
        return true;
    }
    return false;
}

} // namespace

extern "C" {

int32_t g_ds_recording = 0;

void ds_init(const char* cache_root, const char* game_id) {
    if (!cache_root || !game_id)
        return;
    snprintf(s_folder, sizeof s_folder, "%s/%s/datashards", cache_root, game_id);
}

void ds_set_enabled(int enabled) {
    s_enabled = enabled ? 1 : 0;
}

int psx_datashard_enter(CPUState* cpu, uint32_t key) {
    if (!s_enabled)
        return 0;
    s_counters.enters++;
    s_counters.last_key = key;
    if (g_ds_recording) {
        // A marked function called inside the recorded one belongs to the
        // outer recording; the recorded function entered again does not.
        if (key != s_armed.key && cpu == s_armed.cpu)
            return 0;
        poison(POISON_STALE);
        return 0;
    }
    if (try_replay(cpu, key))
        return 1;
    if (!allocate_recorder())
        return 0;
    clear_touched();
    s_armed.cpu = cpu;
    s_armed.key = key;
    s_armed.sp = cpu->gpr[29];
    s_armed.ra = cpu->gpr[31];
    memcpy(s_armed.args, cpu->gpr + 4, sizeof s_armed.args);
    s_armed.cycle = psx_get_cycle_count();
    g_ds_recording = 1;
    s_counters.captures_armed++;
    return 0;
}

void psx_datashard_ret(CPUState* cpu) {
    // Returns of inner functions do not end the recording.
    if (!g_ds_recording || cpu != s_armed.cpu || cpu->gpr[29] != s_armed.sp || cpu->gpr[31] != s_armed.ra)
        return;
    g_ds_recording = 0;
    if (!s_poisoned)
        finish_recording(cpu);
    clear_touched();
}

void ds_note_read(uint32_t address, uint32_t length) {
    if (!g_ds_recording || s_poisoned)
        return;
    const int64_t first = index_of(address);
    if (first == kIgnored)
        return;
    if (first == kPoisonMmio) {
        poison(POISON_MMIO);
        return;
    }
    for (uint32_t i = 0; i < length; i++) {
        const int64_t mapped = index_of(address + i);
        if (mapped < 0)
            continue;
        const uint32_t index = uint32_t(mapped);
        if (s_write_flags[index] || s_read_flags[index])
            continue;
        s_read_flags[index] = 1;
        s_first_read[index] = live_byte(index);
        touch_page(index);
        if (++s_bytes_touched > kTouchBudget) {
            poison(POISON_BUDGET);
            return;
        }
    }
}

void ds_note_write(uint32_t address, uint32_t length) {
    if (!g_ds_recording || s_poisoned)
        return;
    const int64_t first = index_of(address);
    if (first == kIgnored)
        return;
    if (first == kPoisonMmio) {
        poison(POISON_MMIO);
        return;
    }
    for (uint32_t i = 0; i < length; i++) {
        const int64_t mapped = index_of(address + i);
        if (mapped < 0)
            continue;
        const uint32_t index = uint32_t(mapped);
        if (s_write_flags[index])
            continue;
        s_write_flags[index] = 1;
        touch_page(index);
        if (++s_bytes_touched > kTouchBudget) {
            poison(POISON_BUDGET);
            return;
        }
    }
}

void ds_note_mmio(void) {
    poison(POISON_MMIO);
}

void ds_note_dma_write(void) {
    poison(POISON_DMA);
}

void ds_note_thread_switch(void) {
    poison(POISON_THREAD);
}

int ds_stats_json(char* buffer, size_t size) {
    const Counters& c = s_counters;
    return snprintf(buffer, size,
                    "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
                    "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,"
                    "\"cyc_credited\":%llu,\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\","
                    "\"poison_mmio\":%u,\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,"
                    "\"poison_stale\":%u",
                    s_enabled, (unsigned long long)c.enters, (unsigned long long)c.replays,
                    (unsigned long long)c.captures_armed, (unsigned long long)c.captures_ok,
                    (unsigned long long)c.captures_poisoned, (unsigned long long)c.verify_fail, c.shards,
                    (unsigned long long)c.bytes_replayed, (unsigned long long)c.cyc_credited, int(g_ds_recording),
                    c.last_key, c.last_poison_key, c.poison[POISON_MMIO], c.poison[POISON_DMA], c.poison[POISON_THREAD],
                    c.poison[POISON_BUDGET], c.poison[POISON_STALE]);
}

} // extern "C"
