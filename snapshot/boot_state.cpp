// The snapshot container: writes the whole machine as one image and reads it
// back. Images come from user files (savestate slots, the boot capture), so
// the reader treats every byte as untrusted: it frames, inflates and
// size-checks every section, refuses a section that comes twice, and lets the
// caller judge the CPU context, all before the machine changes at all. When a
// device still refuses its section during the apply, or the applied context
// fails the caller's test, it puts back a raw image of the machine taken just
// before (into a buffer kept between loads). Either the whole image is
// applied or nothing.
#include "snapshot/boot_state.h"

#include "config/codegen_hash.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/fatal.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte.h"
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "platform/file_replace.h"
#include "platform/regular_file.h"

#include <zlib.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

constexpr uint32_t kRamBytes = 2097152;
constexpr uint32_t kScratchpadBytes = 1024;
constexpr uint32_t kVramBytes = 1048576;
constexpr uint32_t kVramPixels = kVramBytes / 2;
constexpr uint32_t kIcacheBytes = 4096;
constexpr uint32_t kCompressFrom = 256;
// A raw image starts with room for RAM, VRAM and SPU RAM and the sections.
constexpr uint64_t kRawInitialBytes = 5242880;
// What every raw image holds at least: RAM, VRAM, SPU RAM and the small
// sections around them.
constexpr size_t kSpuRamBytes = 524288;
constexpr size_t kRawImageFloorBytes = kRamBytes + kVramBytes + kSpuRamBytes + 65536;
constexpr uint32_t kSectionCount = 17;
// Required sections: 1..15 and 17; the instruction-cache tags may be absent.
constexpr uint32_t kRequiredMask = 0x2FFFEu;

// ---- Little-endian fields ----

void put_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t get_u64(const uint8_t* p) {
    return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32;
}

// ---- VRAM mirror ----

uint16_t s_vram_mirror[kVramPixels];
bool s_vram_mirror_valid;
uint32_t s_last_vram_dirty_rows;
bool s_last_vram_incremental;

// ---- Boot capture ----

char s_capture_path[512];
uint32_t s_capture_bios;
uint32_t s_capture_entry;

// ---- Loads ----

// The machine as it was before the load in progress, kept between loads so
// that taking it costs a copy and no allocation.
uint8_t* s_restore_point;
size_t s_restore_capacity;
size_t s_restore_len; // the restore point's image, 0 before the first
// Why the last load was refused.
char s_reason[256];
uint64_t s_applies_begun;

// Slot files and images are written with the user's link followed, the old
// mode kept and a file this process may not write left alone.
constexpr unsigned kStateWrite = FILE_REPLACE_FOLLOW_LINK | FILE_REPLACE_KEEP_MODE | FILE_REPLACE_RESPECT_ACCESS;

// ---- Writer ----

struct Writer {
    FILE* file = nullptr;
    uint8_t* data = nullptr;
    uint64_t used = 0;
    uint64_t capacity = 0;
    bool raw = false;
    // A rollback image reads VRAM straight from the renderer and leaves the
    // mirror and its statistics alone.
    bool rollback = false;
};

// Makes room for n more bytes in a memory target.
bool writer_reserve(Writer* w, uint64_t n) {
    if (w->used + n <= w->capacity)
        return true;
    uint64_t capacity = w->capacity ? w->capacity * 2 : 262144;
    while (capacity < w->used + n) {
        if (capacity > (uint64_t(1) << 40))
            return false;
        capacity *= 2;
    }
    uint8_t* grown = static_cast<uint8_t*>(realloc(w->data, capacity));
    if (!grown)
        return false;
    w->data = grown;
    w->capacity = capacity;
    return true;
}

bool writer_append(Writer* w, const void* bytes, uint64_t n) {
    if (n == 0)
        return true;
    if (w->file)
        return fwrite(bytes, 1, n, w->file) == n;
    if (!writer_reserve(w, n))
        return false;
    memcpy(w->data + w->used, bytes, n);
    w->used += n;
    return true;
}

void put_section_header(uint8_t* header, uint32_t id, uint32_t flags, uint32_t len) {
    put_u32(header, id);
    put_u32(header + 4, flags);
    put_u32(header + 8, len);
    put_u32(header + 12, 0);
}

// Whether a section of len bytes goes into the image as it is: always in
// raw mode, and below the compression threshold otherwise.
bool stored_as_is(const Writer* w, uint64_t len) {
    return w->raw || len < kCompressFrom || len > 0xFFFFFFFFu;
}

// An uncompressed section in a memory target, header written, whose payload
// the caller fills in place: the payload's first byte, or null when the
// buffer cannot grow. Saves the copy through a staging buffer.
uint8_t* writer_section_in_place(Writer* w, uint32_t id, uint32_t len) {
    if (w->file || !writer_reserve(w, uint64_t(BOOT_STATE_SECTION_HEADER_BYTES) + len))
        return nullptr;
    uint8_t* header = w->data + w->used;
    put_section_header(header, id, 0, len);
    w->used += BOOT_STATE_SECTION_HEADER_BYTES + uint64_t(len);
    return header + BOOT_STATE_SECTION_HEADER_BYTES;
}

bool write_section_raw(Writer* w, uint32_t id, uint32_t flags, const void* data, uint32_t len) {
    uint8_t header[BOOT_STATE_SECTION_HEADER_BYTES];
    put_section_header(header, id, flags, len);
    return writer_append(w, header, sizeof header) && (len == 0 || writer_append(w, data, len));
}

