// CD-ROM timing and load-pacing commands: per-sector delivery timing and
// its statistics, read bursts, the instant-read budget, warm routes, the
// log of CD-ROM DMA destinations, and the host's turbo-loads and turbo
// audio-sink switches with the log of load transitions. The switches set
// here are the very state the host and the controller use, so a change
// takes effect at the next frame or read. Every success reply ends with an
// empty line; the listings go out piece by piece.
#include "debug/debug_commands.h"

#include "core/fntrace.h"
#include "debug/command_support.h"
#include "debug/debug_server.h"
#include "host/config_layers.h"
#include "host/frame.h"
#include "host/present_ring.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/host_audio.h"

#include <inttypes.h>

namespace {

// The room each timing entry needs. The dump stops before an entry once debug_reply_has_room
// reports less than this.
constexpr uint64_t kEntryRoom = 512;
// Upper bound on how many load transitions one reply lists.
constexpr int32_t kLoadTransitionRing = 512;

// A signed bound where a negative value is no bound.
bool lba_within(int32_t lba, int32_t lo, int32_t hi) {
    // With lo=100 and hi=-1, LBA 50 fails and LBA 5000 passes; with both bounds negative every LBA
    // passes.
    return (lo < 0 || lba >= lo) && (hi < 0 || lba <= hi);
}

} // namespace

extern "C" {

void handle_cdrom_timing_dump(int id, const char* line) {
    // Walks the last tail sequences (default 1024, at most CDROM_TIMING_CAPACITY). A sequence
    // whose record cannot be fetched or whose LBA is out of bounds is skipped, and the walk ends
    // early when the reply runs short of room.
    const uint64_t tail = uint64_t(debug_arg_count(line, "tail", 1024, int32_t(CDROM_TIMING_CAPACITY)));
    const int32_t lba_lo = json_get_int(line, "lba_lo", -1);
    const int32_t lba_hi = json_get_int(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    bool first = true;
    for (uint64_t s = total > tail ? total - tail : 0; s < total && debug_reply_has_room(kEntryRoom); s++) {
        CdTimingRecord r;
        if (!cdrom_timing_record(s, &r) || !lba_within(r.lba, lba_lo, lba_hi))
            continue;
        // The six flag fields are bits 0 to 5 of r.flags, in the order data, dma, pended, lost,
        // irq_armed, intc_seen.
        debug_server_send_fmt("%s{\"seq\":%" PRIu64 ",\"lba\":%d,\"frame\":%u,\"due\":%" PRIu64 ",\"buffer\":%" PRIu64
                              ",\"irq_arm\":%" PRIu64 ",\"intc\":%" PRIu64
                              ",\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
                              first ? "" : ",", r.seq, r.lba, r.frame, r.due, r.buffer, r.irq_arm, r.intc, r.flags & 1,
                              (r.flags >> 1) & 1, (r.flags >> 2) & 1, (r.flags >> 3) & 1, (r.flags >> 4) & 1,
                              (r.flags >> 5) & 1);
        first = false;
    }
    debug_server_send_fmt("]}\n");
}

void handle_cdrom_timing(int id, const char* line) {
    // Only reset=1 clears the statistics, and it does so before they are read, so the reply shows
    // the cleared state.
    if (json_get_int(line, "reset", 0) == 1)
        cdrom_timing_reset();
    char stats[2048];
    cdrom_timing_stats_json(stats, sizeof stats);
    // The stats text is spliced in after a comma inside the reply object, so it has to be a run of
    // JSON members without braces.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void handle_cdrom_bursts(int id, const char* line) {
    const int32_t count = debug_arg_count(line, "count", 32, int32_t(CDROM_BURST_CAPACITY));
    CdReadBurst bursts[CDROM_BURST_CAPACITY];
    // count is bounded by CDROM_BURST_CAPACITY, the array's length, and n is how many bursts
    // cdrom_get_bursts filled in.
    const int n = cdrom_get_bursts(bursts, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int i = 0; i < n; i++) {
        const CdReadBurst& b = bursts[i];
        // frames counts both ends, so a burst from frame 10 to frame 12 spans 3 frames. ms is the
        // difference between the burst's first and last timestamps.
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%" PRIu64
                              ",\"sectors\":%u,\"rate\":%u,\"divisor\":%u}",
                              i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                              b.last_ms - b.first_ms, b.sectors, b.rate, b.divisor);
    }
    debug_server_send_fmt("]}\n");
}

void handle_cdrom_instant_rate(int id, const char* line) {
    const int32_t rate = json_get_int(line, "n", 0);
    // Zero, a negative or a missing n leaves the rate unchanged and only reports it.
    if (rate > 0)
        cdrom_set_instant_rate(rate);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void handle_warm_cd_route(int id, const char* line) {
    const int32_t enable = json_get_int(line, "enable", -1);
    // Only 0 or 1 changes the switch; the default -1 just reports the statistics.
    if (enable == 0 || enable == 1)
        cdrom_warm_route_set_enabled(enable);
    char stats[512];
    cdrom_warm_route_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void handle_cd_read_log(int id, const char* line) {
    const int32_t tail = json_get_int(line, "tail", 256);
    const int32_t lba_lo = json_get_int(line, "lba_lo", -1);
    const uint32_t lba_hi = uint32_t(json_get_int(line, "lba_hi", -1));
    const int32_t max_entries = json_get_int(line, "max_entries", int32_t(CD_DMA_LOG_CAPACITY));
    const uint64_t total = cd_dma_log_get_total();
    // A negative tail lists nothing. Otherwise the tail is capped by the entries logged and by the
    // log capacity, while max_entries separately caps how many entries pass the LBA filter.
    uint64_t count = tail < 0 ? 0 : uint64_t(tail);
    if (count > total)
        count = total;
    if (count > CD_DMA_LOG_CAPACITY)
        count = CD_DMA_LOG_CAPACITY;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"count\":%" PRIu64 ",\"entries\":[", id, total,
                          count);
    int32_t emitted = 0;
    for (uint64_t i = total - count; i < total && emitted < max_entries; i++) {
        uint32_t lba = 0, address = 0, length = 0;
        cd_dma_log_get_entry(uint32_t(i), &lba, &address, &length);
        // A negative LBA is a slot no longer held; the upper bound compares
        // unsigned, so -1 there is no bound.
        if (int32_t(lba) < 0 || int32_t(lba) < lba_lo || lba > lba_hi)
            continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", emitted ? "," : "", int32_t(lba),
                              address, length);
        emitted++;
    }
    debug_server_send_fmt("]}\n");
}

void handle_cd_overwrite(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%" PRIu64 ",\"first\":{\"prev_int\":%u,\"new_int\":%u,"
                          "\"frame\":%u},\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                          id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new,
                          g_cd_overwrite_first_frame, g_cd_overwrite_last_prev, g_cd_overwrite_last_new,
                          g_cd_overwrite_last_frame);
}

