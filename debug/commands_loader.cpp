// Generated-code loader commands: the loader's status and counters, its
// candidate tables and rings, the shadow comparison, its switches (native
// execution, interrupt suppression, event granularity, diff mode, the
// native blocklist, the candidate probe), a cache rescan, the capture file,
// autocapture and autocompile, data shards, and a dump of dirty RAM pages to
// files for the toolkit. The loader's own JSON is embedded unchanged; texts
// that come from paths and messages are escaped. Most replies end with an
// empty line (their text ends with a newline of its own).
#include "debug/debug_commands.h"

#include "core/bus.h"
#include "core/checksum.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "debug/debug_paths.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/path_reply.h"
#include "debug/text_buffer.h"
#include "loader/code_provider.h"
#include "loader/data_shard.h"
#include "loader/overlay_autocapture.h"
#include "loader/overlay_capture.h"
#include "loader/overlay_loader.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Pages are 4096 bytes, which is why the dump turns an address into a page by shifting it right by
// 12.
constexpr uint32_t kPageBytes = 4096;
// 512 pages of 4096 bytes span 2 MiB (0x200000 bytes), the range the dump scans.
constexpr uint32_t kRamPages = 512;
// Page 152 begins at byte offset 152 * 4096 = 0x98000. The dump starts here when the request has
// no "lo".
constexpr uint32_t kDefaultStartPage = 152;
// The reply and loader text sizes. The large buffers are static or heap-allocated, so they never
// sit on the stack of a handler.
constexpr size_t kRegionsText = 65536;
constexpr size_t kStatusText = 4096;
constexpr size_t kCandidatesText = 65536;
constexpr size_t kNativeRingText = 2097152;
constexpr size_t kShadowText = 262144;
constexpr size_t kShadowDetailText = 8192;
constexpr size_t kDataShardsText = 1024;
constexpr size_t kCompileText = 4096;
// At most this many blocked addresses are fetched from the loader and listed in one reply.
constexpr int kBlocklistMax = 64;

// Values of type uint64_t are cast through this type so they match %llu in the format strings.
typedef unsigned long long ull;

// Each bitmap word holds the bits of 32 pages, lowest bit first. For example, page 37 is bit 5 of
// word 1.
bool page_dirty(uint32_t page) {
    return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u;
}

// Text a loader writer put into `buffer` (at most size - 1 bytes kept);
// `fallback` when it wrote nothing.
const char* loader_text(char* buffer, size_t size, int written, const char* fallback) {
    // A zero or negative count, or an empty first byte, gives the fallback. That way a writer that
    // produced nothing still yields valid JSON, such as null or {}.
    if (written <= 0 || !buffer[0])
        return fallback;
    // A count at or past size means the writer's text was cut off. Clamping it to size - 1 keeps
    // the terminator inside the buffer: with size 8 and written 12, byte 7 is set to zero.
    if (size_t(written) >= size)
        written = int(size - 1);
    buffer[written] = '\0';
    return buffer;
}

// {"id":ID,"ok":true,"KEY":VALUE} and a newline of its own.
void send_embedded(int id, const char* key, const char* value) {
    // The value goes in raw, so it must already be a JSON value. This is why callers pass "null"
    // or "{}" as fallbacks rather than an empty string.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}\n", id, key, value);
}

} // namespace