bool write_section(Writer* w, uint32_t id, const void* data, uint64_t len) {
    if (!data && len)
        return false;
    if (len > 0xFFFFFFFFu)
        return false;
    if (!w->raw && len >= kCompressFrom) {
        const uLong bound = compressBound(uLong(len));
        std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[bound + 4]);
        if (packed) {
            uLongf packed_len = bound;
            put_u32(packed.get(), uint32_t(len));
            if (compress2(packed.get() + 4, &packed_len, static_cast<const Bytef*>(data), uLong(len), 1) == Z_OK)
                return write_section_raw(w, id, 1, packed.get(), uint32_t(packed_len + 4));
        }
    }
    return write_section_raw(w, id, 0, data, uint32_t(len));
}

// A device section through its size and write operations.
template <typename Bytes, typename Write>
bool write_device_section(Writer* w, uint32_t id, Bytes bytes, Write write) {
    const uint32_t n = uint32_t(bytes());
    if (!w->file && stored_as_is(w, n)) {
        uint8_t* payload = writer_section_in_place(w, id, n);
        if (!payload)
            return false;
        if (n)
            write(payload);
        return true;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[n ? n : 1]);
    if (!buffer)
        return false;
    write(buffer.get());
    return write_section(w, id, buffer.get(), n);
}

// The renderer's VRAM read back into a memory image: in place when the
// payload lies on a pixel boundary, else through a scratch copy.
bool write_vram_readback_in_place(Writer* w) {
    static uint16_t scratch[kVramPixels];
    uint8_t* payload = writer_section_in_place(w, BOOT_STATE_VRAM, kVramBytes);
    if (!payload)
        return false;
    if (reinterpret_cast<uintptr_t>(payload) % alignof(uint16_t) == 0) {
        gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(payload));
    } else {
        gr_vram_transfer_out(0, 0, 1024, 512, scratch);
        memcpy(payload, scratch, kVramBytes);
    }
    return true;
}

