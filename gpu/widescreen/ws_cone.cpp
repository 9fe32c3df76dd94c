// Field-of-view angles and the aspect cone: the two kinds of game logic that
// decide visibility by angle rather than by screen x. An angle site loads a
// Q12 half-angle as an immediate; its widened value has a tangent grown by
// the ratio of the widened half-screen to 160. An aspect-cone site tests
// whether an object lies inside a view cone around the camera's forward
// vector; for the wider view the test is re-made in double precision with
// the cone widened by the margin, with a cache of last decisions so that
// objects at the edge do not flicker (hysteresis) and a guard that keeps the
// game's object queues from overflowing with objects only the margins show.
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"

#include "core/bus.h"
#include "host/present.h"

#include <math.h>
#include <string.h>

namespace {

// Each installer clamps its site count to this limit, and lookups scan the sites linearly.
constexpr int32_t kMaxSites = 64;
// Slot indices are masked with kCacheSlots - 1, so this must stay a power of two.
constexpr uint32_t kCacheSlots = 512;
// A key lives in one of eight consecutive slots starting at its hash, wrapping at the end of the
// table.
constexpr uint32_t kProbes = 8;
// A slot whose stamp is at least this many frames behind the current frame counts as empty.
constexpr uint32_t kStaleFrames = 121;

// Each call to psx_ws_aspect_cone_result that finds its site bumps CONE_CALLS and then exactly one
// outcome counter. CONE_COUNTERS sizes the arrays.
enum ConeCounter {
    CONE_CALLS,
    CONE_IDENTITY,
    CONE_VANILLA_KEEP,
    CONE_VISIBLE_KEEP,
    CONE_GUARD_KEEP,
    CONE_HYSTERESIS_KEEP,
    CONE_OUTSIDE_REJECT,
    CONE_QUEUE_REJECT,
    CONE_COUNTERS
};

// ---- angle sites ----

uint32_t s_angle_addr[kMaxSites], s_angle_expected[kMaxSites];
int32_t s_angle_count = 0;
// These statistics are reset by gpu_ws_set_angle_sites. The maxima track only calls made while the
// margin is positive.
uint64_t s_angle_calls = 0, s_angle_identity = 0;
uint32_t s_angle_max_in = 0, s_angle_max_out = 0;

// ---- aspect-cone sites ----

struct ConeSite {
    // address is physical. expected is the instruction word a lookup must also match, unless the
    // caller passes word 0.
    uint32_t address, expected;
    // This is the cone's half-angle cosine in 1/1024 units. psx_ws_aspect_cone_contains rejects
    // everything outside 1..1023.
    int32_t cosine;
    // These are register numbers masked to 0..31, used as indices into the caller's gpr array.
    uint8_t object_reg, x_reg, z_reg, y_reg;
    uint8_t queue_guard;
    uint64_t counters[CONE_COUNTERS];
};

ConeSite s_cone[kMaxSites];
int32_t s_cone_count = 0;
int32_t s_angle_installed = 0;

// The guest address of three consecutive signed halfwords (x, z, y) of the camera's forward
// vector.
uint32_t ws_aspect_cone_forward_addr = 0;
uint32_t ws_aspect_cone_object_type_offset = 0;
int32_t ws_aspect_cone_hysteresis_pixels = 0;
int32_t ws_aspect_cone_queue_reserve = 0;
// These are per-queue guest addresses of a halfword element count, the queue capacities, and the
// object-type bitmasks that route a type (0..31) to a queue. A zero count address disables that
// queue.
uint32_t s_queue_count_addr[3], s_queue_capacity[3], s_queue_type_mask[3];
uint32_t s_queue_high[3];
uint64_t s_cone_counters[CONE_COUNTERS];

// object 0 marks an empty slot. stamp is the frame of last use. kept records whether the last
// decision kept the object, which the hysteresis test reads.
struct ConeSlot {
    uint32_t site, object, stamp;
    uint8_t kept;
};
ConeSlot ws_aspect_cone_state[kCacheSlots];
// Set by the first decision made with a positive margin, so that the cache is cleared only once
// when the margin drops back to zero.
bool ws_aspect_cone_wide_latched = false;

inline void count(ConeSite& site, ConeCounter c) {
    s_cone_counters[c]++;
    site.counters[c]++;
}

int32_t clamp_0_256(int32_t v) {
    return v < 0 ? 0 : v > 256 ? 256 : v;
}

// Matches on the physical address alone. The first listed site with that address wins.
ConeSite* find_cone_site(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_cone_count; i++)
        if (s_cone[i].address == p)
            return &s_cone[i];
    return nullptr;
}