extern "C" {

// Only 0 or 1 change the switch. Absent (-1) or any other number leaves it unchanged and just
// reports.
void handle_data_shards(int id, const char* line) {
    const int32_t enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1)
        ds_set_enabled(enable);
    // members holds a comma-separated list of members without braces. When it is empty, no comma
    // is added and the reply is {"id":N,"ok":true}. This reply carries no newline of its own.
    char members[kDataShardsText];
    members[0] = '\0';
    loader_text(members, sizeof members, ds_stats_json(members, sizeof members), "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

// Walks RAM from the start page to the end. Each run of consecutive dirty pages becomes one
// region, its bytes go to a file named by their CRC-32, and the reply lists each region's offset,
// size, CRC and file name.
void handle_overlay_dump(int id, const char* line) {
    char lo[32];
    // "lo" is read as a string with base 0, so both "0x98000" and "622592" work. It is then
    // shifted to a page number: 0x98000 >> 12 = 152. An address inside a page rounds down to that
    // page, and a page of 512 or more gives an empty region list.
    const uint32_t start_page =
        json_get_str(line, "lo", lo, sizeof lo) ? uint32_t(strtoul(lo, nullptr, 0)) >> 12 : kDefaultStartPage;
    char dir[PATH_MAX];
    // An absent or empty "dir" falls back to "overlays".
    if (!json_get_str(line, "dir", dir, sizeof dir) || !dir[0])
        strcpy(dir, "overlays");
    char error[64];
    // folder is a directory descriptor. Each exit after this point closes it, and the region files
    // are written relative to it.
    const int folder = debug_folder_open(dir, error, sizeof error);
    if (folder < 0) {
        send_error(id, error);
        return;
    }
    const uint8_t* ram = memory_get_ram_ptr();
    // 64 KiB of reply text, taken from the heap. Each exit frees it.
    char* text = (char*)malloc(kRegionsText);
    if (!text) {
        close(folder);
        send_error(id, "oom");
        return;
    }
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, kRegionsText, &len, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    bool first = true;
    // page moves by one over clean pages and jumps to end after a run. This puts each dirty page
    // in exactly one region and visits no page twice.
    for (uint32_t page = start_page; page < kRamPages;) {
        if (!page_dirty(page)) {
            page++;
            continue;
        }
        uint32_t end = page;
        // For example, if pages 152 to 154 are dirty and 155 is clean, end becomes 155, the offset
        // is 0x98000, and the size is 3 * 4096 = 12288.
        while (end < kRamPages && page_dirty(end))
            end++;
        const uint32_t offset = page * kPageBytes, size = (end - page) * kPageBytes;
        // The CRC covers the whole run, so two identical runs share one file name, and writing the
        // same content again replaces it.
        const uint32_t crc = crc32_compute(ram + offset, size);
        char name[16];
        snprintf(name, sizeof name, "%08X.bin", crc);
        // Written through a temporary file: a failure leaves no cut file,
        // and an older one stays.
        if (file_replace_write_at(folder, name, ram + offset, size, 0, true) != 0) {
            close(folder);
            free(text);
            char message[64];
            snprintf(message, sizeof message, "cannot write %s", name);
            send_error(id, message);
            return;
        }
        // "addr" is the run's byte offset from the start of RAM, not a bus address.
        text_appendf(text, kRegionsText, &len, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                     first ? "" : ",", offset, size, crc, name);
        first = false;
        page = end;
    }
    close(folder);
    text_appendf(text, kRegionsText, &len, "]}\n");
    debug_server_send_line(text);
    free(text);
}

// Gathers loader status, loader counters, reload debug values and the core's interrupt-delivery
// diagnostics into one object, built in a 4 KiB text.
void handle_overlay_loader_status(int id, const char*) {
    uint32_t active = 0, registered = 0, regions_checked = 0, checked[8], checked_count = 0, last_crc = 0,
             file_found = 0;
    char cache_dir[768], game_id[64];
    cache_dir[0] = game_id[0] = '\0';
    // Up to 8 checked CRC words are returned, with their number in checked_count. cache_dir,
    // game_id and the last message come back as plain text and are escaped below.
    overlay_loader_get_status(&active, &registered, &regions_checked, cache_dir, sizeof cache_dir, game_id,
                              sizeof game_id, checked, 8, &checked_count, &last_crc, &file_found);
    char text[kStatusText];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len,
                 "{\"id\":%d,\"ok\":true,\"active\":%u,\"registered\":%u,\"regions_checked\":%u,\"last_crc\":\"0x%08X\","
                 "\"file_found\":%u,\"cache_dir\":\"",
                 id, active, registered, regions_checked, last_crc, file_found);
    // Each text is escaped with a cap on its source characters: 766 for cache_dir, 63 for game_id
    // and 510 for the message.
    text_append_json_escaped(text, sizeof text, &len, cache_dir, 766);
    text_appendf(text, sizeof text, &len, "\",\"game_id\":\"");
    text_append_json_escaped(text, sizeof text, &len, game_id, 63);
    text_appendf(text, sizeof text, &len, "\",\"last_msg\":\"");
    text_append_json_escaped(text, sizeof text, &len, overlay_loader_last_msg(), 510);
    text_appendf(text, sizeof text, &len, "\"");
    // "checked" appears only when at least one region was checked.
    if (regions_checked > 0) {
        text_appendf(text, sizeof text, &len, ",\"checked\":");
        // append_word_array advances a uint64_t position, so the size_t length is carried through
        // one and copied back afterwards.
        uint64_t position = len;
        append_word_array(text, sizeof text, &position, checked, int(checked_count));
        len = size_t(position);
    }

    uint32_t loads = 0, invalidations = 0, unregistered = 0, last_pc = 0, last_addr = 0, last_size = 0, regions = 0,
             revalidations = 0;
    uint64_t native = 0, interp = 0, stale = 0;
    overlay_loader_get_counters(&loads, &invalidations, &unregistered, &native, &interp, &stale, &last_pc, &last_addr,
                                &last_size, &regions, &revalidations);
    text_appendf(text, sizeof text, &len,
                 ",\"regions\":%u,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
                 "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
                 "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
                 regions, loads, invalidations, revalidations, unregistered, ull(native), ull(interp), ull(stale),
                 last_pc, last_addr, last_size);

    uint32_t valid = 0, writes = 0, fn_lo = 0, fn_hi = 0, crc_live = 0, attempts = 0, misses = 0, last_reval = 0;
    overlay_loader_get_reload_debug(&valid, &writes, &fn_lo, &fn_hi, &crc_live, &attempts, &misses, &last_reval);
    text_appendf(text, sizeof text, &len,
                 ",\"r0_valid\":%u,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":%u,\"r0_fn_hi\":%u,"
                 "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
                 "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
                 "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu",
                 valid, writes, fn_lo, fn_hi, crc_live, attempts, misses, last_reval, ull(overlay_loader_gen_fastpath()),
                 overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
                 overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
                 ull(overlay_loader_candidate_overflow()), ull(overlay_loader_pair_aliases()));

    uint64_t defer = 0, need = 0, none = 0, sr = 0, cooldown = 0, nested = 0;
    // These interrupt counters come from the machine core rather than the loader. They are
    // reported with irq_ prefixes.
    psx_interrupt_delivery_diag(&defer, &need, &none, &sr, &cooldown, &nested);
    // The loader keeps no warm images: both counts stay 0.
    text_appendf(text, sizeof text, &len,
                 ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
                 "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":0,\"image_warm_pending\":0}\n",
                 ull(defer), ull(need), ull(none), ull(sr), ull(cooldown), ull(nested));
    debug_server_send_line(text);
}

// Without "pc" this dumps the whole candidate table. With "pc" it dumps the entries for that pc,
// taken from the lazy table when "lazy" is nonzero.
void handle_overlay_candidates(int id, const char* line) {
    static char candidates[kCandidatesText];
    uint32_t pc = 0;
    int n;
    if (!json_get_addr(line, "pc", &pc))
        n = overlay_loader_dump_candidates(candidates, sizeof candidates);
    else if (json_get_int(line, "lazy", 0) == 0)
        n = overlay_loader_dump_candidates_at(pc, candidates, sizeof candidates);
    else
        n = overlay_loader_dump_lazy_at(pc, candidates, sizeof candidates);
    // The loader's text is embedded unescaped, or null when it wrote nothing.
    send_embedded(id, "candidates", loader_text(candidates, sizeof candidates, n, "null"));
}

void handle_overlay_native_ring(int id, const char*) {
    // The ring text is 2 MiB and static, so it lives outside the stack and is shared by every
    // call.
    static char ring[kNativeRingText];
    const char* value = loader_text(ring, sizeof ring, overlay_loader_dump_native_ring(ring, sizeof ring), "null");
    // The reply is sized from the ring text plus 128 bytes for the wrapper, so a long ring is not
    // cut short by a fixed reply buffer.
    const size_t size = strlen(value) + 128;
    char* text = (char*)malloc(size);
    if (!text) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    snprintf(text, size, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, value);
    debug_server_send_line(text);
    free(text);
}

void handle_overlay_irq_suppress_on(int id, const char*) {
    // A rate of 0 here. Only irq_ratelimit passes a nonzero rate.
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
    int32_t on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // The suppressed count is read before the switch turns off, so the reply reports how many
    // interrupts were suppressed while it was on.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id, ull(suppressed));
}

void handle_overlay_irq_ratelimit(int id, const char* line) {
    int32_t n = json_get_int(line, "n", 1);
    // Any n below 2, including the absent default, becomes 1: n=0 or n=-5 gives 1, while n=4 stays
    // 4. Suppression is always turned on here.
    n = n < 2 ? 1 : n;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void handle_overlay_native_event_granularity(int id, const char* line) {
    char mode[32];
    if (!json_get_str(line, "mode", mode, sizeof mode)) {
        send_error(id, "missing mode (conservative|normal)");
        return;
    }
    // Only the exact string "conservative" selects it. Any other mode, a misspelling included,
    // selects normal, and the reply echoes what was actually set.
    g_event_step_conservative = strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void handle_overlay_diff_on(int id, const char*) {
    // Only the diff-mode switch changes. The reply simply echoes the new value.
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void handle_overlay_diff_off(int id, const char*) {
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void handle_overlay_shadow_dump(int id, const char*) {
    // A 256 KiB static buffer, embedded unescaped, or null when the loader wrote nothing.
    static char shadow[kShadowText];
    send_embedded(id, "shadow",
                  loader_text(shadow, sizeof shadow, overlay_loader_dump_shadow(shadow, sizeof shadow), "null"));
}

void handle_overlay_shadow_detail(int id, const char*) {
    // Same pattern as the shadow dump, with an 8 KiB static buffer.
    static char detail[kShadowDetailText];
    send_embedded(id, "detail",
                  loader_text(detail, sizeof detail, overlay_loader_dump_shadow_detail(detail, sizeof detail), "null"));
}

void handle_overlay_fp_dump(int id, const char* line) {
    char path[PATH_MAX];
    DebugOutput out;
    // When the output cannot be opened, the handler returns without sending a reply of its own.
    if (!request_file_output(id, line, "path", "overlay_fp.json", path, sizeof path, &out))
        return;
    int entries = overlay_loader_write_fp_stream(out.file);
    // A negative count from the writer, or a failed finish, reports entries as -1. The path is
    // still given in the reply.
    if (!debug_output_finish(&out, entries >= 0))
        entries = -1;
    char tail[48];
    snprintf(tail, sizeof tail, ",\"entries\":%d}\n", entries);
    send_path_reply(id, "", "file", path, tail);
}

void handle_overlay_native_on(int id, const char*) {
    // Only the native-execution switch changes. The reply echoes the new value.
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void handle_overlay_native_off(int id, const char*) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void handle_overlay_native_block(int id, const char* line) {
    // clear runs before add, so a request with both "clear" and "addr" leaves only that address
    // blocked.
    if (json_get_int(line, "clear", 0) != 0)
        overlay_loader_native_block_clear();
    uint32_t address = 0;
    // A full list refuses new addresses without a word.
    if (json_get_addr(line, "addr", &address))
        overlay_loader_native_block_add(address);
    uint32_t blocked[kBlocklistMax];
    int count = overlay_loader_native_block_list(blocked, kBlocklistMax);
    // A negative count from the loader is shown as 0.
    count = count < 0 ? 0 : count;
    char text[2048];
    // len starts at the header length that snprintf returns. The word array is appended after it.
    uint64_t len = (uint64_t)snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":",
                                      id, count, ull(overlay_loader_native_block_hits()));
    // "count" reports the loader's number, but at most kBlocklistMax words are listed.
    append_word_array(text, sizeof text, &len, blocked, count < kBlocklistMax ? count : kBlocklistMax);
    size_t n = size_t(len);
    text_appendf(text, sizeof text, &n, "}\n");
    debug_server_send_line(text);
}

void handle_overlay_cps_probe(int id, const char* line) {
    uint32_t address = 0;
    // "addr" arms the probe at that address. Without it, the current probe state is only read
    // back.
    if (json_get_addr(line, "addr", &address))
        overlay_loader_cps_probe_set(address);
    uint32_t pc = 0, count = 0, chosen = 0, containing = 0;
    int32_t candidate = 0, nranges = 0, matched = 0, outcome = 0;
    overlay_loader_cps_probe_get(&pc, &count, &chosen, &candidate, &nranges, &matched, &outcome, &containing);
    // Some reply keys differ from the local names: containing becomes cands_in_range and candidate
    // becomes ci.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%u,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%u,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, pc, count, chosen, candidate, nranges, containing, matched, outcome);
}

void handle_overlay_capture_dump(int id, const char*) {
    // The capture file is written before the count is read, so the reply gives the number of
    // entries just written.
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%u}\n", id, overlay_capture_count());
}

void handle_autocompile_status(int id, const char*) {
    int enabled = 0;
    uint32_t triggers = 0, backoff = 0, futile = 0, job_attempts = 0, provider_attempts = 0;
    uint64_t last_pressure = 0, provider_pending = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    int capture_active = 0, write_state = 0, job_pending = 0;
    overlay_autocapture_get_gates(&capture_active, &write_state, &job_pending, &job_attempts, &provider_pending,
                                  &provider_attempts);
    // wedged is computed here: it is 1 when autocapture is enabled and more than 30000 ms have
    // passed since the last sample. For example, enabled with since = 45000 gives 1, and disabled
    // always gives 0.
    const uint32_t since = overlay_autocapture_ms_since_sample();
    static char compile[kCompileText];
    // The compile status is embedded raw. It falls back to {} so that "compile" is always an
    // object.
    const char* compile_json = loader_text(compile, sizeof compile, autocompile_status_json(compile, sizeof compile), "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
                          "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,"
                          "\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%u,\"capture_active\":%d,"
                          "\"write_state\":%d,\"write_job_pending\":%d,\"write_job_attempts\":%u,"
                          "\"provider_pending\":%llu,\"provider_attempts\":%u},\"compile\":%s}\n",
                          id, enabled, triggers, futile, backoff, ull(last_pressure),
                          ull(overlay_autocapture_last_insns_delta()), enabled && since > 30000 ? 1 : 0,
                          overlay_autocapture_gate_name(), since, capture_active, write_state, job_pending,
                          job_attempts, ull(provider_pending), provider_attempts, compile_json);
}

void handle_autocompile_run(int id, const char*) {
    const CodeProvider* provider = code_provider_active();
    // started is 0 when there is no active provider or it has no request hook. The backend name
    // falls back to "gcc".
    const int started = provider && provider->request ? provider->request() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                          provider && provider->name ? provider->name : "gcc");
}

void handle_overlay_rescan(int id, const char*) {
    // The reply is a bare ok and carries nothing from the rescan itself.
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

} // extern "C"