bool write_vram_section(Writer* w) {
    if (w->rollback || !w->raw || !gpu_vram_dirty_tracking()) {
        if (!w->rollback) {
            s_last_vram_dirty_rows = 512;
            s_last_vram_incremental = false;
        }
        if (!w->file && stored_as_is(w, kVramBytes))
            return write_vram_readback_in_place(w);
        std::unique_ptr<uint16_t[]> pixels(new (std::nothrow) uint16_t[kVramPixels]);
        if (!pixels)
            return false;
        gr_vram_transfer_out(0, 0, 1024, 512, pixels.get());
        return write_section(w, BOOT_STATE_VRAM, pixels.get(), kVramBytes);
    }

    const uint32_t rows = uint32_t(gpu_vram_dirty_row_count());
    s_last_vram_dirty_rows = rows;
    if (const uint16_t* vram = gpu_get_vram()) {
        if (rows < 512 && s_vram_mirror_valid) {
            const uint64_t* mask = gpu_vram_dirty_mask();
            for (uint32_t r = 0; rows && r < 512; r++)
                if (mask[r / 64] >> (r % 64) & 1)
                    memcpy(s_vram_mirror + r * 1024, vram + r * 1024, 2048);
            s_last_vram_incremental = true;
        } else {
            memcpy(s_vram_mirror, vram, kVramBytes);
            s_vram_mirror_valid = true;
            s_last_vram_incremental = false;
        }
        if (gpu_vram_dirty_verify_enabled()) {
            std::unique_ptr<uint16_t[]> real(new (std::nothrow) uint16_t[kVramPixels]);
            if (real) {
                gr_vram_transfer_out(0, 0, 1024, 512, real.get());
                if (memcmp(real.get(), s_vram_mirror, kVramBytes) != 0) {
                    fprintf(stderr, "tarnis: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                            rows, s_last_vram_incremental ? 1 : 0);
                    fflush(stderr);
                    memcpy(s_vram_mirror, real.get(), kVramBytes);
                    s_last_vram_incremental = false;
                    s_last_vram_dirty_rows = 512;
                }
            }
        }
    } else {
        gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
        s_vram_mirror_valid = true;
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = false;
    }
    gpu_vram_dirty_clear();
    return write_section(w, BOOT_STATE_VRAM, s_vram_mirror, kVramBytes);
}

bool save_to(Writer* w, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!cpu)
        return false;
    // Devices are serviced lazily behind the cycle count; bring them up to
    // it first, so that the counters, the vblank phase and the clock in the
    // image agree with each other.
    psx_devices_mmio_sync();
    uint8_t header[BOOT_STATE_HEADER_BYTES];
    const uint32_t fields[9] = {BOOT_STATE_MAGIC,
                                BOOT_STATE_VERSION,
                                bios_checksum,
                                entry_pc,
                                TarnisV4::kOverlayCodegenHash,
                                uint32_t(BOOT_STATE_ABI_TAG),
                                uint32_t(TarnisV4::kOverlayCodegenVersion),
                                kSectionCount,
                                0};
    for (int i = 0; i < 9; i++)
        put_u32(header + 4 * i, fields[i]);
    if (!writer_append(w, header, sizeof header))
        return false;

    if (!write_section(w, BOOT_STATE_CPU, cpu->gpr, PSX_CPU_REGISTER_FILE_BYTES) ||
        !write_section(w, BOOT_STATE_RAM, memory_get_ram_ptr(), kRamBytes))
        return false;

    uint8_t scheduler[PSX_SCHEDULER_SNAPSHOT_SIZE];
    psx_scheduler_snapshot_write(scheduler, sizeof scheduler);
    if (!write_section_raw(w, BOOT_STATE_SCHEDULER, 0, scheduler, sizeof scheduler))
        return false;

    if (!write_section(w, BOOT_STATE_SCRATCHPAD, memory_get_scratchpad_ptr(), kScratchpadBytes))
        return false;
    uint8_t interrupts[12];
    put_u32(interrupts, i_stat);
    put_u32(interrupts + 4, i_mask);
    put_u32(interrupts + 8, interrupts_get_cycles_since_vblank());
    if (!write_section_raw(w, BOOT_STATE_INTERRUPTS, 0, interrupts, sizeof interrupts))
        return false;

    uint8_t timers[TIMERS_SNAPSHOT_SIZE];
    if (!timers_snapshot_write(timers, sizeof timers) ||
        !write_section_raw(w, BOOT_STATE_TIMERS, 0, timers, sizeof timers))
        return false;

    // Cycles the core still holds in its batch belong in the count.
    psx_cycles_fold();
    uint8_t cycles[8];
    put_u32(cycles, uint32_t(psx_cycle_count));
    put_u32(cycles + 4, uint32_t(psx_cycle_count >> 32));
    if (!write_section_raw(w, BOOT_STATE_CYCLES, 0, cycles, sizeof cycles))
        return false;

    if (!write_device_section(w, BOOT_STATE_GPU, gpu_snapshot_bytes, gpu_snapshot_write) || !write_vram_section(w) ||
        !write_device_section(w, BOOT_STATE_SPU, spu_snapshot_bytes, spu_snapshot_write) ||
        !write_section(w, BOOT_STATE_SPU_RAM, spu_get_ram_ptr(), uint32_t(spu_get_ram_bytes())) ||
        !write_device_section(w, BOOT_STATE_CDROM, cdrom_snapshot_bytes, cdrom_snapshot_write) ||
        !write_device_section(w, BOOT_STATE_DMA, dma_snapshot_bytes, dma_snapshot_write) ||
        !write_device_section(w, BOOT_STATE_SIO, sio_snapshot_bytes, sio_snapshot_write) ||
        !write_device_section(w, BOOT_STATE_MDEC, mdec_snapshot_bytes, mdec_snapshot_write) ||
        !write_section(w, BOOT_STATE_ICACHE, g_psx_icache_tv, kIcacheBytes))
        return false;

    const uint32_t words = dirty_ram_get_bitmap_word_count();
    if (!w->file && stored_as_is(w, uint64_t(words) * 4)) {
        uint8_t* payload = writer_section_in_place(w, BOOT_STATE_DIRTY_RAM, words * 4);
        if (!payload)
            return false;
        for (uint32_t i = 0; i < words; i++)
            put_u32(payload + 4 * i, dirty_ram_get_bitmap_word(i));
        return true;
    }
    std::vector<uint8_t> bitmap(words ? words * 4 : 1);
    for (uint32_t i = 0; i < words; i++)
        put_u32(bitmap.data() + 4 * i, dirty_ram_get_bitmap_word(i));
    return write_section(w, BOOT_STATE_DIRTY_RAM, bitmap.data(), uint64_t(words) * 4);
}

// Faults a fresh buffer's pages in with one call where the system offers
// it: the image then lands in memory that is there, instead of taking a
// page fault every 4 KB on the emulation thread.
void populate(uint8_t* data, size_t len) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(data) + len) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)len;
#endif
}

// A raw image into a buffer the caller keeps: nothing is allocated while
// the image fits, and the buffer stays the caller's whatever happens.
bool save_buffer_reuse(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buffer, size_t* capacity,
                       size_t* out_len, bool rollback = false) {
    if (out_len)
        *out_len = 0;
    if (!cpu || !buffer || !capacity || !out_len)
        return false;
    Writer w;
    w.raw = true;
    w.rollback = rollback;
    if (*buffer) {
        w.data = *buffer;
        w.capacity = *capacity;
    } else {
        w.data = static_cast<uint8_t*>(malloc(kRawInitialBytes));
        if (!w.data)
            return false;
        w.capacity = kRawInitialBytes;
        populate(w.data, kRawImageFloorBytes);
    }
    const bool ok = save_to(&w, cpu, bios_checksum, entry_pc);
    *buffer = w.data;
    *capacity = size_t(w.capacity);
    if (ok)
        *out_len = size_t(w.used);
    return ok;
}

bool save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data, size_t* out_len,
                 bool raw, bool rollback, uint64_t initial) {
    if (!out_data || !out_len)
        return false;
    *out_data = nullptr;
    *out_len = 0;
    Writer w;
    w.raw = raw;
    w.rollback = rollback;
    w.data = static_cast<uint8_t*>(malloc(initial));
    if (!w.data)
        return false;
    w.capacity = initial;
    if (!save_to(&w, cpu, bios_checksum, entry_pc)) {
        free(w.data);
        return false;
    }
    *out_data = w.data;
    *out_len = size_t(w.used);
    return true;
}

// ---- Reader ----