void clear_cone_cache() {
    memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
    ws_aspect_cone_wide_latched = false;
}

// The cache slot of (site, object): the slot holding it while fresh, else
// the first empty or stale one of the eight probes, else the oldest of
// them. A stale slot that still holds the key starts over too: a decision
// older than 121 frames says nothing about the object now.
ConeSlot& cone_slot(uint32_t site, uint32_t object, uint32_t frame) {
    // Only the low nine bits of h select the start slot.
    const uint32_t h = ((object >> 2) * 433u) ^ ((site >> 2) * 119u);
    ConeSlot* chosen = nullptr;
    for (uint32_t k = 0; k < kProbes; k++) {
        ConeSlot& s = ws_aspect_cone_state[(h + k) & (kCacheSlots - 1)];
        // Unsigned subtraction keeps the age test correct when the frame counter wraps.
        const bool stale = s.object == 0 || frame - s.stamp >= kStaleFrames;
        if (!stale && s.object == object && s.site == site) {
            s.stamp = frame;
            return s;
        }
        if (!chosen && stale)
            chosen = &s;
    }
    // All eight probes hold fresh keys, so the one with the oldest stamp is evicted. Comparing by
    // signed difference is what keeps wraparound working.
    if (!chosen) {
        chosen = &ws_aspect_cone_state[h & (kCacheSlots - 1)];
        for (uint32_t k = 1; k < kProbes; k++) {
            ConeSlot& s = ws_aspect_cone_state[(h + k) & (kCacheSlots - 1)];
            if (int32_t(s.stamp - chosen->stamp) < 0)
                chosen = &s;
        }
    }
    *chosen = ConeSlot{site, object, frame, 0};
    return *chosen;
}

} // namespace

extern "C" void ws_cone_fill_debug(GpuWsDebugInfo* out) {
    for (int i = 0; i < CONE_COUNTERS; i++)
        out->cone[i] = s_cone_counters[i];
    for (int i = 0; i < 3; i++)
        out->cone_queue_high[i] = s_queue_high[i];
    out->angle_calls = s_angle_calls;
    out->angle_identity = s_angle_identity;
    out->angle_max_in = s_angle_max_in;
    out->angle_max_out = s_angle_max_out;
}

extern "C" {

// ---- angles -----------------------------------------------------------------

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int32_t n) {
    // With either array null, nothing is installed. n is clamped to 0..64.
    s_angle_count = addresses && expected ? (n < 0 ? 0 : n > kMaxSites ? kMaxSites : n) : 0;
    for (int32_t i = 0; i < s_angle_count; i++) {
        s_angle_addr[i] = addresses[i] & 0x1FFFFFFFu;
        s_angle_expected[i] = expected[i];
    }
    s_angle_calls = s_angle_identity = 0;
    s_angle_max_in = s_angle_max_out = 0;
    s_angle_installed = s_angle_count > 0;
    ws_interp_hooks_refresh(s_angle_installed || s_cone_count > 0);
}

// q is a Q12 angle (4096 per turn). Zero stays zero. Negative values and values above 1023 return
// 1023 through the unsigned compare. The result is clamped to 1..1023. For example, q = 512 (45°)
// with m = 53 gives k = 1.33125, atan(1.33125) ≈ 53.1°, which rounds to 604.
int32_t psx_ws_widen_angle_q12(int32_t q, int32_t m) {
    if (m <= 0)
        return q;
    if (q == 0)
        return 0;
    if (uint32_t(q) > 1023)
        return 1023;
    const double theta = double(q) * 2.0 * M_PI / 4096.0;
    const double k = (double(m) + 160.0) / 160.0;
    const long r = lround(atan(tan(theta) * k) * 4096.0 / (2.0 * M_PI));
    return int32_t(r < 1 ? 1 : r > 1023 ? 1023 : r);
}

// The count is taken before the margin test, so calls made at margin 0 show up in both the call
// and identity counts.
int32_t psx_ws_angle_widen(int32_t q) {
    s_angle_calls++;
    const int32_t m = ws_cull_margin();
    if (m <= 0) {
        s_angle_identity++;
        return q;
    }
    const int32_t r = psx_ws_widen_angle_q12(q, m);
    if (uint32_t(q) > s_angle_max_in)
        s_angle_max_in = uint32_t(q);
    if (uint32_t(r) > s_angle_max_out)
        s_angle_max_out = uint32_t(r);
    return r;
}

