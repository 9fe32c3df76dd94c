// Crossing probe and dispatch-site records: diagnostics of the boundary
// between native code and the dispatcher.
//
// The probe counts, per presented frame, the calls that generated libraries
// make back into the dispatcher for watched targets, keeps a detail ring and
// a per-frame summary ring, and can stop the run when one frame crosses more
// often than an armed threshold: native and interpreted code calling each
// other in a loop. The site records count the dirty-RAM dispatches of two
// fixed guest functions per frame. Neither is on a hot path: the probe runs
// only for watched targets, the site records cost two compares per dispatch.
//
// The JSON writers go into fixed buffers of the crash report and the debug
// server: they append whole records only, reserve room for the text that
// closes what they opened, and report the bytes actually in the buffer.
#include "core/crossing_probe.h"

#include "core/clock.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "debug/debug_hooks.h"
#include "debug/text_buffer.h"
#include "host/present.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kWatchMax = 32;
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr uint32_t kHotTarget = 0x8001A954u;

constexpr uint64_t kDetailSize = 16384;
constexpr uint64_t kSummarySize = 512;
constexpr uint64_t kSiteHistorySize = 32;
static_assert((kDetailSize & (kDetailSize - 1)) == 0 && (kSummarySize & (kSummarySize - 1)) == 0 &&
                  (kSiteHistorySize & (kSiteHistorySize - 1)) == 0,
              "rings are indexed by sequence & (size - 1)");

// The probed dispatch callback is the only caller: every record is a
// resolved call ("RES"), noted on the call (site 20) and the return (21).
constexpr uint8_t kOpResolved = 6;
constexpr uint8_t kSiteCall = 20;

const char* const kTripReason = "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over "
                                "armed threshold — see xprobe rings)";

struct DetailRecord {
    uint32_t frame;
    uint64_t cycle;
    uint32_t source; // return address passed with the call
    uint32_t target;
    uint32_t data; // r4 on the call, r2 on the return
    uint32_t sp, ra;
    uint32_t host_stack; // nothing measures it: always 0
    uint32_t i_stat, i_mask;
    uint16_t depth;
    uint8_t op, site;
};

struct SummaryRecord {
    uint32_t frame, crossings, hot_crossings;
    int32_t depth_max;
    uint32_t host_stack;
    uint64_t cycles;
};

uint32_t s_watch[kWatchMax];
int s_watch_count;
bool s_watch_initialised;

bool s_env_read;
bool s_tripped;

uint32_t s_frame = kNoFrame;
uint32_t s_crossings;
uint32_t s_hot_crossings;
int32_t s_depth_max;
uint64_t s_frame_first_cycle;
uint32_t s_first_depth_frame = kNoFrame;
uint64_t s_first_depth_cycle;

DetailRecord s_detail[kDetailSize];
uint64_t s_detail_seq;
SummaryRecord s_summary[kSummarySize];
uint64_t s_summary_seq;

struct SiteRecord {
    struct {
        uint32_t frame, count;
        uint64_t cycle;
    } history[kSiteHistorySize];
    uint64_t seq;
    uint32_t count;
    uint32_t frame = kNoFrame;
    uint32_t max_per_frame;
};

// Nothing counts into the first record yet; it is reported with its
// initial values like the others.
enum { kSiteReentryHot, kSiteDispatchHot, kSiteDispatchOther, kSiteCount };
SiteRecord s_sites[kSiteCount];
const char* const kSiteNames[kSiteCount] = {"reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264"};

void parse_watch_list(const char* list) {
    s_watch_count = 0;
    s_watch_initialised = true;
    if (!list)
        return;
    const char* p = list;
    while (s_watch_count < kWatchMax) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';')
            p++;
        if (!*p)
            break;
        char* end = nullptr;
        const unsigned long value = strtoul(p, &end, 0);
        if (end == p)
            break;
        s_watch[s_watch_count++] = uint32_t(value) & 0x1FFFFFFFu;
        p = end;
    }
}

