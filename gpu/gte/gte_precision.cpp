// Everything the runtime adds around the GTE's exact arithmetic: the replay
// sandbox and speculative sections (re-runs that must leave no trace), the
// geometry-correction cache (the sub-pixel position behind each integer
// screen position RTPS produced), the widescreen projection of RTPS and the
// precise NCLIP sign. The GTE results themselves never change here, except
// for the widescreen factors, which a replay applies exactly as the first
// run did.
//
// RTPS records into the cache once per vertex and the renderer looks it up
// once per drawn vertex: the cache is a direct-mapped grid indexed by the
// integer position, so both are one indexed access, and retiring every cell
// is a generation increment. Emulation thread only.
#include "gpu/gte/gte_precision.h"

#include "core/table_map.h"
#include "gpu/gte/pgxp.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"

#include <stdlib.h>
#include <string.h>

namespace Tarnis::GTE {

// Nonzero between gte_replay_side_effects_begin and _end; the geometry cache, the precise-vertex
// push, the depth statistics, the dome probe and the precise NCLIP sign all check it before
// recording.
uint8_t s_gte_replay_sandbox = 0;

namespace {

// Nesting count of speculative sections; while nonzero, lookups and precise loads return 0,
// recording is skipped, and a timeline invalidation waits for the outermost end.
int32_t s_speculative_depth = 0;
uint8_t s_speculative_timeline_invalidated = 0;

// One cell per integer screen position in [-1024, 1023] on both axes.
struct GeometryCell {
    // x and y hold the low 32 bits of the 16.16 sums; a cell whose generation differs from
    // s_geom_generation counts as empty, and ambiguous marks two different positions landing in
    // one cell within a generation.
    int32_t x, y; // 16.16 screen position behind the cell
    uint32_t generation;
    uint32_t ambiguous;
};
// 2048 * 2048 cells of 16 bytes each come to 64 MiB, mapped on first enable.
constexpr int kGridSide = 2048;
constexpr int kGridOrigin = 1024;

int32_t s_geom_enabled = 0;
GeometryCell* s_geom_cache = nullptr;
// Starts at 1 so freshly zeroed cells, generation 0, never match.
uint32_t s_geom_generation = 1;
uint32_t s_geom_lookups, s_geom_hits, s_geom_miss_unrec, s_geom_miss_ambig;

// Horizontal squash from gte_set_display_aspect; num equal to den means no squash.
int32_t s_ws_xnum = 1, s_ws_xden = 1;
uint8_t s_ws_suppress = 0;
// SZ3 at or above this counts as far geometry for the dome and the statistics.
int32_t s_ws_far_threshold = 900;
// The minimum starts at the largest int so the first sample lowers it; gte_ws_get_sz_stats reads
// and resets all four.
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
int32_t s_ws_dome_on = 0;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
constexpr int kDomeSites = 32;
// Masked to 29 bits on entry so they compare with kRtpsSite.
uint32_t s_ws_dome_call_sites[kDomeSites];
int32_t s_ws_dome_call_sites_n = 0;
// RTPS has no caller address; the dome list names it by this value.
constexpr uint32_t kRtpsSite = 0x1FFFFFF8u;

struct DomeProbeEntry {
    uint32_t key, count, max_sz;
};
constexpr int kDomeProbeEntries = 48;
int32_t s_dome_probe_on = 0, s_dome_probe_thr = 4000;
DomeProbeEntry s_dome_probe[kDomeProbeEntries];

uint64_t s_nclip_precise_hits, s_nclip_fallbacks, s_nclip_disagreements;
int32_t s_nclip_last_native;
uint8_t s_nclip_last_precise_valid;
int8_t s_nclip_last_precise_sign;

void generation_advance() {
    // One increment retires every cell; on wrap to 0 the grid is zeroed and counting restarts at
    // 1, since old cells could otherwise match a reused generation.
    if (++s_geom_generation == 0) {
        if (s_geom_cache)
            memset(s_geom_cache, 0, sizeof(GeometryCell) * kGridSide * kGridSide);
        s_geom_generation = 1;
    }
}

inline int64_t scale(int64_t x, int32_t num, int32_t den) {
    // E.g. x = -7 with 3/4 gives -21 / 4 = -5.
    return x * num / den; // truncates toward zero
}

inline void sz_statistics(uint16_t sz3) {
    if (sz3 < s_ws_sz_min)
        s_ws_sz_min = sz3;
    if (sz3 > s_ws_sz_max)
        s_ws_sz_max = sz3;
    s_ws_sz_n++;
}

// Far geometry a dome widens; both branches keep the sandbox free of counts.
int64_t dome_step(int64_t x, bool far, uint16_t sz3) {
    // Dome off, a factor of 1 or native 4:3 presentation return x untouched and record nothing.
    if (!s_ws_dome_on || s_ws_dome_num == s_ws_dome_den || gpu_ws_present_native_43())
        return x;
    if (!s_gte_replay_sandbox)
        sz_statistics(sz3);
    // Near geometry enters the depth statistics but is not widened.
    if (!far)
        return x;
    if (!s_gte_replay_sandbox)
        s_ws_sz_far++;
    return scale(x, s_ws_dome_num, s_ws_dome_den);
}

void dome_probe(uint16_t sz3) {
    // Samples at or above the probe threshold go to the first in-use entry keyed 0, else the first
    // free one; every entry written here gets key 0, so all samples fall into one entry.
    if (!s_dome_probe_on || sz3 < s_dome_probe_thr)
        return;
    DomeProbeEntry* entry = nullptr;
    for (DomeProbeEntry& e : s_dome_probe)
        if (e.count != 0 && e.key == 0) {
            entry = &e;
            break;
        }
    if (!entry)
        for (DomeProbeEntry& e : s_dome_probe)
            if (e.count == 0) {
                entry = &e;
                break;
            }
    if (!entry)
        return;
    entry->key = 0;
    entry->count++;
    if (sz3 > entry->max_sz)
        entry->max_sz = sz3;
}

int64_t project(int64_t x, uint16_t sz3) {
    // With a configured RTPS dome site, dome_step decides alone; with suppression and a squash,
    // near vertices are squashed and far ones go to dome_step unsquashed; otherwise any squash
    // applies to all. With 3/4, SZ3 = 500 and threshold 900, x = 4000 becomes 3000.
    const bool squash = s_ws_xnum != s_ws_xden && !gpu_ws_present_native_43();
    const bool far = sz3 >= s_ws_far_threshold;
    bool dome_site = false;
    for (int i = 0; i < s_ws_dome_call_sites_n; i++)
        dome_site |= s_ws_dome_call_sites[i] == kRtpsSite;
    if (dome_site)
        return dome_step(x, far, sz3);
    if (s_ws_suppress && squash) {
        if (!s_gte_replay_sandbox)
            sz_statistics(sz3);
        if (!far)
            return scale(x, s_ws_xnum, s_ws_xden);
        if (!s_gte_replay_sandbox)
            s_ws_sz_far++;
        return dome_step(x, far, sz3);
    }
    if (squash)
        return scale(x, s_ws_xnum, s_ws_xden);
    return dome_step(x, far, sz3);
}

inline GeometryCell* cell(int32_t sx, int32_t sy) {
    // Callers keep sx and sy in [-1024, 1023]; adding kGridOrigin maps them to 0..2047.
    return &s_geom_cache[(sy + kGridOrigin) * kGridSide + (sx + kGridOrigin)];
}

} // namespace

int64_t gte_ws_project_x(int64_t x, uint16_t sz3) {
    // RTPS passes n * IR1 before OFX is added; the probe runs after projection and only outside
    // the sandbox.
    const int64_t projected = project(x, sz3);
    if (!s_gte_replay_sandbox)
        dome_probe(sz3);
    return projected;
}

void gte_geometry_record(int64_t sx, int64_t sy, int32_t sx2, int32_t sy2) {
    if (s_gte_replay_sandbox || s_speculative_depth || !s_geom_enabled || !s_geom_cache)
        return;
    // Saturated positions say nothing about where the vertex was.
    if (sx2 < -1023 || sx2 > 1022 || sy2 < -1023 || sy2 > 1022)
        return;
    // Keeps the low 32 bits of each 16.16 sum, the values gte_geometry_correction_lookup hands
    // back.
    const int32_t x = int32_t(uint32_t(uint64_t(sx))), y = int32_t(uint32_t(uint64_t(sy)));
    GeometryCell* c = cell(sx2, sy2);
    // The first record in this generation claims the cell; a later, different position for the
    // same integer cell marks it ambiguous, and lookups then refuse it.
    if (c->generation != s_geom_generation)
        *c = GeometryCell{x, y, s_geom_generation, 0};
    else if (c->x != x || c->y != y)
        c->ambiguous = 1;
}

void gte_nclip_precise_note(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2) {
    // MAC0 is stored and the previous sign invalidated before any early return, so a skipped or
    // failed note never pairs an old sign with a new MAC0.
    s_nclip_last_native = mac0;
    s_nclip_last_precise_valid = 0;
    if (!gpu_ws_precise_nclip_enabled() || s_gte_replay_sandbox || s_speculative_depth)
        return;
    const uint32_t words[3] = {sxy0, sxy1, sxy2};
    int32_t x[3], y[3];
    for (uint32_t slot = 0; slot < 3; slot++) {
        // When any slot's word has no matching precise position, the native MAC0 stands and a
        // fallback is counted.
        if (!pgxp_get_gte_sxy_checked(slot, words[slot], 1, &x[slot], &y[slot])) {
            s_nclip_fallbacks++;
            return;
        }
    }
    s_nclip_precise_hits++;
    // The same cross product as NCLIP's MAC0, written with differences from vertex 0; a
    // disagreement is counted when the signs differ or MAC0 is zero while t is not.
    const int64_t t =
        int64_t(x[1] - int64_t(x[0])) * (int64_t(y[2]) - y[0]) + (int64_t(x[0]) - x[2]) * (int64_t(y[1]) - y[0]);
    s_nclip_last_precise_sign = int8_t(t > 0 ? 1 : t < 0 ? -1 : 0);
    s_nclip_last_precise_valid = 1;
    if ((t > 0 && mac0 <= 0) || (t < 0 && mac0 >= 0))
        s_nclip_disagreements++;
}

} // namespace Tarnis::GTE

