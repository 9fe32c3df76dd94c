// Overlay capture: the DMA block store, snapshots of executed code, the
// capture file writer with its content-hash archive and durable history, and
// the preserve writer thread that writes outgoing overlays off the
// emulation thread.
#include "loader/overlay_capture.h"

#include "core/bus.h"
#include "core/checksum.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/thread_start.h"
#include "loader/overlay_autocapture.h"
#include "loader/overlay_loader.h"
#include "platform/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRamBytes = 0x200000;
constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPages = kRamBytes / kPageBytes;
// One bit per 4-byte RAM word and 32 bits per bitmap word: each bitmap word covers 128 bytes, so
// RAM needs 16384 of them and one 4096-byte page needs 32.
constexpr uint32_t kWordBitmapWords = kRamBytes / 128;
constexpr size_t kPathMax = 768;
// At most this many distinct DMA addresses are kept; blocks at new addresses beyond it are
// dropped.
constexpr uint32_t kStoreCap = 4096;
constexpr uint64_t kFnvOffset = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// One DMA block as last seen at an address; bytes is a malloc'd copy owned by the store.
struct CaptureEntry {
    uint32_t address;
    uint32_t size;
    uint8_t* bytes;
};

std::string s_path = "overlay_captures.json";
// s_enabled is the switch set from outside; s_active turns on at the first DMA after the game has
// started and stays on.
bool s_enabled = false;
bool s_active = false;
// Serialises archiving and the rename onto s_path across the preserve writer, the autocapture
// writer and direct writes on the emulation thread.
std::mutex s_commit_mutex;
std::mutex s_history_mutex; // the history step: sequence and addendum lines
// Sequence of the capture last renamed onto s_path; a capture with a smaller sequence that
// finishes later is discarded, so the latest file never goes backwards.
uint64_t s_last_committed = 0;
// Shared by snapshots and direct writes, so sequences follow the order in which captures were
// taken, not the order in which they finished.
std::atomic<uint64_t> s_snapshot_seq{1};

// The stored blocks live for the run; never destroyed, so they stay
// reachable to the end.
std::vector<CaptureEntry>& s_store = *new std::vector<CaptureEntry>;

// Durable history settings and progress, guarded by s_history_mutex; sequence numbers this
// session's addendum lines and last_signature stops the same capture being written twice in a row.
struct History {
    bool enabled = false;
    std::string persist_dir;
    std::string game_id = "UNKNOWN";
    std::string session_id;
    std::string addendum;
    uint32_t sequence = 0;
    uint64_t last_signature = 0;
    bool signature_written = false;
} s_history;

// ---- Preserve writer ----
struct PreserveNode {
    // Singly linked FIFO of snapshots awaiting the preserve writer; each node owns its snapshot
    // and retries counts its failed writes.
    OverlayCaptureSnapshot* snapshot;
    PreserveNode* next;
    uint32_t retries;
};

// Never destroyed, like the thread that waits on them: glibc's condition
// destructor would wait for that waiter at exit.
std::mutex& s_queue_mutex = *new std::mutex;
std::condition_variable& s_queue_cv = *new std::condition_variable;
PreserveNode* s_queue_head = nullptr;
PreserveNode* s_queue_tail = nullptr;
// Set under s_queue_mutex to ask the writer to drain the queue and exit.
bool s_writer_stop = false;
// Never destroyed: a process that exits without the shut-down hand-off (a
// fatal halt, a test) must not meet a joinable thread's destructor.
std::thread& s_writer = *new std::thread;