void read_env_thresholds() {
    s_env_read = true;
    struct {
        const char* name;
        int32_t* threshold;
    } const vars[] = {{"PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip},
                      {"PSX_XPROBE_STK_KB", &g_xprobe_stk_kb},
                      {"PSX_XPROBE_WARMUP", &g_xprobe_warmup}};
    for (const auto& v : vars) {
        const char* text = getenv(v.name);
        if (text && text[0])
            *v.threshold = atoi(text);
    }
}

void close_frame_summary(uint64_t now) {
    SummaryRecord& s = s_summary[s_summary_seq & (kSummarySize - 1)];
    s = {s_frame, s_crossings, s_hot_crossings, s_depth_max, 0, now - s_frame_first_cycle};
    s_summary_seq++;
}

// ---- Bounded text ----

// Appends the record text whole within the first `limit` bytes of buf, or
// nothing. Returns whether it was appended.
bool append_whole(char* buf, size_t limit, size_t* len, const char* text) {
    const size_t before = *len;
    if (text_appendf(buf, limit, len, "%s", text))
        return true;
    *len = before;
    buf[before] = '\0';
    return false;
}

// The bytes left in a buffer of `size` once `reserve` bytes are kept back,
// as the limit to pass to append_whole.
size_t limit_before(size_t size, size_t reserve) {
    return size > reserve ? size - reserve : 0;
}

// The per-record margin of the writers: more records only while the text is
// shorter than size - margin.
bool below_margin(size_t len, size_t size, size_t margin) {
    return len + margin < size;
}

const char* watched_op_name(uint8_t op) {
    static const char* const names[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    return op < 7 ? names[op] : "?";
}

const char* detail_op_name(uint8_t op) {
    static const char* const names[] = {"JAL", "JALR", "JR", "J", "DD", "BR"};
    return op < 6 ? names[op] : "?";
}

int format_watched(char* out, size_t cap, const char* sep, const DetailRecord& r, const char* op, const char* tail) {
    return snprintf(out, cap,
                    "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                    "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u%s",
                    sep, r.frame, (unsigned long long)r.cycle, op, r.site, r.source, r.target, r.data, r.sp, r.ra,
                    r.depth, r.host_stack, tail);
}

} // namespace

extern "C" {

int32_t g_xprobe_frame_trip = 0;
int32_t g_xprobe_stk_kb = 0;
int32_t g_xprobe_warmup = 0;
int32_t g_mixed_depth = 0;

DirtyInsnLogEntry g_dirty_ram_insn_log;
uint64_t g_dirty_ram_insn_log_seq = 0;

static_assert(sizeof(DirtyInsnLogEntry) == 112, "the instruction-log slot is one 112-byte record");

void dirty_ram_xprobe_watch_set(const char* list) {
    parse_watch_list(list);
}

int dirty_ram_xprobe_watch_count(void) {
    return s_watch_count;
}

int dirty_ram_xprobe_watch_get(int i, uint32_t* out) {
    if (i < 0 || i >= s_watch_count)
        return 0;
    if (out)
        *out = s_watch[i];
    return 1;
}

bool g_xprobe_watch(uint32_t addr) {
    if (!s_watch_initialised)
        parse_watch_list(getenv("PSX_XPROBE_WATCH"));
    const uint32_t phys = addr & 0x1FFFFFFFu;
    for (int i = 0; i < s_watch_count; i++)
        if (s_watch[i] == phys)
            return true;
    return false;
}

void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup) {
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    s_tripped = false;
}

int dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ret, uint8_t is_return) {
    if (!g_xprobe_watch(target))
        return 0;

    const uint32_t frame = uint32_t(s_frame_count);
    const uint64_t now = psx_get_cycle_count();
    if (frame == s_frame) {
        s_crossings++;
    } else {
        if (s_frame != kNoFrame)
            close_frame_summary(now);
        s_frame = frame;
        s_crossings = 1;
        s_hot_crossings = 0;
        s_depth_max = 0;
        g_mixed_depth = 0;
        s_frame_first_cycle = now;
    }
    if (target == kHotTarget)
        s_hot_crossings++;
    if (g_mixed_depth > s_depth_max)
        s_depth_max = g_mixed_depth;
    if (g_mixed_depth > 0 && s_first_depth_frame == kNoFrame) {
        s_first_depth_frame = frame;
        s_first_depth_cycle = now;
    }

    DetailRecord& d = s_detail[s_detail_seq & (kDetailSize - 1)];
    const int32_t depth = g_mixed_depth < 0 ? 0 : g_mixed_depth > 65535 ? 65535 : g_mixed_depth;
    d = {frame,
         now,
         ret,
         target,
         is_return ? cpu->gpr[2] : cpu->gpr[4],
         cpu->gpr[29],
         cpu->gpr[31],
         0,
         i_stat,
         i_mask,
         uint16_t(depth),
         kOpResolved,
         uint8_t(kSiteCall + (is_return ? 1 : 0))};
    s_detail_seq++;

    if (!s_env_read)
        read_env_thresholds();

    if (!s_tripped && int64_t(frame) >= int64_t(g_xprobe_warmup) && g_xprobe_frame_trip > 0 &&
        s_crossings > uint32_t(g_xprobe_frame_trip)) {
        s_tripped = true;
        psx_fatal_halt(kTripReason);
    }
    return 0;
}

