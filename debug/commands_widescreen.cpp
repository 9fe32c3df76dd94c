// Widescreen knobs and probes: the squash ratio, the forced margin,
// native-wide presentation, the HUD tagging mode, the backdrop stretch and
// its debug gate, the far-depth threshold, the dome expansion and its probe,
// the census recorder, per-site aspect-cone counters, the backdrop and
// UI-group rings, and the background refill fix. Each knob writes one
// setting that takes effect from the next primitive or frame; nothing is
// saved. A knob given a missing or out-of-range value only reports.
#include "debug/debug_commands.h"

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/path_reply.h"
#include "debug/text_buffer.h"
#include "gpu/gpu_diag.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/software/sw_renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_backdrop.h"
#include "gpu/widescreen/ws_draw.h"
#include "gpu/widescreen/ws_ui_squash.h"
#include "host/config_layers.h"
#include "render/gl/gl_renderer.h"

#include <stdlib.h>
#include <string.h>

namespace {

// INT32_MIN is used as the default for json_get_int, so handlers that accept negative settings
// (backdrop margin, far threshold) can still tell an absent key from a real negative value.
// ws_margin relies on it being below -1.
constexpr int32_t kAbsent = INT32_MIN; // a key missing or not numeric
// Buffer sizes handed to the ring and UI-group writers as their limits; send_members allocates
// exactly this many bytes for each reply.
constexpr int32_t kBackdropRingText = 65536;
constexpr int32_t kUiGroupsText = 524288;
// Rows fetched from the dome probe dump, so a reply lists at most this many functions.
constexpr int kDomeRows = 48;
// kDomeStop leaves 80 bytes of kDomeText free. A full row, its leading comma included, is at most
// 55 characters, so once the loop stops there is still room for one more row and the closing "]}".
constexpr size_t kDomeText = 4096, kDomeStop = 4016;
// Room for the census output path that request_file_output fills in and the reply echoes.
constexpr size_t kCensusPathText = 256;

// The debug gate's range and CLUT as last set; the gate takes all three at
// once, so the command keeps them to change one at a time.
uint32_t s_dbg_lo = 0, s_dbg_hi = 0, s_dbg_clut = 0;

// Maps a stored backdrop margin to the name in the reply. Any negative value gives "whole-row", 0
// gives "off", and any positive value gives "widen-cols": -1 reports "whole-row" and 3 reports
// "widen-cols".
const char* backdrop_mode_name(int32_t margin) {
    return margin < 0 ? "whole-row" : margin == 0 ? "off" : "widen-cols";
}

// Embeds the members a widescreen writer puts into a buffer of `size`.
void send_members(int id, int32_t size, int32_t (*writer)(char*, int32_t)) {
    // A heap buffer of the full writer size, made for each call and freed once the reply has been
    // sent.
    char* members = (char*)malloc(size_t(size));
    if (!members) {
        send_error(id, "alloc failed");
        return;
    }
    // Terminated before the writer runs, so a writer that writes nothing leaves an empty member
    // list rather than stale bytes.
    members[0] = '\0';
    writer(members, size);
    // A comma joins the members to "ok":true only when the writer produced text. With no text the
    // reply is just {"id":N,"ok":true}.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
    free(members);
}

} // namespace

extern "C" {

// Reports the eight counters of one aspect-cone site, in the fixed order calls, identity_43,
// vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject. An
// address with no configured site is an error, not a row of zeros.
void handle_ws_aspect_cone_site(int id, const char* line) {
    uint32_t address = 0;
    if (!json_get_addr(line, "address", &address)) {
        send_error(id, "missing address");
        return;
    }
    GpuWsAspectConeSiteDebug site;
    if (!gpu_ws_get_aspect_cone_site_debug(address, &site)) {
        send_error(id, "aspect-cone site not configured");
        return;
    }
    typedef unsigned long long ull;
    const uint64_t* c = site.counters;
    // The address is echoed with bit 31 set whatever form it is stored in, so a stored 0x00012340
    // prints as 0x80012340.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, site.address | 0x80000000u, ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]),
                          ull(c[5]), ull(c[6]), ull(c[7]));
}