bool word_bit(const uint32_t* bitmap, uint32_t phys) {
    // phys >> 7 picks the bitmap word and bits 2 to 6 pick the bit: phys 0x1234 reads bit 13 of
    // word 36.
    return (bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1;
}

bool page_bit(const uint32_t* pages, uint32_t page) {
    return (pages[page >> 5] >> (page & 31)) & 1;
}

bool page_has_executed(const uint32_t* executed, uint32_t page) {
    // 1,024 words: 32 bitmap words.
    for (uint32_t w = 0; w < 32; w++)
        if (executed[page * 32 + w])
            return true;
    return false;
}

// Clears every word of pages, then marks each page in [low, high) that has any executed word. With
// neighbours, one page on either side is included where it exists: low 0x5000 and high 0x7000
// examine pages 4 to 7. When high is above 0x1FF000 the last page is already page 511, so no
// neighbour is added.
void capture_executed_pages(uint32_t* pages, uint32_t words, const uint32_t* executed, uint32_t low, uint32_t high,
                            bool neighbours) {
    memset(pages, 0, words * sizeof(uint32_t));
    const uint32_t top = high < kRamBytes ? high : kRamBytes;
    if (low >= top)
        return;
    uint32_t first = low / kPageBytes;
    if (neighbours && low >= kPageBytes)
        first--;
    uint32_t last = (top - 1) / kPageBytes;
    if (neighbours && high < 0x1FF001)
        last++;
    for (uint32_t page = first; page <= last && page < kPages; page++)
        if (page_has_executed(executed, page))
            pages[page >> 5] |= 1u << (page & 31);
}

// Standard base64: every 3 input bytes become 4 characters and a short final group is padded with
// '=', so 4 bytes give 8 characters ending in "==".
std::string base64(const uint8_t* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t n = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                           (i + 2 < size ? data[i + 2] : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Writes the address of every marked word in the window as a quoted hex string with the top bit
// set, comma-separated; the window is cut at the end of RAM.
void write_pc_list(FILE* f, const uint32_t* bitmap, uint32_t start, uint32_t size) {
    bool first = true;
    for (uint32_t a = start; a + 4 <= start + size && a < kRamBytes; a += 4)
        if (word_bit(bitmap, a)) {
            fprintf(f, "%s\"0x%08X\"", first ? "" : ", ", a | 0x80000000u);
            first = false;
        }
}

// A window with no executed word and no dispatch-entry word is not written at all.
bool window_has_evidence(const uint32_t* dispatch, const uint32_t* executed, uint32_t start, uint32_t size) {
    for (uint32_t a = start; a + 4 <= start + size && a < kRamBytes; a += 4)
        if (word_bit(executed, a) || word_bit(dispatch, a))
            return true;
    return false;
}

// first is cleared only once a window is actually written, so separators go only between written
// windows; seeds repeats the dispatch-entry list and function_entry_pcs is always empty.
void write_json_window(FILE* f, bool* first, const uint32_t* dispatch, const uint32_t* executed, const uint8_t* ram,
                       uint32_t start, uint32_t size) {
    if (!window_has_evidence(dispatch, executed, start, size))
        return;
    if (!*first)
        fputs(",\n", f);
    *first = false;
    fputs("  {\n    \"schema\": \"tarnis overlay capture v2\",\n", f);
    fprintf(f, "    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n", start | 0x80000000u, size);
    fprintf(f, "    \"bytes_b64\": \"%s\",\n", base64(ram + start, size).c_str());
    fputs("    \"executed_pcs\": [", f);
    write_pc_list(f, executed, start, size);
    fputs("],\n    \"dispatch_entry_pcs\": [", f);
    write_pc_list(f, dispatch, start, size);
    fputs("],\n    \"function_entry_pcs\": [],\n    \"seeds\": [", f);
    write_pc_list(f, dispatch, start, size);
    fputs("]\n  }", f);
}

// Windows of consecutive marked pages, cut at page 16 and at the overlay
// region floor's page.
void write_capture(FILE* f, const uint32_t* pages, const uint32_t* dispatch, const uint32_t* executed,
                   const uint8_t* ram) {
    fputs("[\n", f);
    bool first = true;
    // The floor page is clamped to [16, kPages] so the three spans stay ordered: a floor of
    // 0x30000 gives spans of pages 0 to 15, 16 to 47 and 48 to 511, and no window crosses either
    // cut.
    uint32_t floor_page = g_overlay_region_floor / kPageBytes;
    if (floor_page < 16)
        floor_page = 16;
    if (floor_page > kPages)
        floor_page = kPages;
    const uint32_t spans[3][2] = {{0, 16}, {16, floor_page}, {floor_page, kPages}};
    for (const auto& span : spans) {
        uint32_t page = span[0];
        while (page < span[1]) {
            if (!page_bit(pages, page)) {
                page++;
                continue;
            }
            // Extends over the run of marked pages inside the span: pages 20 to 22 give start
            // 0x14000 and size 0x3000, then 0x3004 with the extra word.
            uint32_t end = page;
            while (end < span[1] && page_bit(pages, end))
                end++;
            const uint32_t start = page * kPageBytes;
            uint32_t size = (end - page) * kPageBytes;
            if (start + size < kRamBytes)
                size += 4; // the next page's first word: a delay slot
            write_json_window(f, &first, dispatch, executed, ram, start, size);
            page = end;
        }
    }
    fputs("\n]\n", f);
}

// The whole file, read without a buffer on the stack: the capture is also
// written from the emulation thread, which may be on a guest thread's fiber.
bool read_file(const std::string& path, std::string* out) {
    return regular_file_read(path.c_str(), SIZE_MAX, out, nullptr);
}

// Writes `bytes` to `target` through `temporary`: flushed, fsynced, renamed.
// The temporary file never outlives a failure.
bool write_durably(const std::string& target, const std::string& temporary, const std::string& bytes) {
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose runs even after a failed write, and the rename happens only after the data was
    // synced, so target gets complete contents or stays as it was.
    ok = fclose(f) == 0 && ok;
    ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

// "a/b/c" gives "a/b", "/c" gives "/", and a bare name gives ".".
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char piece[8];
            snprintf(piece, sizeof piece, "\\u%04X", c);
            out += piece;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The capture array without whitespace outside JSON strings.
std::string compact_json(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false, escaped = false;
    // Tracks whether the scan is inside a string and whether the previous character was a
    // backslash, so whitespace and escaped quotes inside strings survive.
    for (char c : text) {
        if (in_string) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

// Archives the capture once under its content hash; false when the copy failed.
bool archive_capture(const std::string& bytes, uint64_t hash, uint64_t sequence, std::string* archived) {
    // The archive is a directory named s_path plus ".d". The file name is the hash; if that file
    // exists with other contents, suffixes -1, -2 and so on are tried until one holds these same
    // bytes or is free, so different captures with equal hashes each keep their own file.
    const std::string dir = s_path + ".d";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    for (uint32_t suffix = 0;; suffix++) {
        char name[64];
        if (suffix == 0)
            snprintf(name, sizeof name, "/%016llX.json", (unsigned long long)hash);
        else
            snprintf(name, sizeof name, "/%016llX-%u.json", (unsigned long long)hash, suffix);
        const std::string path = dir + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            std::string existing;
            if (read_file(path, &existing) && existing == bytes) {
                *archived = path;
                return true;
            }
            continue;
        }
        char temporary[32];
        // The process id and sequence keep concurrent writers from sharing one temporary file.
        snprintf(temporary, sizeof temporary, ".%lu.%llu.tmp", (unsigned long)getpid(), (unsigned long long)sequence);
        if (!write_durably(path, path + temporary, bytes)) {
            fprintf(stderr, "tarnis: ERROR: additive capture history write failed: %s\n", path.c_str());
            return false;
        }
        *archived = path;
        return true;
    }
}

// Appends one addendum line for a capture unless it equals the last signature written. With a
// persist directory, the archived file is copied there under game, session, sequence and hash, and
// the line points to that copy; without one, or when the copy failed, the line embeds the
// compacted capture instead.
void append_history(const std::string& bytes, const std::string& archived, uint64_t hash, const char* reason) {
    std::lock_guard<std::mutex> lock(s_history_mutex);
    if (s_history.signature_written && s_history.last_signature == hash)
        return;
    // The sequence is taken before any write, so a failed append still uses up its number.
    const uint32_t sequence = ++s_history.sequence;
    bool persist_failed = false;
    std::string persisted;
    if (!s_history.persist_dir.empty()) {
        char name[160];
        snprintf(name, sizeof name, "/%s_%s_%04u_%016llX.json", s_history.game_id.c_str(), s_history.session_id.c_str(),
                 sequence, (unsigned long long)hash);
        persisted = s_history.persist_dir + name;
        char temporary[32];
        snprintf(temporary, sizeof temporary, ".tmp-p%d", int(getpid()));
        std::string copy;
        if (!read_file(archived, &copy) || !write_durably(persisted, persisted + temporary, copy)) {
            fprintf(stderr, "tarnis: failed to persist overlay capture snapshot %s\n", persisted.c_str());
            persist_failed = true;
        }
    }
    char head[512];
    std::string line;
    if (!s_history.persist_dir.empty() && !persist_failed) {
        snprintf(
            head, sizeof head,
            "{\"schema\":\"tarnis overlay capture addendum v2\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,"
            "\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"snapshot\":",
            s_history.game_id.c_str(), s_history.session_id.c_str(), sequence, reason, (unsigned long long)hash);
        line = head + json_string(persisted) + "}\n";
    } else {
        snprintf(
            head, sizeof head,
            "{\"schema\":\"tarnis overlay capture addendum v1\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,"
            "\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"captures\":",
            s_history.game_id.c_str(), s_history.session_id.c_str(), sequence, reason, (unsigned long long)hash);
        line = head + compact_json(bytes) + "}\n";
    }
    std::string prefix;
    std::string existing;
    // When the file's last line lacks its newline, one is written first so the new line stands on
    // its own.
    if (read_file(s_history.addendum, &existing) && !existing.empty() && existing.back() != '\n')
        prefix = "\n";
    FILE* f = fopen(s_history.addendum.c_str(), "ab");
    bool ok = f != nullptr;
    if (f) {
        ok = fwrite(prefix.data(), 1, prefix.size(), f) == prefix.size() &&
             fwrite(line.data(), 1, line.size(), f) == line.size() && fflush(f) == 0 && fsync(fileno(f)) == 0;
        ok = fclose(f) == 0 && ok;
    }
    if (!ok) {
        fprintf(stderr, "tarnis: failed to append overlay capture history %s\n", s_history.addendum.c_str());
        return;
    }
    // A failed persist leaves last_signature unchanged, so the same capture is written again next
    // time instead of being skipped.
    if (!persist_failed) {
        s_history.last_signature = hash;
        s_history.signature_written = true;
    }
}

void free_node(PreserveNode* node) {
    capture_snapshot_free(node->snapshot);
    delete node;
}

// Takes nodes off the head one at a time and writes each outside the lock. A failed node goes back
// to the tail and the thread sleeps 100 ms times its retries, or 1000 ms from the fourth retry on.
// Before shutdown it retries without limit; after shutdown a node is dropped once it has failed
// more than four times. It returns only when stop is set and the queue is empty, so shutdown
// drains it.
void preserve_write_thread_main() {
    for (;;) {
        PreserveNode* node = nullptr;
        {
            std::unique_lock<std::mutex> lock(s_queue_mutex);
            s_queue_cv.wait(lock, [] { return s_queue_head != nullptr || s_writer_stop; });
            if (!s_queue_head)
                return;
            node = s_queue_head;
            s_queue_head = node->next;
            if (!s_queue_head)
                s_queue_tail = nullptr;
            node->next = nullptr;
        }
        OverlayCaptureSnapshot* s = node->snapshot;
        s->hash = write_and_commit_snapshot(s->page_words, s->pages, s->dispatch, s->executed, s->ram,
                                            "preserve-outgoing", s->sequence);
        if (s->hash) {
            free_node(node);
            continue;
        }
        node->retries++;
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(s_queue_mutex);
            stopping = s_writer_stop;
        }
        if (stopping && node->retries > 4) {
            fprintf(stderr, "tarnis: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            free_node(node);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(s_queue_mutex);
            if (s_queue_tail)
                s_queue_tail->next = node;
            else
                s_queue_head = node;
            s_queue_tail = node;
        }
        const uint32_t ms = node->retries >= 4 ? 1000 : 100 * node->retries;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// Starts the writer once; later calls find it joinable and return true. Returns false when thread
// creation throws, leaving no writer.
bool preserve_writer_start() {
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    if (s_writer.joinable())
        return true;
    s_writer_stop = false;
    try {
        s_writer = psx_thread_start([] {
            pthread_setname_np(pthread_self(), "overlay-preserv");
            (void)!nice(5); // below the emulation thread
            preserve_write_thread_main();
        });
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// Hashes one byte at a time, xor then multiply; write_and_commit_snapshot treats a result of zero
// as failure.
uint64_t overlay_capture_fnv64(const uint8_t* bytes, size_t size) {
    uint64_t h = kFnvOffset;
    for (size_t i = 0; i < size; i++) {
        h ^= bytes[i];
        h *= kFnvPrime;
    }
    return h;
}

// A null or empty path selects the default name; a path of 768 bytes or more is rejected and
// s_path is kept. Also starts the preserve writer, and a failure there returns 0 even though the
// path was set.
int overlay_capture_set_path(const char* path) {
    const char* p = path && *path ? path : "overlay_captures.json";
    const size_t n = strlen(p);
    if (n >= kPathMax) {
        fprintf(stderr, "tarnis: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    s_path = p;
    return preserve_writer_start() ? 1 : 0;
}

int overlay_capture_init(const char* dir) {
    // A null dir means the current directory.
    s_path = std::string(dir ? dir : ".") + "/overlay_captures.json";
    return preserve_writer_start() ? 1 : 0;
}

int overlay_capture_set_out_dir(const char* dir) {
    return overlay_capture_init(dir);
}

const char* overlay_capture_path(void) {
    return s_path.c_str();
}

void overlay_capture_set_enabled(int on) {
    s_enabled = on != 0;
}

int overlay_capture_store_active(void) {
    return s_active ? 1 : 0;
}

// Resets the session's history state and derives its names. The game id is cut to 63 characters,
// with anything other than letters, digits and '-' replaced by '_', so "ab c.d" becomes "ab_c_d".
// The addendum sits beside s_path, so the path must be set before this call. The session id is the
// UTC time of this call plus the process id.
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
    std::lock_guard<std::mutex> lock(s_history_mutex);
    s_history.enabled = enabled != 0;
    s_history.persist_dir.clear();
    s_history.sequence = 0;
    s_history.last_signature = 0;
    s_history.signature_written = false;
    std::string id = game_id && *game_id ? game_id : "UNKNOWN";
    if (id.size() > 63)
        id.resize(63);
    for (char& c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            c = '_';
    s_history.game_id = id;
    if (persist_dir && *persist_dir)
        s_history.persist_dir = persist_dir;
    s_history.addendum = directory_of(s_path) + "/overlay_captures.addendum.jsonl";
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    char session[64];
    snprintf(session, sizeof session, "%s-p%d", stamp, int(getpid()));
    s_history.session_id = session;
    if (s_history.enabled)
        printf("tarnis: durable overlay capture history enabled (%s%s%s)\n", s_history.addendum.c_str(),
               s_history.persist_dir.empty() ? "" : "; immutable dir=", s_history.persist_dir.c_str());
}

const char* overlay_capture_history_game_id(void) {
    return s_history.game_id.c_str();
}

OverlayCaptureSnapshot* capture_snapshot_create(uint32_t low, uint32_t high) {
    // calloc leaves unallocated members null, so capture_snapshot_free can undo a partial build.
    OverlayCaptureSnapshot* s = static_cast<OverlayCaptureSnapshot*>(calloc(1, sizeof(OverlayCaptureSnapshot)));
    if (!s)
        return nullptr;
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    s->ram = static_cast<uint8_t*>(malloc(kRamBytes));
    s->dispatch = static_cast<uint32_t*>(malloc(kWordBitmapWords * sizeof(uint32_t)));
    s->executed = static_cast<uint32_t*>(malloc(kWordBitmapWords * sizeof(uint32_t)));
    s->pages = static_cast<uint32_t*>(calloc(words ? words : 1, sizeof(uint32_t)));
    if (!s->ram || !s->dispatch || !s->executed || !s->pages) {
        capture_snapshot_free(s);
        return nullptr;
    }
    // Copies all of RAM and both word bitmaps so the snapshot no longer depends on live state;
    // pages in [low, high) are then marked with neighbours, and the sequence comes from the
    // counter shared with direct writes.
    memcpy(s->ram, memory_get_ram_ptr(), kRamBytes);
    memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, kWordBitmapWords * sizeof(uint32_t));
    memcpy(s->executed, g_dirty_ram_exec_pc_bitmap, kWordBitmapWords * sizeof(uint32_t));
    s->page_words = words;
    capture_executed_pages(s->pages, words, s->executed, low, high, true);
    s->sequence = s_snapshot_seq.fetch_add(1);
    return s;
}

void capture_snapshot_free(OverlayCaptureSnapshot* s) {
    if (!s)
        return;
    free(s->ram);
    free(s->dispatch);
    free(s->executed);
    free(s->pages);
    free(s);
}

// Writes the capture to a temporary file named by process id and sequence, syncs it and reads it
// back to hash the exact bytes on disk. Under the commit mutex it archives those bytes and renames
// the temporary onto s_path unless a newer sequence already did. Returns 0 on any failure,
// including a failed archive even when the latest file was replaced; history is appended only
// after a successful archive.
uint64_t write_and_commit_snapshot(uint32_t page_words, const uint32_t* pages, const uint32_t* dispatch,
                                   const uint32_t* executed, const uint8_t* ram, const char* reason,
                                   uint64_t sequence) {
    (void)page_words;
    if (!reason)
        reason = "snapshot";
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".%lu.%llu.tmp", (unsigned long)getpid(), (unsigned long long)sequence);
    const std::string temporary = s_path + suffix;
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f)
        return 0;
    write_capture(f, pages, dispatch, executed, ram);
    bool ok = !ferror(f) && fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = fclose(f) == 0 && ok;
    std::string bytes;
    if (!ok || !read_file(temporary, &bytes)) {
        unlink(temporary.c_str());
        return 0;
    }
    const uint64_t hash = overlay_capture_fnv64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Zero is the failure value callers check, so a capture that hashes to zero is treated as
    // failed.
    if (hash == 0) {
        unlink(temporary.c_str());
        return 0;
    }
    std::string archived;
    bool archive_ok;
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        archive_ok = archive_capture(bytes, hash, sequence, &archived);
        // An older capture finishing after a newer one is not renamed onto s_path, but its archive
        // copy is still kept.
        if (s_last_committed > sequence) {
            unlink(temporary.c_str());
        } else if (rename(temporary.c_str(), s_path.c_str()) == 0) {
            s_last_committed = sequence;
        } else {
            unlink(temporary.c_str());
            fprintf(stderr, "tarnis: ERROR: latest capture write failed: %s\n", s_path.c_str());
        }
    }
    if (!archive_ok)
        return 0;
    // Appended outside the commit mutex; append_history takes s_history_mutex itself.
    if (s_history.enabled)
        append_history(bytes, archived, hash, reason);
    return hash;
}

// Writes the executed pages in [low, high) straight from the live bitmaps on the calling thread;
// nothing is written until the store is active.
uint64_t overlay_capture_write_current(const char* reason, uint32_t low, uint32_t high, int neighbours) {
    if (!s_active)
        return 0;
    std::vector<uint32_t> pages(dirty_ram_get_bitmap_word_count() ? dirty_ram_get_bitmap_word_count() : 1);
    capture_executed_pages(pages.data(), uint32_t(pages.size()), g_dirty_ram_exec_pc_bitmap, low, high,
                           neighbours != 0);
    return write_and_commit_snapshot(uint32_t(pages.size()), pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                     g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), reason,
                                     s_snapshot_seq.fetch_add(1));
}

uint64_t overlay_capture_write_json_hash(void) {
    // At shut-down the store may never have become active: the whole RAM
    // is written whatever it holds.
    std::vector<uint32_t> pages(dirty_ram_get_bitmap_word_count() ? dirty_ram_get_bitmap_word_count() : 1);
    capture_executed_pages(pages.data(), uint32_t(pages.size()), g_dirty_ram_exec_pc_bitmap, 0, kRamBytes, false);
    return write_and_commit_snapshot(uint32_t(pages.size()), pages.data(), g_dirty_ram_dispatch_pc_bitmap,
                                     g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), "shutdown-or-manual",
                                     s_snapshot_seq.fetch_add(1));
}

void overlay_capture_write_json(void) {
    overlay_capture_write_json_hash();
}

// Returns 1 once the node is queued, and the writer then owns the snapshot; on 0 the caller still
// owns it.
int overlay_capture_queue_preserve(OverlayCaptureSnapshot* snapshot) {
    if (!snapshot || !preserve_writer_start())
        return 0;
    PreserveNode* node = new (std::nothrow) PreserveNode{snapshot, nullptr, 0};
    if (!node)
        return 0;
    {
        std::lock_guard<std::mutex> lock(s_queue_mutex);
        if (s_queue_tail)
            s_queue_tail->next = node;
        else
            s_queue_head = node;
        s_queue_tail = node;
    }
    s_queue_cv.notify_one();
    return 1;
}

// Runs before a DMA overwrites RAM. If any page the transfer touches has executed code, those
// pages plus neighbours are snapshotted and queued for the preserve writer, with a synchronous
// write as fallback. An address of 0x80010000 with length 0x2000, for example, masks to 0x10000
// and touches pages 16 and 17.
void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    if (length == 0 || !s_enabled || !s_active)
        return;
    const uint32_t s = address & 0x1FFFFFu;
    const uint64_t end = uint64_t(s) + length;
    // The end is clamped to RAM, so a transfer running past it stops at page 511.
    const uint32_t e = (end > kRamBytes ? kRamBytes : uint32_t(end)) - 1;
    const uint32_t first = s / kPageBytes, last = e / kPageBytes;
    bool executed = false;
    for (uint32_t page = first; page <= last && !executed; page++)
        executed = page_has_executed(g_dirty_ram_exec_pc_bitmap, page);
    if (!executed)
        return;
    const uint32_t low = first * kPageBytes, high = (last + 1) * kPageBytes;
    OverlayCaptureSnapshot* snapshot = capture_snapshot_create(low, high);
    if (!snapshot || !overlay_capture_queue_preserve(snapshot)) {
        capture_snapshot_free(snapshot);
        if (!overlay_capture_write_current("preserve-sync-fallback", low, high, 1))
            fprintf(stderr, "tarnis: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    // The outgoing code's evidence belongs to the snapshot now.
    for (uint32_t page = first; page <= last; page++) {
        // Cleared whether or not the fallback write succeeded, so code loaded next into these
        // pages starts with no evidence.
        memset(&g_dirty_ram_exec_pc_bitmap[page * 32], 0, 32 * sizeof(uint32_t));
        memset(&g_dirty_ram_dispatch_pc_bitmap[page * 32], 0, 32 * sizeof(uint32_t));
        g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
    }
}

// The store keeps one copy per DMA address. Nothing is stored until the game has started; the
// first DMA after that also activates the other capture paths.
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes) {
    if (length == 0 || !s_enabled || !bytes)
        return;
    if (!s_active) {
        if (!fntrace_is_game_started())
            return;
        s_active = true;
    }
    for (CaptureEntry& e : s_store) {
        if (e.address != address)
            continue;
        // An identical block at the same address is ignored; a different one replaces the copy,
        // and the old copy stays if allocation fails.
        if (e.size == length && memcmp(e.bytes, bytes, length) == 0)
            return;
        uint8_t* copy = static_cast<uint8_t*>(malloc(length));
        if (!copy)
            return;
        memcpy(copy, bytes, length);
        free(e.bytes);
        e.bytes = copy;
        e.size = length;
        return;
    }
    if (s_store.size() >= kStoreCap)
        return;
    uint8_t* copy = static_cast<uint8_t*>(malloc(length));
    if (!copy)
        return;
    memcpy(copy, bytes, length);
    s_store.push_back({address, length, copy});
}

uint32_t overlay_capture_count(void) {
    return uint32_t(s_store.size());
}

// Rebuilds [address, address + size) from the stored blocks in a zero-filled buffer and returns
// its CRC. Blocks starting before address are skipped, blocks are cut at the span's end, and where
// blocks overlap, the later one in store order wins.
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
    uint8_t* span = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
    if (!span)
        return 0;
    for (const CaptureEntry& e : s_store) {
        if (e.address < address || e.address - address >= size)
            continue;
        const uint32_t at = e.address - address;
        const uint32_t n = e.size < size - at ? e.size : size - at;
        memcpy(span + at, e.bytes, n);
    }
    const uint32_t crc = crc32_compute(span, size);
    free(span);
    return crc;
}

// Shut-down hand-off: an autocapture job that was never written is queued for the preserve writer
// to retry, and a written one is freed. The writer is then told to stop and is joined, which
// returns only after the queue drains, so queuing has to come first.
void overlay_capture_wait_pending(void) {
    int written = 0;
    if (OverlayCaptureSnapshot* job = overlay_autocapture_take_job(&written)) {
        if (written) {
            capture_snapshot_free(job);
        } else if (!overlay_capture_queue_preserve(job)) {
            fprintf(stderr, "tarnis: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture_snapshot_free(job);
        }
    }
    {
        std::lock_guard<std::mutex> lock(s_queue_mutex);
        // Without a writer there is nothing to drain or join.
        if (!s_writer.joinable())
            return;
        s_writer_stop = true;
    }
    s_queue_cv.notify_all();
    s_writer.join();
}

} // extern "C"