int dirty_ram_xprobe_json(char* buf, int size_in) {
    // Every request closes the current frame's summary so far.
    if (s_frame != kNoFrame)
        close_frame_summary(psx_get_cycle_count());
    if (!buf || size_in <= 0)
        return 0;
    const size_t size = size_t(size_in);
    buf[0] = '\0';

    static const char kWatchedOpen[] = "    \"watched\": [";
    static const char kSummaryOpen[] = "],\n    \"summary\": [";
    static const char kDetailOpen[] = "],\n    \"detail\": [";
    static const char kClose[] = "]\n  }";
    const size_t close_len = sizeof kClose - 1;
    const size_t detail_reserve = sizeof kDetailOpen - 1 + close_len;
    const size_t summary_reserve = sizeof kSummaryOpen - 1 + detail_reserve;

    char header[512];
    snprintf(header, sizeof header,
             "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n"
             "    \"first_depth_frame\": %u, \"first_depth_cycle\": %llu,\n"
             "    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n%s",
             s_tripped ? 1 : 0, s_frame, g_mixed_depth, s_first_depth_frame, (unsigned long long)s_first_depth_cycle,
             g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup, kWatchedOpen);
    size_t len = 0;
    if (!append_whole(buf, limit_before(size, summary_reserve), &len, header))
        return 0;

    char record[512];
    const uint64_t detail_count = s_detail_seq < kDetailSize ? s_detail_seq : kDetailSize;
    const uint64_t detail_first = s_detail_seq - detail_count;

    const size_t watched_limit = limit_before(size, summary_reserve);
    bool first = true;
    for (uint64_t seq = detail_first; seq < s_detail_seq && below_margin(len, size, 240); seq++) {
        const DetailRecord& r = s_detail[seq & (kDetailSize - 1)];
        if (r.op != kOpResolved && !g_xprobe_watch(r.target))
            continue;
        format_watched(record, sizeof record, first ? "" : ",", r, watched_op_name(r.op), "}");
        if (!append_whole(buf, watched_limit, &len, record))
            break;
        first = false;
    }
    text_appendf(buf, size, &len, "%s", kSummaryOpen);

    const uint64_t summary_count = s_summary_seq < kSummarySize ? s_summary_seq : kSummarySize;
    const size_t summary_limit = limit_before(size, detail_reserve);
    for (uint64_t seq = s_summary_seq - summary_count; seq < s_summary_seq && below_margin(len, size, 160); seq++) {
        const SummaryRecord& s = s_summary[seq & (kSummarySize - 1)];
        snprintf(record, sizeof record, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
                 seq == s_summary_seq - summary_count ? "" : ",", s.frame, s.crossings, s.hot_crossings, s.depth_max,
                 s.host_stack, (unsigned long long)s.cycles);
        if (!append_whole(buf, summary_limit, &len, record))
            break;
    }
    text_appendf(buf, size, &len, "%s", kDetailOpen);

    // The current frame's records with up to 24 before them, or the last 24.
    uint64_t start = s_detail_seq - (detail_count < 24 ? detail_count : 24);
    for (uint64_t seq = detail_first; seq < s_detail_seq; seq++) {
        if (s_detail[seq & (kDetailSize - 1)].frame == s_frame) {
            start = seq - detail_first >= 24 ? seq - 24 : detail_first;
            break;
        }
    }
    const size_t detail_limit = limit_before(size, close_len);
    for (uint64_t seq = start; seq < s_detail_seq && below_margin(len, size, 240); seq++) {
        const DetailRecord& r = s_detail[seq & (kDetailSize - 1)];
        char tail[64];
        snprintf(tail, sizeof tail, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"}", r.i_stat, r.i_mask);
        format_watched(record, sizeof record, seq == start ? "" : ",", r, detail_op_name(r.op), tail);
        if (!append_whole(buf, detail_limit, &len, record))
            break;
    }
    text_appendf(buf, size, &len, "%s", kClose);
    return int(len);
}