void handle_ws_margin(int id, const char* line) {
    // One check rejects kAbsent and every value under -1. A value of -1 passes and is handed on to
    // clear the override, and 0 or more forces that margin.
    const int32_t value = json_get_int(line, "value", kAbsent);
    if (value < -1) {
        send_error(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    gpu_ws_set_margin_override(value);
    // Read back after the set, so the reply shows the cull margin, activation margin and
    // engagement now in force, not only the requested value.
    GpuWsDebugInfo ws = {};
    gpu_ws_get_debug(&ws);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"active\":%d}",
                          id, value, ws.cull_margin, ws.activation_margin, ws.x_scaling_engaged);
}

void handle_ws_hud_mode(int id, const char* line) {
    // Any value other than 0 turns tagging on: tag_rects 5 is stored and reported as 1.
    const int32_t tag_rects = json_get_int(line, "tag_rects", -1);
    if (tag_rects < 0) {
        send_error(id, "missing tag_rects (0|1)");
        return;
    }
    gpu_ws_set_nw_hud_tag_rects(tag_rects != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects != 0 ? 1 : 0);
}

void handle_ws_aspect(int id, const char* line) {
    // Zero is both the default and an invalid value, so a missing num or den fails the same check
    // as an explicit 0.
    const int32_t num = json_get_int(line, "num", 0), den = json_get_int(line, "den", 0);
    if (num <= 0 || den <= 0) {
        send_error(id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_ws_nw(int id, const char* line) {
    // Without "on" the command only reports. With it, the reply shows the value just set together
    // with the mode and extra width read afterwards.
    const int32_t on = json_get_int(line, "on", -1);
    if (on >= 0)
        psx_ws_set_native_wide(on);
    GpuWsDebugInfo ws = {};
    gpu_ws_get_debug(&ws);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                          psx_ws_get_native_wide(), ws.mode, ws.native_wide_extra);
}

void handle_ws_backdrop_ring(int id, const char*) {
    // The writer's JSON text is embedded as members of the reply object; the request line is not
    // used.
    send_members(id, kBackdropRingText, psx_ws_backdrop_ring_json);
}

void handle_ws_ui_groups(int id, const char*) {
    send_members(id, kUiGroupsText, psx_ws_ui_groups_json);
}

void handle_ws_backdrop_margin(int id, const char* line) {
    // Any number, negative included, is stored; only an absent key leaves the margin unchanged.
    // The reply reads the margin back, so the reported mode is the one actually stored.
    const int32_t m = json_get_int(line, "m", kAbsent);
    if (m != kAbsent)
        gpu_ws_set_backdrop_margin(m);
    const int32_t margin = gpu_ws_backdrop_margin();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, margin,
                          backdrop_mode_name(margin));
}

void handle_ws_backdrop_stretch(int id, const char* line) {
    struct Setting {
        const char* key;
        int32_t* value;
    };
    // Each key maps to the global it sets. A missing or negative value leaves that global alone,
    // so one request can change any subset of the four.
    const Setting settings[] = {{"on", &g_ws_bd_stretch_on},
                                {"pct", &g_ws_bd_stretch_pct},
                                {"thresh", &g_ws_bd_phase_thresh},
                                {"mode", &g_ws_bd_phase_mode}};
    for (const Setting& s : settings) {
        const int32_t v = json_get_int(line, s.key, -1);
        if (v >= 0)
            *s.value = v;
    }
    // The gate supplies only the source range here; every other field in the dbg object is read
    // straight from the backdrop globals.
    GpuWsBackdropDebug gate = {};
    gpu_ws_backdrop_debug_counts(&gate);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,"
                          "\"dbg\":{\"applied\":%llu,\"prims\":%llu,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,"
                          "\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          (unsigned long long)g_bdg_applied, (unsigned long long)g_bdg_prims, g_bdg_cur, g_bdg_base,
                          g_bdg_w, g_bdg_off, g_ws_backdrop_lo, g_ws_backdrop_hi, gate.lowest_source,
                          gate.highest_source);
}

void handle_ws_dbg_stretch(int id, const char* line) {
    // Read first so the gate keeps its current mode when the request gives none.
    GpuWsBackdropDebug gate = {};
    gpu_ws_backdrop_debug_counts(&gate);
    int32_t mode = gate.mode;
    const int32_t new_mode = json_get_int(line, "mode", -1);
    // Choosing a mode also sets stretching on and phase mode 1, so picking a mode never leaves
    // stretching switched off.
    if (new_mode >= 0) {
        mode = new_mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    const int32_t pct = json_get_int(line, "pct", -1);
    if (pct >= 0)
        g_ws_bd_stretch_pct = pct;
    // Each bound persists in the statics between calls. lo and hi keep their low 29 bits and clut
    // its low 16, so lo 0x80012345 is kept as 0x00012345.
    uint32_t value = 0;
    if (json_get_addr(line, "lo", &value))
        s_dbg_lo = value & 0x1FFFFFFFu;
    if (json_get_addr(line, "hi", &value))
        s_dbg_hi = value & 0x1FFFFFFFu;
    if (json_get_addr(line, "clut", &value))
        s_dbg_clut = value & 0xFFFFu;
    gpu_ws_set_backdrop_debug_match(mode, s_dbg_lo, s_dbg_hi, s_dbg_clut);
    // Counts are re-read after the set. The reply's mode comes from this second read rather than
    // from the request.
    gpu_ws_backdrop_debug_counts(&gate);
    // The gate's counts of the last whole frame.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%llu,\"matched_tagged\":%llu,\"applied\":%llu}",
                          id, gate.mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, s_dbg_lo, s_dbg_hi, s_dbg_clut,
                          (unsigned long long)gate.snap_matches, (unsigned long long)gate.snap_tagged,
                          (unsigned long long)g_bdg_applied);
}

void handle_ws_far_threshold(int id, const char* line) {
    // Because kAbsent is the sentinel, any other number, negative ones too, sets the threshold.
    const int32_t t = json_get_int(line, "t", kAbsent);
    if (t != kAbsent)
        gte_ws_set_far_threshold(t);
    uint32_t min = 0, max = 0, n = 0, far = 0;
    // The depth statistics are reported next to the threshold read back after any change.
    gte_ws_get_sz_stats(&min, &max, &n, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%u,\"sz_max\":%u,\"sz_n\":%u,\"sz_far\":%u}",
                          id, gte_ws_get_far_threshold(), min, max, n, far);
}

void handle_ws_dome(int id, const char* line) {
    // The defaults make an empty request enable expansion at 16:9. num and den are not checked
    // here, so a 0 is passed on as given.
    const int32_t on = json_get_int(line, "on", 1);
    const int32_t num = json_get_int(line, "num", 16), den = json_get_int(line, "den", 9);
    gte_ws_set_dome_expand(on != 0, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0 ? 1 : 0, num, den);
}

void handle_ws_dome_probe(int id, const char* line) {
    // Without "on" the probe state is left alone and only the table is dumped. A thr of 0 or less
    // is sent as 0.
    const int32_t on = json_get_int(line, "on", -1);
    const int32_t thr = json_get_int(line, "thr", -1);
    if (on >= 0)
        gte_dome_probe(on != 0, thr > 0 ? thr : 0);
    uint32_t ra[kDomeRows], count[kDomeRows], max_sz[kDomeRows];
    int n = gte_dome_probe_dump(ra, count, max_sz, kDomeRows);
    // Clamped to 0..kDomeRows, so a negative or oversized count from the dump never indexes past
    // the arrays.
    n = n < 0 ? 0 : n > kDomeRows ? kDomeRows : n;
    // Largest count first; equal counts keep their table order.
    for (int i = 1; i < n; i++) {
        // An insertion sort over three parallel arrays, so each entry's fields move together.
        // Counts 3,7,7 become 7,7,3, with the 7 from index 1 still ahead of the one from index 2.
        const uint32_t r = ra[i], c = count[i], m = max_sz[i];
        int j = i;
        for (; j > 0 && count[j - 1] < c; j--) {
            ra[j] = ra[j - 1];
            count[j] = count[j - 1];
            max_sz[j] = max_sz[j - 1];
        }
        ra[j] = r;
        count[j] = c;
        max_sz[j] = m;
    }
    char text[kDomeText];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // Rows stop once len reaches kDomeStop. The reply's "n" is still the full count, so the list
    // can be shorter than n.
    for (int i = 0; i < n && len < kDomeStop; i++)
        text_appendf(text, sizeof text, &len, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%u}", i ? "," : "", ra[i],
                     count[i], max_sz[i]);
    text_appendf(text, sizeof text, &len, "]}");
    debug_server_send_line(text);
}