const char* section_name(uint32_t id) {
    static const char* const names[] = {"unknown",  "cpu",   "ram",     "scratchpad", "interrupts", "timers",
                                        "cycles",   "gpu",   "vram",    "spu",        "spu_ram",    "cdrom",
                                        "dma",      "sio",   "dirty_ram", "mdec",     "icache",     "scheduler"};
    return id < sizeof names / sizeof names[0] ? names[id] : "unknown";
}

void reject(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reject(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(s_reason, sizeof s_reason, format, args);
    va_end(args);
    fprintf(stderr, "boot_state: reject — %s\n", s_reason);
}

struct Section {
    uint32_t id = 0;
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    // A compressed section before its inflation: data is the zlib stream of
    // `packed` bytes, len the size it must inflate to.
    uint32_t packed = 0;
};

// Where compressed sections inflate, one buffer per section id, kept
// between loads: a load fills memory that is already there instead of
// zeroing and faulting in 3.5 MB of fresh pages. An image holds each id
// once, so its sections never share a buffer.
std::vector<uint8_t> s_inflated[BOOT_STATE_SCHEDULER + 1];

// One inflater for every section of every load: uncompress would set up
// (and allocate) a fresh one, with its 32 KB window, per section.
z_stream s_inflater;
bool s_inflater_ready;

// Inflates one complete zlib stream into out (*out_len bytes of room);
// Z_OK when the stream ended, with *out_len the bytes produced.
int inflate_section(uint8_t* out, uLongf* out_len, const uint8_t* in, uLong in_len) {
    if (!s_inflater_ready) {
        s_inflater = z_stream{};
        if (inflateInit(&s_inflater) != Z_OK)
            return Z_MEM_ERROR;
        s_inflater_ready = true;
    } else if (inflateReset(&s_inflater) != Z_OK) {
        return Z_STREAM_ERROR;
    }
    s_inflater.next_in = const_cast<Bytef*>(in);
    s_inflater.avail_in = uInt(in_len);
    s_inflater.next_out = out;
    s_inflater.avail_out = uInt(*out_len);
    const int rc = inflate(&s_inflater, Z_FINISH);
    *out_len = s_inflater.total_out;
    if (rc == Z_STREAM_END)
        return Z_OK;
    return rc == Z_OK || rc == Z_NEED_DICT ? Z_DATA_ERROR : rc;
}

// No section of a real image is larger than RAM: a buffer a hostile image
// made larger is not kept.
void trim_inflate_buffers() {
    for (std::vector<uint8_t>& buffer : s_inflated)
        if (buffer.capacity() > kRamBytes)
            std::vector<uint8_t>().swap(buffer);
}

// The fixed payload size of a core section; -1 when the section's owner
// decides (devices), -2 for the interrupt section (8 or 12), -3 for the dirty
// bitmap (whole words).
int64_t fixed_size(uint32_t id) {
    switch (id) {
    case BOOT_STATE_CPU:
        return PSX_CPU_REGISTER_FILE_BYTES;
    case BOOT_STATE_RAM:
        return kRamBytes;
    case BOOT_STATE_SCRATCHPAD:
        return kScratchpadBytes;
    case BOOT_STATE_INTERRUPTS:
        return -2;
    case BOOT_STATE_TIMERS:
        return TIMERS_SNAPSHOT_SIZE;
    case BOOT_STATE_CYCLES:
        return 8;
    case BOOT_STATE_VRAM:
        return kVramBytes;
    case BOOT_STATE_SPU_RAM:
        return spu_get_ram_bytes();
    case BOOT_STATE_ICACHE:
        return kIcacheBytes;
    case BOOT_STATE_SCHEDULER:
        return PSX_SCHEDULER_SNAPSHOT_SIZE;
    case BOOT_STATE_DIRTY_RAM:
        return -3;
    default:
        return -1;
    }
}

bool size_fits(uint32_t id, uint64_t len) {
    const int64_t want = fixed_size(id);
    if (want >= 0)
        return len == uint64_t(want);
    if (want == -2)
        return len == 8 || len == 12;
    if (want == -3)
        return len % 4 == 0 && len <= 4 * 4096;
    return true;
}

// Frames, size-checks and then inflates every section; nothing is applied.
// The whole framing (lengths, flags, declared sizes, repeated and missing
// sections) is checked before the first byte is inflated, so that a damaged
// header costs no inflation. Prints the reason of a refusal.
bool decode(const uint8_t* data, size_t len, std::vector<Section>* out, double* inflate_ms) {
    const uint32_t count = get_u32(data + 28);
    if (count == 0) {
        reject("section count 0");
        return false;
    }
    uint64_t pos = BOOT_STATE_HEADER_BYTES;
    uint64_t inflated_total = 0;
    uint32_t mask = 0;
    out->clear();
    for (uint32_t n = 0; n < count; n++) {
        if (len - pos < BOOT_STATE_SECTION_HEADER_BYTES) {
            if (len - pos < 4)
                reject("section %u of %u truncated at %zu", n + 1, count, len);
            else
                reject("section %u truncated at %zu", get_u32(data + pos), len);
            return false;
        }
        const uint32_t id = get_u32(data + pos);
        const uint32_t flags = get_u32(data + pos + 4);
        const uint32_t slen = get_u32(data + pos + 8);
        pos += BOOT_STATE_SECTION_HEADER_BYTES;
        if (slen > BOOT_STATE_MAX_BYTES || slen > len - pos) {
            reject("section %u truncated at %zu", id, len);
            return false;
        }
        const uint8_t* payload = data + pos;
        pos += slen;
        if (id == 0 || id > BOOT_STATE_SCHEDULER)
            continue; // a later build's section: skipped
        // Applied in file order the last copy would win, after the checks
        // had looked at the first: a section comes once or the image is refused.
        if (mask >> id & 1) {
            reject("section %u repeated", id);
            return false;
        }
        Section s;
        s.id = id;
        if (flags == 1) {
            if (slen < 4) {
                reject("section %u (%s): compressed payload of %u bytes", id, section_name(id), slen);
                return false;
            }
            const uint32_t raw_len = get_u32(payload);
            if (raw_len == 0 || raw_len > BOOT_STATE_MAX_BYTES || !size_fits(id, raw_len)) {
                reject("section %u (%s): inflated size %u", id, section_name(id), raw_len);
                return false;
            }
            inflated_total += raw_len;
            if (inflated_total > BOOT_STATE_MAX_BYTES) {
                reject("section %u (%s): images inflate to more than %u bytes", id, section_name(id),
                       BOOT_STATE_MAX_BYTES);
                return false;
            }
            s.data = payload + 4;
            s.packed = slen - 4;
            s.len = raw_len;
        } else if (flags == 0) {
            if (!size_fits(id, slen)) {
                reject("section %u (%s): size %u", id, section_name(id), slen);
                return false;
            }
            s.data = payload;
            s.len = slen;
        } else {
            reject("section %u (%s): flags %u", id, section_name(id), flags);
            return false;
        }
        mask |= 1u << id;
        out->push_back(std::move(s));
    }
    if ((mask & kRequiredMask) != kRequiredMask) {
        for (uint32_t id = 1; id <= BOOT_STATE_SCHEDULER; id++)
            if ((kRequiredMask >> id & 1) && !(mask >> id & 1)) {
                reject("section %u (%s): missing", id, section_name(id));
                break;
            }
        return false;
    }
    for (Section& s : *out) {
        if (!s.packed)
            continue;
        const double t0 = boot_state_mono_ms();
        std::vector<uint8_t>& buffer = s_inflated[s.id];
        if (buffer.size() < s.len)
            buffer.resize(s.len);
        uLongf got = s.len;
        const int rc = inflate_section(buffer.data(), &got, s.data, s.packed);
        *inflate_ms += boot_state_mono_ms() - t0;
        if (rc != Z_OK || got != s.len) {
            reject("section %u (%s): inflate failed (zlib %d, %lu of %u bytes)", s.id, section_name(s.id), rc,
                   (unsigned long)got, s.len);
            return false;
        }
        s.data = buffer.data();
        s.packed = 0;
    }
    return true;
}

struct ApplyTimes {
    double ram = 0, vram = 0, spuram = 0, other = 0;
};

// Applies one checked section; false (with its reason printed) when the
// device refuses it.
bool apply_section(const Section& s, CPUState* cpu, ApplyTimes* times) {
    const double t0 = boot_state_mono_ms();
    double* phase = &times->other;
    bool ok = true;
    const char* why = "refused by its reader";
    switch (s.id) {
    case BOOT_STATE_CPU:
        memcpy(cpu->gpr, s.data, PSX_CPU_REGISTER_FILE_BYTES);
        gte_canonicalize_cpu_state(cpu);
        break;
    case BOOT_STATE_RAM:
        memcpy(memory_get_ram_ptr(), s.data, kRamBytes);
        psx_kernel_bless_note_range(0, kRamBytes);
        phase = &times->ram;
        break;
    case BOOT_STATE_SCRATCHPAD:
        memcpy(memory_get_scratchpad_ptr(), s.data, kScratchpadBytes);
        break;
    case BOOT_STATE_INTERRUPTS:
        i_stat = get_u32(s.data);
        i_mask = get_u32(s.data + 4);
        interrupts_set_cycles_since_vblank(s.len == 12 ? get_u32(s.data + 8) : 0);
        break;
    case BOOT_STATE_TIMERS:
        ok = timers_snapshot_read(s.data, int(s.len)) != 0;
        if (!ok)
            why = timers_snapshot_refusal();
        break;
    case BOOT_STATE_CYCLES:
        psx_cycle_count = get_u64(s.data);
        break;
    case BOOT_STATE_GPU:
        ok = gpu_snapshot_read(s.data, s.len);
        if (!ok)
            why = gpu_snapshot_refusal();
        break;
    case BOOT_STATE_VRAM: {
        // The renderer wants aligned pixels; a raw payload may sit at any offset.
        std::vector<uint16_t> aligned;
        const uint16_t* pixels = reinterpret_cast<const uint16_t*>(s.data);
        if (reinterpret_cast<uintptr_t>(s.data) & 1) {
            aligned.resize(kVramPixels);
            memcpy(aligned.data(), s.data, kVramBytes);
            pixels = aligned.data();
        }
        gr_vram_transfer_in(0, 0, 1024, 512, pixels);
        if (gpu_vram_dirty_tracking()) {
            memcpy(s_vram_mirror, s.data, kVramBytes);
            s_vram_mirror_valid = true;
            gpu_vram_dirty_clear();
        } else {
            s_vram_mirror_valid = false;
        }
        phase = &times->vram;
        break;
    }
    case BOOT_STATE_SPU:
        ok = spu_snapshot_read(s.data, int(s.len)) != 0;
        break;
    case BOOT_STATE_SPU_RAM:
        memcpy(spu_get_ram_ptr(), s.data, s.len);
        phase = &times->spuram;
        break;
    case BOOT_STATE_CDROM:
        ok = cdrom_snapshot_read(s.data, s.len) != 0;
        break;
    case BOOT_STATE_DMA:
        ok = dma_snapshot_read(s.data, s.len) != 0;
        break;
    case BOOT_STATE_SIO:
        ok = sio_snapshot_read(s.data, s.len) != 0;
        break;
    case BOOT_STATE_MDEC:
        ok = mdec_snapshot_read(s.data, s.len) != 0;
        break;
    case BOOT_STATE_ICACHE:
        memcpy(g_psx_icache_tv, s.data, kIcacheBytes);
        break;
    case BOOT_STATE_DIRTY_RAM: {
        std::vector<uint32_t> words(s.len / 4);
        for (size_t i = 0; i < words.size(); i++)
            words[i] = get_u32(s.data + 4 * i);
        dirty_ram_set_bitmap_words(words.data(), uint32_t(words.size()));
        break;
    }
    case BOOT_STATE_SCHEDULER:
        ok = psx_scheduler_snapshot_read(s.data, int(s.len), cpu) != 0;
        if (!ok)
            why = "return TCB not in the kernel's thread table, or reserved bytes set";
        break;
    default:
        break;
    }
    *phase += boot_state_mono_ms() - t0;
    if (!ok)
        reject("section %u (%s): %s", s.id, section_name(s.id), why && why[0] ? why : "refused by its reader");
    return ok;
}

bool apply_all(const std::vector<Section>& sections, CPUState* cpu, ApplyTimes* times) {
    for (const Section& s : sections)
        if (!apply_section(s, cpu, times))
            return false;
    return true;
}

// The resume pc and sp of a decoded CPU section.
void context_of(const std::vector<Section>& sections, uint32_t* pc, uint32_t* sp) {
    *pc = *sp = 0;
    for (const Section& s : sections)
        if (s.id == BOOT_STATE_CPU) {
            *sp = get_u32(s.data + 4 * 29);
            *pc = get_u32(s.data + 4 * 32);
        }
}

struct LoadTimes : ApplyTimes {
    double inflate = 0;
};
LoadTimes s_load_times;

// Puts the machine back from the restore point; a restore point that cannot
// be applied leaves no machine to run.
void restore(CPUState* cpu, const CPUState& cpu_before) {
    std::vector<Section> previous;
    double ignored = 0;
    ApplyTimes ignored_times;
    if (!decode(s_restore_point, s_restore_len, &previous, &ignored) || !apply_all(previous, cpu, &ignored_times))
        psx_fatal_halt("boot_state: the machine could not be put back after a refused load");
    *cpu = cpu_before;
}

// One load, all or nothing (see boot_state_load_checked).
bool load_transaction(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                      BootStateContextCheck context_ok) {
    s_load_times = LoadTimes{};
    char reason[256];
    if (!boot_state_check_buffer(data, len, bios_checksum, entry_pc, reason, sizeof reason)) {
        reject("%s", reason[0] ? reason : "unknown");
        return false;
    }
    if (!cpu) {
        reject("no CPU record");
        return false;
    }
    std::vector<Section> sections;
    if (!decode(data, len, &sections, &s_load_times.inflate))
        return false;
    uint32_t pc = 0, sp = 0;
    context_of(sections, &pc, &sp);
    if (context_ok && !context_ok(pc, sp)) {
        fprintf(stderr, "boot_state: context pc=0x%08X sp=0x%08X refused\n", pc, sp);
        reject("invalid guest PC or stack");
        return false;
    }

    // The machine as it is, to put back should a device refuse its section
    // or the applied context fail the caller's test.
    const CPUState cpu_before = *cpu;
    s_applies_begun++;
    if (!save_buffer_reuse(cpu, bios_checksum, entry_pc, &s_restore_point, &s_restore_capacity, &s_restore_len,
                           true)) {
        reject("no memory for the restore point");
        return false;
    }
    if (!apply_all(sections, cpu, &s_load_times)) {
        restore(cpu, cpu_before);
        return false;
    }
    if (context_ok && !context_ok(cpu->pc, cpu->gpr[29])) {
        fprintf(stderr, "boot_state: applied context pc=0x%08X sp=0x%08X refused\n", cpu->pc, cpu->gpr[29]);
        restore(cpu, cpu_before);
        reject("invalid guest PC or stack");
        return false;
    }
    overlay_watch_invalidate_after_ram_restore();
    return true;
}

// Reads a state file whole. A directory, a FIFO or a device is refused
// without blocking, and the size is checked before any byte is read. On a
// refusal `reason` says why: "empty", "larger than any state", "not a
// regular file", or the system's reason.
bool read_whole_file(const char* path, std::vector<uint8_t>* out, bool report, char* reason, size_t reason_size) {
    auto refuse = [&](const char* why) {
        snprintf(reason, reason_size, "%s", why);
        return false;
    };
    if (!path || !*path) {
        if (report)
            fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
        return refuse("empty");
    }
    FILE* f = regular_file_open(path, nullptr);
    if (!f) {
        const int error = errno;
        if (report)
            fprintf(stderr, "boot_state: reject — missing %s\n", path);
        struct stat st;
        if (error == ENOENT && lstat(path, &st) != 0)
            return refuse("empty"); // no file at all: nothing was saved there
        return refuse(error == EINVAL ? "not a regular file" : strerror(error));
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        const int error = errno;
        fclose(f);
        return refuse(strerror(error));
    }
    const long long size = (long long)st.st_size;
    if (size < (long long)BOOT_STATE_HEADER_BYTES || size > (long long)BOOT_STATE_MAX_BYTES) {
        if (report)
            fprintf(stderr, "boot_state: reject — bad size %lld for %s\n", size, path);
        fclose(f);
        if (size == 0)
            return refuse("empty");
        return refuse(size > (long long)BOOT_STATE_MAX_BYTES ? "larger than any state" : "shorter than any state");
    }
    out->resize(size_t(size));
    // Straight into the image: a stream's buffer would only be a copy more.
    errno = 0;
    const bool ok = file_read_at(fileno(f), 0, out->data(), out->size());
    const int error = errno;
    fclose(f);
    return ok || refuse(strerror(error ? error : EIO));
}

void append_reason(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void append_reason(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0)
        return;
    size_t used = strlen(buffer);
    if (used > 0) {
        if (used + 2 >= size)
            return; // no room after the comma
        buffer[used++] = ',';
        buffer[used] = 0;
    }
    if (used + 1 >= size)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
}

} // namespace

