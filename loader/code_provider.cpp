// Backend choice, the code-provider record and the idle autocompile entry
// points. The configured command is only kept and reported: nothing here
// starts a process or writes a file.
#include "loader/code_provider.h"

#include "loader/overlay_loader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Zero until overlay_backend_resolve runs; after that it holds only OVERLAY_BACKEND_GCC or
// OVERLAY_BACKEND_TCC, never an auto value.
int s_active_backend = 0;
// std::string copies of the strings passed in, so callers may free theirs; only s_command is read
// back in this file, to answer autocompile_configured.
std::string s_command, s_working_dir, s_cache_dir, s_captures;
std::string s_degraded_reason; // always empty: no compiler can degrade
// The cached PATH search result is 0 or 1 once looked up, so a later change to PATH is not seen.
int s_toolchain = -1;          // -1 until looked up

// Null, empty and unrecognised text all give OVERLAY_BACKEND_AUTO; matching is exact and
// case-sensitive, so "GCC" also means auto.
int parse_backend(const char* text) {
    if (!text || !*text)
        return OVERLAY_BACKEND_AUTO;
    if (strcmp(text, "gcc") == 0)
        return OVERLAY_BACKEND_GCC;
    if (strcmp(text, "tcc") == 0)
        return OVERLAY_BACKEND_TCC;
    if (strcmp(text, "auto-no-gcc") == 0)
        return OVERLAY_BACKEND_AUTO_NO_GCC;
    return OVERLAY_BACKEND_AUTO;
}

// This only checks that fopen in read mode succeeds; the handle is closed at once.
bool readable(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    fclose(f);
    return true;
}

// JSON string body: tab and newline escaped, carriage returns dropped,
// control and non-ASCII bytes as \u00XX; at most `cap` output bytes.
std::string json_escape(const std::string& text, size_t cap) {
    std::string out;
    for (unsigned char ch : text) {
        char piece[8];
        if (ch == '\r')
            continue;
        if (ch == '\t')
            snprintf(piece, sizeof piece, "\\t");
        else if (ch == '\n')
            snprintf(piece, sizeof piece, "\\n");
        else if (ch == '"' || ch == '\\')
            snprintf(piece, sizeof piece, "\\%c", ch);
        else if (ch < 0x20 || ch >= 0x80)
            snprintf(piece, sizeof piece, "\\u%04x", ch);
        else
            snprintf(piece, sizeof piece, "%c", ch);
        if (out.size() + strlen(piece) > cap)
            break;
        out += piece;
    }
    return out;
}

// This is the only provider record. Its request entry always answers 0, so a caller is never told
// that a compilation was accepted.
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};

} // namespace

extern "C" {

const char* overlay_backend_name(int backend) {
    switch (backend) {
    case OVERLAY_BACKEND_GCC:
        return "gcc";
    case OVERLAY_BACKEND_TCC:
        return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC:
        return "auto-no-gcc";
    default:
        return "auto";
    }
}

// The environment variable, when set to a known word, overrides want; "auto-no-gcc" there goes
// straight to TCC. Example: want "gcc", the variable "auto" and gcc_available 0 give TCC (3); want
// "gcc" with the variable unset gives GCC (1) whatever gcc_available says.
int overlay_backend_resolve(const char* want, int gcc_available) {
    const int wanted = parse_backend(want);
    int result = 0;
    const char* env = getenv("PSX_OVERLAY_BACKEND");
    if (env && *env) {
        if (strcmp(env, "gcc") == 0)
            result = OVERLAY_BACKEND_GCC;
        else if (strcmp(env, "tcc") == 0 || strcmp(env, "auto-no-gcc") == 0)
            result = OVERLAY_BACKEND_TCC;
        else if (strcmp(env, "auto") == 0)
            result = gcc_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    }
    // result is still 0 here only when the variable is unset, empty or holds an unknown word, and
    // then want decides.
    if (!result) {
        if (wanted == OVERLAY_BACKEND_GCC)
            result = OVERLAY_BACKEND_GCC;
        else if (wanted == OVERLAY_BACKEND_TCC || wanted == OVERLAY_BACKEND_AUTO_NO_GCC)
            result = OVERLAY_BACKEND_TCC;
        else
            result = gcc_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    }
    s_active_backend = result;
    return result;
}

int overlay_backend_active(void) {
    return s_active_backend;
}

int code_provider_init(const char* want, int gcc_available) {
    return overlay_backend_resolve(want, gcc_available);
}

// The same record comes back whichever backend was resolved.
const CodeProvider* code_provider_active(void) {
    return &s_gcc;
}

// A null argument clears that setting to empty; a null command makes autocompile_configured report
// 0.
void autocompile_configure(const char* command, const char* working_dir) {
    s_command = command ? command : "";
    s_working_dir = working_dir ? working_dir : "";
}

void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
    s_cache_dir = cache_dir ? cache_dir : "";
    s_captures = captures ? captures : "";
}

int autocompile_configured(void) {
    return s_command.empty() ? 0 : 1;
}

int autocompile_request(void) {
    return 0;
}

int autocompile_busy(void) {
    return 0;
}

void autocompile_poll_main(void) {}

void autocompile_shutdown(void) {}

const char* autocompile_degraded_reason(void) {
    return s_degraded_reason.empty() ? nullptr : s_degraded_reason.c_str();
}

// Searches PATH once, on the first call; every later call returns the cached value.
int autocompile_toolchain_available(void) {
    if (s_toolchain >= 0)
        return s_toolchain;
    s_toolchain = 0;
    const char* path = getenv("PATH");
    static const char* const kCompilers[] = {"gcc", "cc", "clang"};
    // Walks PATH one colon-separated segment at a time and stops at the first directory holding a
    // readable gcc, cc or clang; a null or empty PATH leaves the answer 0.
    for (const char* p = path; p && *p && !s_toolchain;) {
        const char* end = strchr(p, ':');
        const size_t n = end ? size_t(end - p) : strlen(p);
        // Empty segments, as in "a::b", and segments longer than 479 bytes are skipped.
        if (n >= 1 && n <= 479)
            for (const char* cc : kCompilers)
                if (readable(std::string(p, n) + "/" + cc)) {
                    s_toolchain = 1;
                    break;
                }
        // For the last segment, p + n lands on the terminating NUL, which ends the loop.
        p = end ? end + 1 : p + n;
    }
    return s_toolchain;
}

// A null buffer or a non-positive size yields 0, and nothing is written.
int autocompile_status_json(char* out, int size) {
    if (!out || size <= 0)
        return 0;
    const char* reason = autocompile_degraded_reason();
    // Every counter is a fixed idle value. The escaped reason is a temporary that lives until
    // snprintf returns.
    const int n = snprintf(
        out, size_t(size),
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        reason ? 1 : 0, reason ? json_escape(reason, 712).c_str() : "", autocompile_configured(), "idle", 0u, 0u, 0u,
        -1, 0u, 0ull, 0u, 0u, 0u, 0u, 0, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, "");
    if (n < 0)
        return 0;
    // snprintf returns the untruncated length, so the count is capped at what was stored: size 64
    // with a 600-byte text gives 63.
    return n < size ? n : size - 1;
}

} // extern "C"