void handle_turbo_loads(int id, const char* line) {
    const int32_t on = json_get_int(line, "n", -1);
    // Only 0 or 1 sets the switch. Any other or missing n just reports the current state with the
    // load and frame counters.
    if (on == 0 || on == 1)
        g_turbo_loads_enabled = on;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%" PRIu64 "}\n",
                          id, g_turbo_loads_enabled ? 1 : 0, cdrom_load_in_progress() ? 1 : 0,
                          fntrace_is_game_started() ? 1 : 0, g_turbo_loads_frames);
}

void handle_turbo_audio_sink(int id, const char* line) {
    const int32_t on = json_get_int(line, "n", -1);
    // Same rule as turbo loads: only 0 or 1 changes the switch, anything else queries.
    if (on == 0 || on == 1)
        g_turbo_audio_sink_enabled = on;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%" PRIu64 "}\n",
                          id, g_turbo_audio_sink_enabled ? 1 : 0, g_turbo_audio_sink_active ? 1 : 0,
                          g_turbo_audio_sink_frames);
}

void handle_load_transitions(int id, const char* line) {
    const uint64_t count = uint64_t(debug_arg_count(line, "count", 128, kLoadTransitionRing));
    const uint64_t total = load_transition_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"edges\":[", id, total);
    bool first = true;
    // Reads the last count transitions by sequence. A sequence the log can no longer return is
    // skipped, so fewer edges than count may appear.
    for (uint64_t s = total > count ? total - count : 0; s < total; s++) {
        LoadTransitionEntry e;
        if (!load_transition_get(s, &e))
            continue;
        debug_server_send_fmt("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              first ? "" : ",", s, e.frame, e.host_ms, e.read_active, e.loading, e.turbo,
                              e.loading_run);
        first = false;
    }
    debug_server_send_fmt("]}\n");
}

} // extern "C"