extern "C" {

int boot_state_write_file_atomic(const char* path, const void* data, size_t len, char* error, size_t error_size) {
    if (error && error_size)
        error[0] = 0;
    if (!path || !path[0] || (!data && len)) {
        if (error && error_size)
            snprintf(error, error_size, "no path or data");
        return 0;
    }
    const int failed = file_replace_write(path, data, len, kStateWrite, true);
    if (failed && error && error_size)
        snprintf(error, error_size, "%s", file_replace_error_text(failed));
    return failed ? 0 : 1;
}

int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
    if (!path || !path[0])
        return 0;
    FileReplace replace;
    if (file_replace_begin(&replace, path, kStateWrite) != 0)
        return 0;
    Writer w;
    w.file = file_replace_stream(&replace);
    if (!w.file) {
        file_replace_abandon(&replace);
        return 0;
    }
    bool ok = save_to(&w, cpu, bios_checksum, entry_pc);
    ok = (fclose(w.file) == 0) && ok;
    if (!ok) {
        file_replace_abandon(&replace);
        return 0;
    }
    return file_replace_commit(&replace, true) == 0 ? 1 : 0;
}

int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                           size_t* out_len) {
    return save_buffer(cpu, bios_checksum, entry_pc, out_data, out_len, false, false, 2097152) ? 1 : 0;
}