// A site matches only when both the physical address and the instruction word agree. Its
// sign-extended 16-bit immediate is widened. out may be null to ask about membership only.
int32_t psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_angle_count; i++) {
        if (s_angle_addr[i] == p && s_angle_expected[i] == word) {
            if (out)
                *out = uint32_t(psx_ws_angle_widen(int32_t(int16_t(word & 0xFFFF))));
            return 1;
        }
    }
    return 0;
}

// ---- the aspect cone ----------------------------------------------------------

void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* cosines,
                            const uint8_t* object_regs, const uint8_t* x_regs, const uint8_t* z_regs,
                            const uint8_t* y_regs, const uint8_t* queue_guards, int32_t n, uint32_t forward_addr,
                            uint32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const uint32_t count_addrs[3], const uint32_t capacities[3], const uint32_t type_masks[3]) {
    // Installing replaces every site and clears the per-site counters. The cache and the global
    // counters are cleared further down.
    memset(s_cone, 0, sizeof s_cone);
    s_cone_count = addresses && expected ? (n < 0 ? 0 : n > kMaxSites ? kMaxSites : n) : 0;
    for (int32_t i = 0; i < s_cone_count; i++) {
        ConeSite& s = s_cone[i];
        s.address = addresses[i] & 0x1FFFFFFFu;
        s.expected = expected[i];
        // When an array is absent, cosine and the registers default to 0, and the queue guard
        // defaults to on.
        s.cosine = cosines ? cosines[i] : 0;
        s.object_reg = object_regs ? object_regs[i] & 31 : 0;
        s.x_reg = x_regs ? x_regs[i] & 31 : 0;
        s.z_reg = z_regs ? z_regs[i] & 31 : 0;
        s.y_reg = y_regs ? y_regs[i] & 31 : 0;
        s.queue_guard = queue_guards ? queue_guards[i] != 0 : 1;
    }
    ws_aspect_cone_forward_addr = forward_addr;
    ws_aspect_cone_object_type_offset = object_type_offset;
    ws_aspect_cone_hysteresis_pixels = clamp_0_256(hysteresis_pixels);
    ws_aspect_cone_queue_reserve = clamp_0_256(queue_reserve);
    for (int i = 0; i < 3; i++) {
        s_queue_count_addr[i] = count_addrs ? count_addrs[i] : 0;
        s_queue_capacity[i] = capacities ? capacities[i] : 0;
        s_queue_type_mask[i] = type_masks ? type_masks[i] : 0;
        s_queue_high[i] = 0;
    }
    // Cached slots are keyed by site address, so entries from the previous site set must not
    // survive.
    clear_cone_cache();
    memset(s_cone_counters, 0, sizeof s_cone_counters);
    ws_interp_hooks_refresh(s_angle_installed || s_cone_count > 0);
}

// The forward vector is treated as having length 4096, which puts depth, vertical and lateral in
// the point's units. The vertical test uses the unwidened half width. Only the lateral bound
// grows, by (margin + 160)/160. Example: cosine 512 gives half = depth × 1.732, and margin 53
// raises the lateral limit to about 2.306 × depth.
int32_t psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t cosine,
                                    int32_t margin) {
    if (cosine < 1 || cosine > 1023 || margin < 0)
        return 0;
    const double dx = x, dz = z, dy = y, ex = fx, ez = fz, ey = fy;
    const double h = hypot(ex, ez);
    // A forward vector with almost no horizontal length leaves no lateral axis, so nothing is
    // inside.
    if (h < 1)
        return 0;
    const double depth = (dx * ex + dz * ez + dy * ey) / 4096.0;
    if (depth <= 0)
        return 0; // behind the camera
    const double c = double(cosine) / 1024.0;
    const double half = depth * sqrt((1 - c * c) / (c * c));
    const double vertical = fabs((ex * ey * dx + ez * ey * dz - h * h * dy) / (4096.0 * h));
    if (vertical > half)
        return 0;
    const double lateral = fabs((ez * dx - dz * ex) / h);
    return half * (double(margin) + 160.0) / 160.0 >= lateral ? 1 : 0;
}