void handle_ws_census(int id, const char* line) {
    char action[16];
    // A valid action only switches recording and reports the sequence. Any other or missing action
    // falls through to a dump request.
    if (json_get_str(line, "action", action, sizeof action) && (!strcmp(action, "on") || !strcmp(action, "off"))) {
        const int on = !strcmp(action, "on");
        gpu_ws_census_set(on);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              (unsigned long long)gpu_ws_census_seq());
        return;
    }
    // Both bounds must be present and non-negative before they are cast to unsigned for the
    // writer.
    const int32_t start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) {
        send_error(id, "missing start/end (or action on|off)");
        return;
    }
    char out[kCensusPathText];
    DebugOutput file;
    // Returns early when the output cannot be set up. The chosen path lands in out, with
    // psx_census.csv passed as the default name.
    if (!request_file_output(id, line, "out", "psx_census.csv", out, sizeof out, &file))
        return;
    // Nothing recorded yet: no file either.
    const bool recorded = gpu_ws_census_seq() != 0;
    // rows is 0 when nothing has been recorded. A negative row count from the writer is passed to
    // debug_output_finish as a failure.
    const int32_t rows = recorded ? gpu_ws_census_write(uint32_t(start), uint32_t(end), file.file) : 0;
    // A file error is reported only when there was something to write. With nothing recorded, the
    // reply still succeeds with rows 0.
    if (!debug_output_finish(&file, recorded && rows >= 0) && recorded) {
        send_error(id, "census dump: cannot open file");
        return;
    }
    char lead[32], tail[48];
    // The fields placed before and after the path member of the reply.
    snprintf(lead, sizeof lead, "\"rows\":%d,", rows);
    snprintf(tail, sizeof tail, ",\"seq\":%llu}", (unsigned long long)gpu_ws_census_seq());
    send_path_reply(id, lead, "path", out, tail);
}

void handle_qvt6_freshfix(int id, const char* line) {
    // A missing or negative "on" leaves the fix as it is and only reports.
    const int32_t on = json_get_int(line, "on", -1);
    if (on >= 0)
        gpu_ws_qvt6_set_freshfix(on != 0);
    // Without "validate", the reply shows validate_total 0 and validate_bad -1.
    int32_t total = 0, bad = -1;
    if (json_get_int(line, "validate", 0) > 0)
        total = gpu_ws_qvt6_validate(&bad);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%llu,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_qvt6_freshfix_get() ? 1 : 0, (unsigned long long)gpu_ws_qvt6_refill_cols(), total,
                          bad);
}

} // extern "C"