int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out_data,
                               size_t* out_len) {
    return save_buffer(cpu, bios_checksum, entry_pc, out_data, out_len, true, false, kRawInitialBytes) ? 1 : 0;
}

int boot_state_save_buffer_raw_reuse(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buffer,
                                     size_t* capacity, size_t* out_len) {
    return save_buffer_reuse(cpu, bios_checksum, entry_pc, buffer, capacity, out_len) ? 1 : 0;
}

int boot_state_check_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_size) {
    if (reason && reason_size)
        reason[0] = 0;
    if (!data || len < BOOT_STATE_HEADER_BYTES) {
        append_reason(reason, reason_size, "missing_or_truncated");
        return 0;
    }
    if (len > BOOT_STATE_MAX_BYTES) {
        append_reason(reason, reason_size, "too_large");
        return 0;
    }
    bool ok = true;
    const uint32_t magic = get_u32(data), version = get_u32(data + 4), bios = get_u32(data + 8),
                   entry = get_u32(data + 12), hash = get_u32(data + 16), abi = get_u32(data + 20),
                   codegen = get_u32(data + 24);
    if (magic != BOOT_STATE_MAGIC) {
        ok = false;
        append_reason(reason, reason_size, "magic=%08X(want %08X)", magic, BOOT_STATE_MAGIC);
    }
    if (version != BOOT_STATE_VERSION) {
        ok = false;
        append_reason(reason, reason_size, "version=%u(want %u..%u)", version, BOOT_STATE_VERSION,
                      BOOT_STATE_VERSION);
    }
    if (bios != bios_checksum) {
        ok = false;
        append_reason(reason, reason_size, "bios=%08X(want %08X)", bios, bios_checksum);
    }
    if (entry != entry_pc) {
        ok = false;
        append_reason(reason, reason_size, "entry=%08X(want %08X)", entry, entry_pc);
    }
    if (hash != TarnisV4::kOverlayCodegenHash) {
        ok = false;
        append_reason(reason, reason_size, "codegen_hash=%08X(want %08X)", hash, TarnisV4::kOverlayCodegenHash);
    }
    if (abi != uint32_t(BOOT_STATE_ABI_TAG)) {
        ok = false;
        append_reason(reason, reason_size, "abi_tag=%d(want %d)", int32_t(abi), BOOT_STATE_ABI_TAG);
    }
    if (codegen != uint32_t(TarnisV4::kOverlayCodegenVersion)) {
        ok = false;
        append_reason(reason, reason_size, "codegen_ver=%u(want %u)", codegen,
                      uint32_t(TarnisV4::kOverlayCodegenVersion));
    }
    return ok ? 1 : 0;
}