void dirty_ram_site_records_note(uint32_t target) {
    SiteRecord* r;
    if (target == kHotTarget)
        r = &s_sites[kSiteDispatchHot];
    else if (target == 0x80046264u)
        r = &s_sites[kSiteDispatchOther];
    else
        return;
    const uint32_t frame = uint32_t(s_frame_count);
    if (frame == r->frame) {
        r->count++;
        return;
    }
    if (r->frame != kNoFrame) {
        auto& h = r->history[r->seq & (kSiteHistorySize - 1)];
        h.frame = r->frame;
        h.count = r->count;
        h.cycle = psx_get_cycle_count();
        r->seq++;
        if (r->count > r->max_per_frame)
            r->max_per_frame = r->count;
    }
    r->frame = frame;
    r->count = 1;
}

int dirty_ram_re954_json(char* buf, int size_in) {
    if (!buf || size_in <= 0)
        return 0;
    const size_t size = size_t(size_in);
    buf[0] = '\0';
    static const char kClose[] = "]},\n";
    const size_t close_len = sizeof kClose - 1;
    const size_t limit = limit_before(size, close_len);

    size_t len = 0;
    char piece[256];
    for (int i = 0; i < kSiteCount; i++) {
        const SiteRecord& r = s_sites[i];
        snprintf(piece, sizeof piece, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[",
                 kSiteNames[i], r.max_per_frame, r.frame, r.count);
        if (!append_whole(buf, limit, &len, piece))
            break;
        const uint64_t count = r.seq < kSiteHistorySize ? r.seq : kSiteHistorySize;
        for (uint64_t seq = r.seq - count; seq < r.seq && below_margin(len, size, 96); seq++) {
            const auto& h = r.history[seq & (kSiteHistorySize - 1)];
            snprintf(piece, sizeof piece, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", seq == r.seq - count ? "" : ",",
                     h.frame, h.count, (unsigned long long)h.cycle);
            if (!append_whole(buf, limit, &len, piece))
                break;
        }
        text_appendf(buf, size, &len, "%s", kClose);
    }
    return int(len);
}

void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint8_t kind) {
    if (g_insn_log_frozen)
        return;
    memset(&g_dirty_ram_insn_log, 0, sizeof g_dirty_ram_insn_log);
    g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq++;
    g_dirty_ram_insn_log.pc = pc;
    g_dirty_ram_insn_log.target = target;
    g_dirty_ram_insn_log.frame = uint32_t(s_frame_count);
    g_dirty_ram_insn_log.transferred = uint8_t(kind + 200);
}

} // extern "C"