// A game value of 0 keeps the object and 1 rejects it. The override can only turn a rejection into
// a keep. The queue counts are read before any decision, so their high-water marks cover every
// wide call.
int32_t psx_ws_aspect_cone_result(uint32_t pc, int32_t game, uint32_t object, int32_t x, int32_t z, int32_t y) {
    ConeSite* site = find_cone_site(pc);
    if (!site)
        return game;
    count(*site, CONE_CALLS);
    const int32_t m = ws_cull_margin();
    if (m <= 0) {
        count(*site, CONE_IDENTITY);
        // Leaving the wide view: no stale wide decision may carry into a
        // later wide period.
        if (ws_aspect_cone_wide_latched)
            clear_cone_cache();
        return game;
    }
    ws_aspect_cone_wide_latched = true;
    uint32_t queue_count[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        if (!s_queue_count_addr[i])
            continue;
        queue_count[i] = psx_read_half(s_queue_count_addr[i]) & 0xFFFF;
        if (queue_count[i] > s_queue_high[i])
            s_queue_high[i] = queue_count[i];
    }
    // The slot is taken before the game's own result is checked, so objects the game keeps seed
    // the hysteresis state.
    ConeSlot& slot = cone_slot(site->address, object, uint32_t(s_frame_count));
    if (game == 0) {
        slot.kept = 1;
        count(*site, CONE_VANILLA_KEEP);
        return 0;
    }
    const uint32_t f = ws_aspect_cone_forward_addr;
    const int32_t fx = int16_t(psx_read_half(f)), fz = int16_t(psx_read_half(f + 2)),
                  fy = int16_t(psx_read_half(f + 4));
    // Objects inside the cone shrunk by the guard pixels are kept without the queue check. Only
    // the guard band and the hysteresis band pay for it.
    const int32_t inner = m - ws_cull_guard_pixels > 0 ? m - ws_cull_guard_pixels : 0;
    if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cosine, inner)) {
        slot.kept = 1;
        count(*site, CONE_VISIBLE_KEEP);
        return 0;
    }
    const bool wide = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cosine, m);
    // An object kept last time stays kept until it leaves the cone widened by a further
    // hysteresis_pixels.
    if (!wide && !(slot.kept && psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cosine,
                                                            m + ws_aspect_cone_hysteresis_pixels))) {
        slot.kept = 0;
        count(*site, CONE_OUTSIDE_REJECT);
        return 1;
    }
    if (site->queue_guard) {
        // Object 0 has no readable type, so its queue cannot be checked, and it is rejected.
        if (object == 0) {
            slot.kept = 0;
            count(*site, CONE_QUEUE_REJECT);
            return 1;
        }
        const uint32_t type = psx_read_byte(object + ws_aspect_cone_object_type_offset) & 0xFF;
        int queue = -1;
        // The first queue whose mask holds the type wins. A type above 31, or one in no mask,
        // skips the guard and is kept.
        for (int i = 0; i < 3 && type <= 31 && queue < 0; i++)
            if (s_queue_type_mask[i] & (1u << type))
                queue = i;
        if (queue >= 0 && s_queue_capacity[queue] && s_queue_count_addr[queue]) {
            const uint32_t reserve = uint32_t(ws_aspect_cone_queue_reserve);
            // Example: capacity 64 with reserve 8 gives a limit of 56, so a count of 56 or more
            // rejects. A reserve larger than the capacity gives limit 0 and rejects every
            // margin-only object of that queue.
            const uint32_t limit = reserve > s_queue_capacity[queue] ? 0 : s_queue_capacity[queue] - reserve;
            if (queue_count[queue] >= limit) {
                slot.kept = 0;
                count(*site, CONE_QUEUE_REJECT);
                return 1;
            }
        }
    }
    slot.kept = 1;
    count(*site, wide ? CONE_GUARD_KEEP : CONE_HYSTERESIS_KEEP);
    return 0;
}

// Passing word 0 skips the instruction check. The coordinates are the low 16 bits of their
// registers, sign-extended.
int32_t psx_ws_aspect_cone_site(const uint32_t* gpr, uint32_t pc, uint32_t word, uint32_t result, uint32_t* out) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_cone_count; i++) {
        const ConeSite& s = s_cone[i];
        if (s.address != p || (word != 0 && s.expected != word))
            continue;
        if (out)
            *out = uint32_t(psx_ws_aspect_cone_result(pc, int32_t(result), gpr[s.object_reg], int16_t(gpr[s.x_reg]),
                                                      int16_t(gpr[s.z_reg]), int16_t(gpr[s.y_reg])));
        return 1;
    }
    return 0;
}

int32_t gpu_ws_get_aspect_cone_site_debug(uint32_t pc, GpuWsAspectConeSiteDebug* out) {
    const ConeSite* site = out ? find_cone_site(pc) : nullptr;
    if (!site)
        return 0;
    // The address is reported with bit 31 set, the form the game uses rather than the physical one
    // it is stored in.
    out->address = site->address | 0x80000000u;
    for (int i = 0; i < CONE_COUNTERS; i++)
        out->counters[i] = site->counters[i];
    return 1;
}

} // extern "C"