int boot_state_load_checked(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                            CPUState* cpu, BootStateContextCheck context_ok, char* reason, size_t reason_size) {
    const double start = boot_state_mono_ms();
    s_reason[0] = 0;
    const bool ok = load_transaction(data, len, bios_checksum, entry_pc, cpu, context_ok);
    trim_inflate_buffers();
    if (reason && reason_size)
        snprintf(reason, reason_size, "%s", ok ? "" : s_reason[0] ? s_reason : "refused");
    if (!ok)
        return 0;
    fprintf(stderr,
            "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
            "apply_other=%.1f total=%.1f ms (file=%zu)\n",
            s_load_times.inflate, s_load_times.ram, s_load_times.vram, s_load_times.spuram, s_load_times.other,
            boot_state_mono_ms() - start, len);
    return 1;
}

int boot_state_load_buffer(const uint8_t* data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* cpu) {
    return boot_state_load_checked(data, len, bios_checksum, entry_pc, cpu, nullptr, nullptr, 0);
}

int boot_state_load_file_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                                 BootStateContextCheck context_ok, char* reason, size_t reason_size) {
    std::vector<uint8_t> image;
    char why[160];
    if (!read_whole_file(path, &image, true, why, sizeof why)) {
        if (reason && reason_size)
            snprintf(reason, reason_size, "%s", why);
        return 0;
    }
    return boot_state_load_checked(image.data(), image.size(), bios_checksum, entry_pc, cpu, context_ok, reason,
                                   reason_size);
}