using namespace Tarnis::GTE;

extern "C" {

// ---- Replay, speculation and timeline ---------------------------------------

int gte_replay_side_effects_begin(void) {
    // Returns 0 and changes nothing when a sandbox is already open; there is no nesting count, so
    // one _end closes it.
    if (s_gte_replay_sandbox)
        return 0;
    s_gte_replay_sandbox = 1;
    pgxp_suppress_begin();
    return 1;
}

int gte_replay_side_effects_end(void) {
    if (!s_gte_replay_sandbox)
        return 0;
    // Returns the precise store's result from ending suppression, or 0 when no sandbox was open.
    const int result = pgxp_suppress_end();
    s_gte_replay_sandbox = 0;
    return result;
}

int gte_precision_speculative_begin(void) {
    // Sections nest by count and the deferred mark is cleared only when the outermost opens; each
    // begin adds one precise-store suppression level.
    if (s_speculative_depth == 0)
        s_speculative_timeline_invalidated = 0;
    s_speculative_depth++;
    return pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
    // An end without a begin is ignored; the outermost end retires every geometry cell if an
    // invalidation arrived meanwhile.
    if (s_speculative_depth == 0)
        return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        generation_advance();
        s_speculative_timeline_invalidated = 0;
    }
}

void gte_precision_timeline_invalidate(void) {
    // Precise vertices are dropped at once, while retiring the geometry cache waits for any
    // speculative section to close.
    pgxp_invalidate_all();
    if (s_speculative_depth)
        s_speculative_timeline_invalidated = 1;
    else
        generation_advance();
}

