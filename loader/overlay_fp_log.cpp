// The native-call log: for the last 65,536 dispatches of generated or
// interpreted overlay functions, the registers going in and coming out and
// their CRC-32 fingerprints, written out as JSON for offline comparison.
// Off unless PSX_OVERLAY_FP_LOG is set; the ring is allocated on first use.
#include "loader/overlay_loader.h"

#include "core/checksum.h"
#include "core/clock.h"
#include "core/cpu_state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kFpRecords = 65536;

struct FpRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t address;
    uint32_t in_crc;
    uint32_t out_crc;
    int32_t native;
    uint32_t in_regs[34];
    uint32_t out_regs[34];
};

FpRecord* s_fp_ring;
uint64_t s_fp_seq; // records appended so far
int s_fp_enabled = -1;

// Registers 1 to 31, hi and lo: 132 little-endian bytes.
uint32_t snap_crc(const uint32_t* regs) {
    uint8_t bytes[33 * 4];
    for (int i = 0; i < 33; i++)
        for (int b = 0; b < 4; b++)
            bytes[i * 4 + b] = uint8_t(regs[i + 1] >> (8 * b));
    return crc32_compute(bytes, sizeof bytes);
}

void write_regs(FILE* f, const uint32_t* regs) {
    for (int i = 0; i < 34; i++)
        fprintf(f, "%s\"0x%08X\"", i ? "," : "", regs[i]);
}

} // namespace

extern "C" {

int overlay_fp_enabled(void) {
    if (s_fp_enabled < 0) {
        const char* v = getenv("PSX_OVERLAY_FP_LOG");
        s_fp_enabled = v && *v && *v != '0' ? 1 : 0;
    }
    return s_fp_enabled;
}

void overlay_regs_snap(OverlayRegsSnap* out, const CPUState* cpu) {
    memcpy(out->regs, cpu->gpr, sizeof cpu->gpr);
    out->regs[32] = cpu->hi;
    out->regs[33] = cpu->lo;
}

uint32_t overlay_regs_crc(const CPUState* cpu) {
    OverlayRegsSnap snap;
    overlay_regs_snap(&snap, cpu);
    return snap_crc(snap.regs);
}

int overlay_fp_log(uint32_t address, const OverlayRegsSnap* before, CPUState* cpu, int native) {
    OverlayRegsSnap after;
    overlay_regs_snap(&after, cpu);
    const uint32_t out_crc = snap_crc(after.regs);
    if (!s_fp_ring) {
        s_fp_ring = static_cast<FpRecord*>(calloc(kFpRecords, sizeof(FpRecord)));
        if (!s_fp_ring)
            return int(out_crc);
    }
    FpRecord& r = s_fp_ring[s_fp_seq & (kFpRecords - 1)];
    r.seq = s_fp_seq++;
    r.cycle = psx_get_cycle_count();
    r.address = address & 0x1FFFFFFFu;
    memcpy(r.in_regs, before->regs, sizeof r.in_regs);
    memcpy(r.out_regs, after.regs, sizeof r.out_regs);
    r.in_crc = snap_crc(r.in_regs);
    r.out_crc = out_crc;
    r.native = native;
    return int(out_crc);
}

int overlay_loader_write_fp_stream(FILE* f) {
    bool ok = fputc('[', f) != EOF;
    const uint64_t count = s_fp_ring ? (s_fp_seq < kFpRecords ? s_fp_seq : kFpRecords) : 0;
    for (uint64_t seq = s_fp_seq - count; seq < s_fp_seq; seq++) {
        const FpRecord& r = s_fp_ring[seq & (kFpRecords - 1)];
        if (seq != s_fp_seq - count)
            fputs(",\n", f);
        fprintf(f,
                "{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,"
                "\"in_regs\":[",
                (unsigned long long)r.seq, (unsigned long long)r.cycle, r.address, r.in_crc, r.out_crc, r.native);
        write_regs(f, r.in_regs);
        fputs("],\"out_regs\":[", f);
        write_regs(f, r.out_regs);
        fputs("]}", f);
    }
    ok = fputs("]\n", f) >= 0 && ok;
    // The stream's error flag holds any write that failed on the way.
    ok = fflush(f) == 0 && !ferror(f) && ok;
    return ok ? int(count) : -1;
}

int overlay_loader_write_fp_file(const char* path) {
    FILE* f = path ? fopen(path, "w") : nullptr;
    if (!f)
        return -1;
    const int count = overlay_loader_write_fp_stream(f);
    return fclose(f) == 0 ? count : -1;
}

} // extern "C"