uint64_t boot_state_applies_begun(void) {
    return s_applies_begun;
}

int boot_state_undo_last_load(CPUState* cpu) {
    if (!cpu || !s_restore_len)
        return 0;
    restore(cpu, *cpu);
    return 1;
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
    return boot_state_load_file_checked(path, bios_checksum, entry_pc, cpu, nullptr, nullptr, 0);
}

int boot_state_peek_cpu_context_buffer(const uint8_t* data, size_t len, uint32_t* out_pc, uint32_t* out_sp,
                                       uint32_t* out_ra) {
    if (!out_pc || !out_sp || !out_ra)
        return 0;
    *out_pc = *out_sp = *out_ra = 0;
    if (!data || len < BOOT_STATE_HEADER_BYTES || len > BOOT_STATE_MAX_BYTES)
        return 0;
    const uint32_t version = get_u32(data + 4);
    const uint32_t count = get_u32(data + 28);
    uint64_t pos = BOOT_STATE_HEADER_BYTES;
    for (uint32_t n = 0; n < count; n++) {
        if (len - pos < BOOT_STATE_SECTION_HEADER_BYTES)
            return 0;
        const uint32_t id = get_u32(data + pos), flags = get_u32(data + pos + 4), slen = get_u32(data + pos + 8);
        pos += BOOT_STATE_SECTION_HEADER_BYTES;
        if (slen > BOOT_STATE_MAX_BYTES || slen > len - pos)
            return 0;
        const uint8_t* payload = data + pos;
        pos += slen;
        if (id != BOOT_STATE_CPU)
            continue;
        uint8_t words[PSX_CPU_REGISTER_FILE_BYTES];
        if (version >= 4 && flags == 1) {
            if (slen < 4 || get_u32(payload) != PSX_CPU_REGISTER_FILE_BYTES)
                return 0;
            uLongf got = sizeof words;
            if (inflate_section(words, &got, payload + 4, slen - 4) != Z_OK || got != sizeof words)
                return 0;
        } else {
            if (flags != 0 || slen != PSX_CPU_REGISTER_FILE_BYTES)
                return 0;
            memcpy(words, payload, sizeof words);
        }
        *out_sp = get_u32(words + 4 * 29);
        *out_ra = get_u32(words + 4 * 31);
        *out_pc = get_u32(words + 4 * 32);
        return 1;
    }
    return 0;
}

int boot_state_peek_cpu_context(const char* path, uint32_t* out_pc, uint32_t* out_sp, uint32_t* out_ra) {
    if (out_pc && out_sp && out_ra)
        *out_pc = *out_sp = *out_ra = 0;
    std::vector<uint8_t> image;
    char reason[160];
    if (!read_whole_file(path, &image, false, reason, sizeof reason))
        return 0;
    return boot_state_peek_cpu_context_buffer(image.data(), image.size(), out_pc, out_sp, out_ra);
}

uint32_t boot_state_last_vram_dirty_rows(void) {
    return s_last_vram_dirty_rows;
}

int boot_state_last_vram_incremental(void) {
    return s_last_vram_incremental ? 1 : 0;
}

void boot_state_vram_mirror_reset(void) {
    s_vram_mirror_valid = false;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = false;
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
    snprintf(s_capture_path, sizeof s_capture_path, "%s", path ? path : "");
    s_capture_bios = bios_checksum;
    s_capture_entry = entry_pc;
}

void boot_state_trigger_capture(CPUState* cpu) {
    if (!s_capture_path[0])
        return;
    char path[sizeof s_capture_path];
    memcpy(path, s_capture_path, sizeof path);
    s_capture_path[0] = 0; // at most once per arming, also when it fails
    boot_state_save(cpu, s_capture_bios, s_capture_entry, path);
}

} // extern "C"