void gte_precision_tracking_set(int on) {
    pgxp_set_enabled(on);
}

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    const uint32_t index = reg & 0xFF;
    // Only indexes 12..15, the SXY words, reach the precise store, and not during a replay.
    if (index >= 12 && index <= 15 && !s_gte_replay_sandbox)
        pgxp_store_gte_reg(address, reg);
}

void gte_precision_invalidate_word(void) {}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
    // Speculative sections see no precise data, so the plain word is used.
    if (s_speculative_depth)
        return 0;
    return pgxp_load_precise_word(address, word, x, y, z);
}

// ---- Geometry correction ----------------------------------------------------

void gte_geometry_correction_set(int on) {
    // Enabling maps the zeroed grid once and keeps it after disabling; if mapping fails correction
    // stays off. Each call resets the counters and retires every cell.
    s_geom_enabled = on ? 1 : 0;
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (s_geom_enabled && !s_geom_cache) {
        s_geom_cache = static_cast<GeometryCell*>(table_map_zeroed(size_t(kGridSide) * kGridSide * sizeof(GeometryCell)));
        if (!s_geom_cache)
            s_geom_enabled = 0;
    }
    generation_advance();
    gpu_pgxp_rederive_enable();
}

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous) {
    if (lookups)
        *lookups = s_geom_lookups;
    if (hits)
        *hits = s_geom_hits;
    if (miss_unrecorded)
        *miss_unrecorded = s_geom_miss_unrec;
    if (miss_ambiguous)
        *miss_ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_enabled(void) {
    return s_geom_enabled;
}

uint32_t gte_geometry_correction_hits(void) {
    return s_geom_hits;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) {
    if (!s_geom_cache || !s_geom_enabled || s_speculative_depth)
        return 0;
    // A word 0xFFF60064 gives sx = 100 and sy = -10; words outside the grid return 0 without being
    // counted.
    const int32_t sx = int16_t(sxy), sy = int16_t(sxy >> 16);
    if (sx < -kGridOrigin || sx >= kGridOrigin || sy < -kGridOrigin || sy >= kGridOrigin)
        return 0;
    s_geom_lookups++;
    const GeometryCell* c = cell(sx, sy);
    // A cell not written this generation, or written with two positions, counts as a miss and
    // returns 0.
    if (c->generation != s_geom_generation) {
        s_geom_miss_unrec++;
        return 0;
    }
    if (c->ambiguous) {
        s_geom_miss_ambig++;
        return 0;
    }
    if (x)
        *x = c->x;
    if (y)
        *y = c->y;
    s_geom_hits++;
    return 1;
}

// ---- Widescreen ---------------------------------------------------------------

static int32_t gcd32(int32_t a, int32_t b) {
    while (b) {
        const int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void gte_set_display_aspect(int w, int h) {
    // Non-positive sizes reset to 1/1. Otherwise 4h : 3w is reduced, e.g. 1920x1080 gives 4320 :
    // 5760, gcd 1440, so 3/4; a 4:3 display gives 1/1.
    if (w <= 0 || h <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    const int32_t g = gcd32(4 * h, 3 * w);
    s_ws_xnum = 4 * h / g;
    s_ws_xden = 3 * w / g;
}

void gte_get_display_aspect(int32_t* num, int32_t* den) {
    if (num)
        *num = s_ws_xnum;
    if (den)
        *den = s_ws_xden;
}

int gte_ws_set_suppress(int on) {
    s_ws_suppress = on ? 1 : 0;
    return s_ws_suppress;
}

void gte_ws_set_far_threshold(int threshold) {
    s_ws_far_threshold = threshold;
}

int gte_ws_get_far_threshold(void) {
    return s_ws_far_threshold;
}

void gte_ws_get_sz_stats(uint32_t* min, uint32_t* max, uint32_t* count, uint32_t* far) {
    // The minimum reads 0 when no sample was taken; every field resets after the read.
    if (min)
        *min = s_ws_sz_n ? uint32_t(s_ws_sz_min) : 0;
    if (max)
        *max = uint32_t(s_ws_sz_max);
    if (count)
        *count = uint32_t(s_ws_sz_n);
    if (far)
        *far = uint32_t(s_ws_sz_far);
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int w, int h) {
    s_ws_dome_on = on ? 1 : 0;
    // Only displays wider than 4:3 get a factor, 3w over 4h unreduced, e.g. 1920x1080 gives
    // 5760/4320.
    if (w > 0 && h > 0 && 4 * h < 3 * w) {
        s_ws_dome_num = 3 * w;
        s_ws_dome_den = 4 * h;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

void gte_ws_get_dome_expand(int32_t* num, int32_t* den) {
    if (num)
        *num = s_ws_dome_num;
    if (den)
        *den = s_ws_dome_den;
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int count) {
    // The count is clamped to 0..32 and a null list counts as empty.
    int n = count < 0 ? 0 : count > kDomeSites ? kDomeSites : count;
    if (!sites)
        n = 0;
    for (int i = 0; i < n; i++)
        s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = n;
}

int gte_ws_dome_sites(uint32_t* out, int capacity) {
    int n = 0;
    // Copies up to capacity entries; a null out returns 0.
    for (; out && n < capacity && n < s_ws_dome_call_sites_n; n++)
        out[n] = s_ws_dome_call_sites[n];
    return n;
}

void gte_dome_probe(int on, int threshold) {
    s_dome_probe_on = on ? 1 : 0;
    // A threshold of 0 or less keeps the previous one; switching on clears all entries, switching
    // off keeps them for dumping.
    if (threshold > 0)
        s_dome_probe_thr = threshold;
    if (s_dome_probe_on)
        memset(s_dome_probe, 0, sizeof s_dome_probe);
}

int gte_dome_probe_dump(uint32_t* keys, uint32_t* counts, uint32_t* max_sz, int capacity) {
    // Entries in use are written in table order up to capacity; null arrays are skipped but the
    // entry still counts.
    if (capacity < 1)
        return 0;
    int n = 0;
    for (const DomeProbeEntry& e : s_dome_probe) {
        if (n >= capacity)
            break;
        if (e.count == 0)
            continue;
        if (keys)
            keys[n] = e.key;
        if (counts)
            counts[n] = e.count;
        if (max_sz)
            max_sz[n] = e.max_sz;
        n++;
    }
    return n;
}

// ---- Precise NCLIP --------------------------------------------------------------

int gte_nclip_precise_bltz(uint32_t m) {
    // The precise sign decides only when m still equals the MAC0 of the last NCLIP and a precise
    // sign was found, e.g. m = 0 with precise sign -1 returns 1; otherwise the sign bit of m
    // decides.
    if (s_nclip_last_precise_valid && int32_t(m) == s_nclip_last_native)
        return s_nclip_last_precise_sign < 0 ? 1 : 0;
    return int(m >> 31);
}

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits)
        *hits = s_nclip_precise_hits;
    if (fallbacks)
        *fallbacks = s_nclip_fallbacks;
    if (disagreements)
        *disagreements = s_nclip_disagreements;
}

// ---- Diagnostics the debug server asks for; nothing is recorded ----------------

uint64_t gte_get_exec_count(void) {
    return 0;
}
uint64_t gte_rtp_ring_total(void) {
    return 0;
}
uint64_t gte_latch_total(void) {
    return 0;
}
uint64_t gte_intpl_ring_total(void) {
    return 0;
}

static int empty_dump(char* out, int capacity) {
    // Writes an empty string when there is room and reports length 0.
    if (out && capacity > 0)
        out[0] = '\0';
    return 0;
}
int gte_rtp_ring_dump_json(char* out, int capacity, int) {
    return empty_dump(out, capacity);
}
int gte_latch_dump_json(char* out, int capacity, int) {
    return empty_dump(out, capacity);
}
int gte_intpl_ring_dump_json(char* out, int capacity, int) {
    return empty_dump(out, capacity);
}
int gte_fstat_dump_json(char* out, int capacity) {
    return empty_dump(out, capacity);
}

} // extern "C"
