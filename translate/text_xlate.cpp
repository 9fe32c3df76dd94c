// Text translation. The game's text is Shift-JIS in guest RAM and, for a few
// pictures of glyphs, pixels uploaded into VRAM; the translation tables
// (every "*.toml" of the table directory) replace it at run time without
// touching the game's code:
//   - strings passed to game functions in a0-a3 are replaced at dispatch by
//     full-width copies in scratch space below the guest stack, the string in
//     RAM staying as it was; unseen strings can be captured for table authors;
//   - labels, in-place messages and message separators at fixed addresses are
//     written once their source bytes are there;
//   - a CPU-to-VRAM upload that brings a known glyph picture gets the
//     translated picture.
// The dispatch hook runs at every guest function entry, so it returns after
// one load when nothing is armed, and after the call count and four register
// tests when no argument holds a RAM address; the rest lives out of line,
// and locking, copying and hashing happen only for registers that point at
// plausible text. Everything the hooks and the debug command share is
// guarded by g_mtx; the switches and counters the hooks test before locking
// are atomics.
//
// Table files are outside input: whatever they hold, an item that is
// malformed is skipped, and a file that cannot be parsed is skipped whole.
#include "translate/text_xlate.h"

#include "config/toml_text.h"
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/hex_digit.h"
#include "debug/text_buffer.h"
#include "gpu/renderer.h"
#include "host/present.h"
#include "translate/sjis_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TarnisV4::TomlTable;
using TarnisV4::TomlValue;

// ---- state -------------------------------------------------------------------------

enum Terminator : int32_t { kTermNone = 0, kTermNul = 1, kTermFFFF = 2 };

struct TableEntry {
    std::string text;
    int32_t term;
};

struct GlyphLabel {
    uint32_t addr;
    uint32_t width;
    std::vector<uint8_t> src;
    std::string text;
    bool patched;
};

struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> src;
    std::vector<uint16_t> repl;
    uint64_t applied;
};

struct MsgInplace {
    uint32_t addr;
    std::vector<uint8_t> src;
    std::string text;
    int32_t term;
    bool patched;
};

struct NulSep {
    uint32_t addr;
    bool patched;
};

// One captured string.
constexpr size_t kCapturedBytes = 96;
struct CapRec {
    uint8_t bytes[kCapturedBytes];
    uint8_t stored;
    uint16_t len;
    uint32_t addr;
    uint32_t pc;
    uint32_t ra;
    uint32_t frame;
    uint64_t count;
    int32_t term;
    bool xl;
};

constexpr size_t kCaptureLimit = 60000;
constexpr uint32_t kScratchRingSize = 32;

std::mutex g_mtx;
std::string g_lang = "en";
std::string g_dir;
std::unordered_map<uint64_t, TableEntry> g_table;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::unordered_map<uint64_t, CapRec> g_inv;

std::atomic<int32_t> g_glyph_pending{0};
std::atomic<int32_t> g_vram_patch_n{0};
std::atomic<int32_t> g_msg_inplace_pending{0};
std::atomic<int32_t> g_msg_sep_pending{0};
// The two switches every hook tests first: "the tables are applied" and
// "unseen strings are captured", two bits of one atomic byte so that the
// dispatch hook's first test is one load.
enum : uint8_t { kCaptureOn = 1, kApplyArmed = 2 };
std::atomic<uint8_t> g_switches{0};

bool apply_armed() {
    return g_switches.load(std::memory_order_relaxed) & kApplyArmed;
}
bool capture_on() {
    return g_switches.load(std::memory_order_relaxed) & kCaptureOn;
}
void set_switch(uint8_t bit, bool on) {
    if (on)
        g_switches.fetch_or(bit, std::memory_order_relaxed);
    else
        g_switches.fetch_and(uint8_t(~bit), std::memory_order_relaxed);
}

// Written by the emulation thread only (a load and a store, no locked
// read-modify-write on the hot path); the debug command reads them.
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_hits{0};
std::atomic<uint32_t> g_scratch_ring[kScratchRingSize];
std::atomic<uint32_t> g_scratch_pos{0};

// The RAM block, taken at the first load: the hooks cannot be armed before.
std::atomic<uint8_t*> s_ram{nullptr};

void bump(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// ---- guest addresses ---------------------------------------------------------------

// Any segment's view of the 8 MB RAM window (2 MB mirrored four times).
inline bool in_ram(uint32_t a) {
    return (a & 0x1F800000u) == 0;
}
inline uint32_t ram_offset(uint32_t a) {
    return a & 0x1FFFFFu;
}

// Whether `length` (at least 1) bytes from `a` lie in one segment's RAM
// window, computed in 64 bits so that a huge length cannot wrap back in.
bool range_in_ram(uint32_t a, uint64_t length) {
    if (length == 0 || !in_ram(a))
        return false;
    const uint64_t last = uint64_t(a) + length - 1;
    return last <= 0xFFFFFFFFu && in_ram(uint32_t(last)) && (a >> 23) == (uint32_t(last) >> 23);
}

void write_byte(uint8_t* ram, uint32_t a, uint8_t value) {
    if (in_ram(a))
        ram[ram_offset(a)] = value;
}

bool ram_matches(const uint8_t* ram, uint32_t a, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++)
        if (ram[ram_offset(a + uint32_t(i))] != bytes[i])
            return false;
    return true;
}

// Bytes the runtime wrote as data: the dirty-RAM tracking must not take them
// for modified code.
void report_written(uint8_t* ram, uint32_t a, uint32_t count) {
    dirty_ram_text_bless(a & 0x7FFFFFu, ram + ram_offset(a), count);
}

// ---- source hash -------------------------------------------------------------------

// FNV-1a.
constexpr uint64_t kHashBasis = 0xCBF29CE484222325ull;
inline uint64_t hash_step(uint64_t h, uint8_t b) {
    return (h ^ b) * 0x100000001B3ull;
}

uint64_t source_hash(const uint8_t* bytes, uint32_t length) {
    uint64_t h = kHashBasis;
    for (uint32_t i = 0; i < length; i++)
        h = hash_step(h, bytes[i]);
    return h;
}

// ---- table loading -----------------------------------------------------------------

// Pairs of hex digits up to the first pair that is not one; a last single
// digit is ignored.
std::vector<uint8_t> hex_to_bytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = hex_digit_value(text[i]), low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            break;
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return bytes;
}

// Little-endian 16-bit pixels; empty for an odd or empty byte count.
std::vector<uint16_t> hex_to_halfwords(const std::string& text) {
    const std::vector<uint8_t> bytes = hex_to_bytes(text);
    std::vector<uint16_t> values;
    if (bytes.empty() || bytes.size() % 2)
        return values;
    for (size_t i = 0; i < bytes.size(); i += 2)
        values.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
    return values;
}

// Item keys. A key of the wrong type is present but reads as its default.
bool has_key(const TomlTable& item, const std::string& key) {
    return item.find(key) != item.end();
}

std::string string_key(const TomlTable& item, const std::string& key, const std::string& fallback = "") {
    const auto it = item.find(key);
    return it != item.end() && it->second.is_string() ? it->second.as_string().str : fallback;
}

// Integers are cut to their low 32 bits.
uint32_t integer_key(const TomlTable& item, const std::string& key, uint32_t fallback) {
    const auto it = item.find(key);
    return it != item.end() && it->second.is_integer() ? uint32_t(it->second.as_integer()) : fallback;
}

// The item's text in the current language, else its "en" text.
std::string translation_of(const TomlTable& item) {
    if (has_key(item, g_lang))
        return string_key(item, g_lang);
    return string_key(item, "en");
}

int32_t terminator_of(const TomlTable& item) {
    const std::string term = string_key(item, "term", "nul");
    if (term == "ffff" || term == "FFFF")
        return kTermFFFF;
    return term == "none" ? kTermNone : kTermNul;
}

// Counts of one load, for the summary line.
struct LoadCounts {
    size_t entries = 0;
    size_t files = 0;
};

void load_entry(const TomlTable& item, LoadCounts* counts) {
    if (!has_key(item, "src_hex"))
        return;
    const std::vector<uint8_t> src = hex_to_bytes(string_key(item, "src_hex"));
    const std::string text = translation_of(item);
    if (src.empty() || text.empty())
        return;
    const int32_t term = terminator_of(item);
    if (has_key(item, "ram_addr")) {
        const uint32_t addr = integer_key(item, "ram_addr", 0);
        if (addr != 0)
            g_msg_inplace.push_back({addr, src, text, term, false});
    }
    g_table[source_hash(src.data(), uint32_t(src.size()))] = {text, term};
    counts->entries++;
}

void load_glyph_label(const TomlTable& item) {
    if (!has_key(item, "addr") || !has_key(item, "src_hex"))
        return;
    const uint32_t addr = integer_key(item, "addr", 0);
    const std::vector<uint8_t> src = hex_to_bytes(string_key(item, "src_hex"));
    const std::string text = translation_of(item);
    if (addr == 0 || src.empty() || text.empty())
        return;
    const uint32_t width = integer_key(item, "width", uint32_t(src.size()));
    if (width == 0 || width < src.size())
        return;
    g_glyph_labels.push_back({addr, width, src, text, false});
}

void load_vram_patch(const TomlTable& item) {
    if (!has_key(item, "src_hex"))
        return;
    const int64_t x = int32_t(integer_key(item, "x", uint32_t(-1)));
    const int64_t y = int32_t(integer_key(item, "y", uint32_t(-1)));
    const int64_t w = int32_t(integer_key(item, "w", 0));
    const int64_t h = int32_t(integer_key(item, "h", 0));
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512)
        return;
    const std::string own = g_lang + "_hex";
    const std::string replacement =
        has_key(item, own) ? string_key(item, own) : has_key(item, "en_hex") ? string_key(item, "en_hex") : "";
    std::vector<uint16_t> src = hex_to_halfwords(string_key(item, "src_hex"));
    std::vector<uint16_t> repl = hex_to_halfwords(replacement);
    const size_t pixels = size_t(w * h);
    if (src.size() != pixels || repl.size() != pixels)
        return;
    g_vram_patches.push_back({int32_t(x), int32_t(y), int32_t(w), int32_t(h), std::move(src), std::move(repl), 0});
}

void load_msg_sep(const TomlTable& item) {
    if (!has_key(item, "addr"))
        return;
    const uint32_t addr = integer_key(item, "addr", 0);
    if (addr != 0)
        g_msg_seps.push_back({addr, false});
}

// Calls `load` for every table element of the array `key`; elements that
// are not tables are passed over.
template <typename Load> void for_each_item(const TomlValue& root, const char* key, Load load) {
    const TomlTable& top = root.as_table();
    const auto it = top.find(key);
    if (it == top.end() || !it->second.is_array())
        return;
    for (const TomlValue& element : it->second.as_array())
        if (element.is_table())
            load(element.as_table());
}

bool language_disabled() {
    return g_lang.empty() || g_lang == "jp" || g_lang == "off";
}

// Replaces every table and array from the files of g_dir. The caller holds
// g_mtx.
void load_tables_locked() {
    if (!s_ram.load(std::memory_order_relaxed))
        s_ram.store(memory_get_ram_ptr(), std::memory_order_relaxed);
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = 0;
    g_vram_patch_n = 0;
    g_msg_inplace_pending = 0;
    g_msg_sep_pending = 0;
    for (auto& [hash, rec] : g_inv)
        rec.xl = false;

    std::error_code ec;
    if (g_dir.empty() || !fs::exists(g_dir, ec)) {
        set_switch(kApplyArmed, false);
        return;
    }
    const bool disabled = language_disabled();
    LoadCounts counts;
    // In the order the listing yields: of two items with one source, the one
    // read last wins.
    for (fs::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->path().extension() != ".toml")
            continue;
        TomlValue root;
        try {
            root = TarnisV4::toml_file_parse(it->path());
        } catch (const TarnisV4::TomlTextError& e) {
            // A table refused for its size or what it would cost to parse, or
            // by a fault of the reader itself, is no typing slip: say so, or
            // its author loses it without a word. Other faults of the text
            // skip it silently, as syntax errors do.
            using Kind = TarnisV4::TomlTextError::Kind;
            if (e.kind() == Kind::too_large || e.kind() == Kind::too_costly || e.kind() == Kind::too_deep ||
                e.kind() == Kind::internal)
                fprintf(stderr, "[xlate] skipped %s: %s\n", text_shown(it->path().string(), 4096).c_str(),
                        text_shown(e.reason(), 4096).c_str());
            continue;
        } catch (const std::exception&) {
            continue;
        }
        if (!root.is_table())
            continue;
        for_each_item(root, "entry", [&](const TomlTable& item) { load_entry(item, &counts); });
        if (!disabled) {
            for_each_item(root, "glyph_label", load_glyph_label);
            for_each_item(root, "vram_patch", load_vram_patch);
            for_each_item(root, "msg_sep", load_msg_sep);
        }
        counts.files++;
    }

    g_glyph_pending = int32_t(g_glyph_labels.size());
    g_vram_patch_n = int32_t(g_vram_patches.size());
    g_msg_inplace_pending = int32_t(g_msg_inplace.size());
    g_msg_sep_pending = int32_t(g_msg_seps.size());
    set_switch(kApplyArmed, !disabled && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                                          !g_msg_inplace.empty() || !g_msg_seps.empty()));
    for (auto& [hash, rec] : g_inv)
        rec.xl = g_table.count(hash) != 0;
    // The folder (game.toml's out_dir) and the language are outside text:
    // the folder shown as the skipped line shows its file, whole up to the
    // longest path, the language as the configuration readers quote a value.
    fprintf(stderr,
            "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) in "
            "%s (lang=%s apply=%s)\n",
            counts.entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), counts.files,
            text_shown(g_dir, 4096).c_str(), text_quoted(g_lang).c_str(), apply_armed() ? "on" : "off");
}

// ---- fixed-address passes ----------------------------------------------------------

void glyph_labels_patch_locked(uint8_t* ram) {
    int32_t waiting = 0;
    std::vector<uint8_t> out;
    for (GlyphLabel& label : g_glyph_labels) {
        if (label.patched || label.text.empty() || label.width == 0)
            continue;
        if (!range_in_ram(label.addr, label.width) || label.src.size() > label.width ||
            !ram_matches(ram, label.addr, label.src)) {
            waiting++;
            continue;
        }
        const uint32_t budget = label.width & ~1u;
        out.clear();
        sj_encode_label(label.text, budget, &out);
        while (out.size() + 2 <= budget)
            out.insert(out.end(), {0x40, 0x81});
        if (out.empty()) {
            waiting++;
            continue;
        }
        for (size_t i = 0; i < out.size(); i++)
            write_byte(ram, label.addr + uint32_t(i), out[i]);
        report_written(ram, label.addr, uint32_t(out.size()));
        label.patched = true;
    }
    g_glyph_pending = waiting;
}

void msg_inplace_patch_locked(uint8_t* ram) {
    int32_t waiting = 0;
    std::vector<uint8_t> out;
    for (MsgInplace& message : g_msg_inplace) {
        if (message.patched || message.text.empty() || message.src.empty())
            continue;
        if (!range_in_ram(message.addr, message.src.size()) || !ram_matches(ram, message.addr, message.src)) {
            waiting++;
            continue;
        }
        out.clear();
        sj_encode_message(message.text, &out);
        // Whole characters (two bytes each) while they fit in the source.
        if (out.size() > message.src.size())
            out.resize(message.src.size() & ~size_t(1));
        if (out.empty()) {
            message.patched = true;
            continue;
        }
        if (message.term != kTermNone)
            while (out.size() + 2 <= message.src.size())
                out.insert(out.end(), {0x40, 0x81});
        for (size_t i = 0; i < out.size(); i++)
            write_byte(ram, message.addr + uint32_t(i), out[i]);
        const uint32_t end = message.addr + uint32_t(out.size());
        if (message.term == kTermNul) {
            write_byte(ram, end, 0x00);
        } else if (message.term == kTermFFFF && in_ram(end + 1)) {
            write_byte(ram, end, 0xFF);
            write_byte(ram, end + 1, 0xFF);
        }
        report_written(ram, message.addr, uint32_t(out.size()) + 2);
        message.patched = true;
    }
    g_msg_inplace_pending = waiting;
}

// A separator is a full-width space (40 81) where the game ends a message
// with FF FF; padding of a translated message may have covered it.
void msg_seps_patch_locked(uint8_t* ram) {
    int32_t waiting = 0;
    for (NulSep& sep : g_msg_seps) {
        if (sep.patched)
            continue;
        const uint32_t a = sep.addr;
        if (in_ram(a) && ((a + 1) & 0x800000u) == 0 && ram[ram_offset(a)] == 0x40 &&
            ram[ram_offset(a + 1)] == 0x81) {
            write_byte(ram, a, 0xFF);
            write_byte(ram, a + 1, 0xFF);
            report_written(ram, a, 2);
            sep.patched = true;
        } else {
            waiting++;
        }
    }
    g_msg_sep_pending = waiting;
}

void run_fixed_passes(uint8_t* ram) {
    if (g_glyph_pending.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        glyph_labels_patch_locked(ram);
    }
    if (g_msg_inplace_pending.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        msg_inplace_patch_locked(ram);
    }
    if (g_msg_sep_pending.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        msg_seps_patch_locked(ram);
    }
}

// ---- dispatch ----------------------------------------------------------------------

constexpr uint32_t kScanBytes = 512;
constexpr uint32_t kScratchBelowStack = 0x900;
// Further copies of one call go this far below the previous one: room for
// the longest copy (512 bytes) and its two terminator bytes, 8-aligned.
constexpr uint32_t kScratchCopyStride = 520;

struct ScannedString {
    uint8_t bytes[kScanBytes];
    uint32_t length;
    int32_t term;
    uint64_t hash; // the source hash of `bytes`
};

// Copies the string at p (in RAM) into `s`, hashing it on the way; false
// when it is not text or has no terminator within 512 bytes. The 8 MB RAM
// window ends the string as a 00 would (an address with bit 23 set).
bool scan_string(const uint8_t* ram, uint32_t p, ScannedString* s) {
    const uint32_t window = 0x800000u - (p & 0x7FFFFFu); // bytes before bit 23 sets
    const uint32_t base = ram_offset(p);
    auto byte_at = [&](uint32_t offset) { return ram[(base + offset) & 0x1FFFFFu]; };
    uint32_t offset = 0, pairs = 0, characters = 0;
    uint64_t h = kHashBasis;
    s->term = kTermNul;
    while (offset < window) {
        const uint8_t b = byte_at(offset);
        if (b == 0x00)
            break;
        const bool next_readable = offset + 1 < window;
        const uint8_t next = next_readable ? byte_at(offset + 1) : 0;
        if (b == 0xFF && next_readable && next == 0xFF) {
            s->term = kTermFFFF;
            break;
        }
        if (sj_is_lead(b) && sj_is_trail(next)) {
            // The terminator must lie at offset 511 or before.
            if (offset + 2 >= kScanBytes)
                return false;
            s->bytes[offset] = b;
            s->bytes[offset + 1] = next;
            h = hash_step(hash_step(h, b), next);
            offset += 2;
            pairs++;
            characters++;
            continue;
        }
        if (offset + 1 >= kScanBytes)
            return false;
        s->bytes[offset++] = b;
        h = hash_step(h, b);
        if (sj_is_printable_ascii(b) || sj_is_halfwidth_kana(b))
            characters++;
    }
    s->length = offset;
    s->hash = h;
    return pairs >= 2 || characters >= 3;
}

// A string worth showing a table author: it starts where a string starts and
// is mostly common kanji and kana.
bool looks_like_japanese_string(const uint8_t* ram, uint32_t p, const ScannedString& s) {
    if (in_ram(p - 1)) {
        const uint8_t before = ram[ram_offset(p - 1)];
        const bool after_ffff = before == 0xFF && in_ram(p - 2) && ram[ram_offset(p - 2)] == 0xFF;
        if (before != 0x00 && !after_ffff)
            return false;
    }
    const uint32_t n = s.length;
    if (n < 4)
        return false;
    uint32_t pairs = 0, common = 0, kana = 0;
    for (uint32_t q = 0; q + 1 < n;) {
        const uint8_t lead = s.bytes[q], trail = s.bytes[q + 1];
        if (!sj_is_lead(lead) || !sj_is_trail(trail)) {
            q++;
            continue;
        }
        pairs++;
        if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
            common++;
        if ((lead == 0x82 && trail >= 0x4F) || lead == 0x83)
            kana++;
        q += 2;
    }
    return kana >= 2 && pairs >= 1 && 5 * common >= 4 * pairs && 4 * common >= n;
}

void capture(const ScannedString& s, uint64_t hash, uint32_t p, uint32_t callee, uint32_t ra) {
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_inv.find(hash);
    if (it != g_inv.end()) {
        it->second.count++;
        it->second.addr = p;
        it->second.pc = callee;
        it->second.ra = ra;
        return;
    }
    if (g_inv.size() >= kCaptureLimit)
        return;
    CapRec rec = {};
    rec.stored = uint8_t(s.length < kCapturedBytes ? s.length : kCapturedBytes);
    memcpy(rec.bytes, s.bytes, rec.stored);
    rec.len = uint16_t(s.length);
    rec.addr = p;
    rec.pc = callee;
    rec.ra = ra;
    rec.frame = uint32_t(s_frame_count);
    rec.count = 1;
    rec.term = s.term;
    rec.xl = g_table.count(hash) != 0;
    g_inv.emplace(hash, rec);
}

bool allow_unclean_sources() {
    const char* v = getenv("PSX_XLATE_ALLOW_NUL");
    return v && v[0] == '1';
}

bool in_recent_scratch_copy(uint32_t p) {
    for (const std::atomic<uint32_t>& entry : g_scratch_ring) {
        const uint32_t r = entry.load(std::memory_order_relaxed);
        if (r != 0 && p >= r && p - r <= 515)
            return true;
    }
    return false;
}

// Writes the translation of `s` at `scratch`; false when there is none or it
// cannot be written there.
bool write_translation(uint8_t* ram, const ScannedString& s, uint64_t hash, uint32_t sp, uint32_t scratch) {
    std::string text;
    int32_t entry_term;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = g_table.find(hash);
        if (it == g_table.end())
            return false;
        text = it->second.text;
        entry_term = it->second.term;
    }
    static const bool allow_nul = allow_unclean_sources();
    if (!(s.term == kTermFFFF || allow_nul || sj_clean_text(s.bytes, s.length)) || text.empty())
        return false;
    std::vector<uint8_t> encoded;
    sj_transcode(text, &encoded);
    // An entry with the default "nul" ends its copy as the source ended.
    const int32_t term = entry_term != kTermNul ? entry_term : s.term;
    std::vector<uint8_t> copy;
    copy.reserve(encoded.size() + 2);
    for (uint8_t b : encoded) {
        if (b == 0x0A) {
            if (term == kTermFFFF)
                copy.insert(copy.end(), {0xFE, 0xFF});
        } else if (b == 0x0D) {
            copy.insert(copy.end(), {0x10, 0xFC});
        } else if (b == 0x0C) {
            copy.insert(copy.end(), {0x30, 0xFC});
        } else {
            copy.push_back(b);
        }
    }
    if (copy.empty() || !in_ram(scratch) || sp < 0x80001000u || copy.size() > kScanBytes ||
        ((scratch + uint32_t(copy.size()) + 2) & 0x1800000u) != 0)
        return false;
    for (size_t i = 0; i < copy.size(); i++)
        write_byte(ram, scratch + uint32_t(i), copy[i]);
    const uint32_t end = scratch + uint32_t(copy.size());
    if (term == kTermFFFF) {
        if ((end & 0x800000u) == 0)
            ram[ram_offset(end)] = 0xFF;
        if (((end + 1) & 0x1800000u) == 0)
            ram[ram_offset(end + 1)] = 0xFF;
    } else if ((end & 0x800000u) == 0) {
        ram[ram_offset(end)] = 0x00;
    }
    return true;
}

// The bytes a string may start with: printable ASCII, half-width katakana
// and Shift-JIS lead bytes.
struct TextStartTable {
    bool starts[256];
    constexpr TextStartTable() : starts() {
        for (int b = 0; b < 256; b++)
            starts[b] = (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF) || (b >= 0x81 && b <= 0x9F) ||
                        (b >= 0xE0 && b <= 0xFC);
    }
};
constexpr TextStartTable kTextStart;

inline bool may_start_text(uint8_t b) {
    return kTextStart.starts[b];
}

inline bool may_point_at_text(const uint8_t* ram, uint32_t p) {
    return in_ram(p) && may_start_text(ram[ram_offset(p)]);
}

// A call whose fixed-address passes are due or one of whose arguments may
// point at text. Out of line, so that the hook's common path stays a few
// tests without a frame.
__attribute__((noinline)) void examine_call(CPUState* cpu, uint32_t callee, uint64_t call, uint8_t switches) {
    const bool capture_on = switches & kCaptureOn, apply = switches & kApplyArmed;
    uint8_t* ram = s_ram.load(std::memory_order_relaxed);
    if (!ram)
        return;
    if (apply && (call & 511) == 0)
        run_fixed_passes(ram);

    const uint32_t sp = cpu->gpr[29];
    uint32_t scratch = (sp & ~7u) - kScratchBelowStack;
    for (int r = 4; r <= 7; r++) {
        const uint32_t p = cpu->gpr[r];
        if (!may_point_at_text(ram, p) || in_recent_scratch_copy(p))
            continue;
        ScannedString s;
        if (!scan_string(ram, p, &s))
            continue;
        if (capture_on && looks_like_japanese_string(ram, p, s))
            capture(s, s.hash, p, callee, cpu->gpr[31]);
        if (!apply || !write_translation(ram, s, s.hash, sp, scratch))
            continue;
        const uint32_t slot = g_scratch_pos.load(std::memory_order_relaxed);
        g_scratch_pos.store(slot + 1, std::memory_order_relaxed);
        g_scratch_ring[slot & (kScratchRingSize - 1)].store(scratch, std::memory_order_relaxed);
        cpu->gpr[r] = scratch;
        bump(g_hits);
        scratch -= kScratchCopyStride;
    }
}

// A call one of whose argument registers holds a RAM address: examined when
// one of those points at a byte that may start a string.
__attribute__((noinline)) void examine_call_if_text(CPUState* cpu, uint32_t callee, uint64_t call,
                                                    uint8_t switches) {
    const uint8_t* ram = s_ram.load(std::memory_order_relaxed);
    if (!ram)
        return;
    for (int r = 4; r <= 7; r++)
        if (may_point_at_text(ram, cpu->gpr[r])) {
            examine_call(cpu, callee, call, switches);
            return;
        }
}

} // namespace

extern "C" {

// ---- entry points ------------------------------------------------------------------

void text_xlate_init(const char* base_dir, const char* language) {
    std::lock_guard<std::mutex> lock(g_mtx);
    const char* forced = getenv("PSX_LANG");
    if (forced && *forced)
        g_lang = forced;
    else if (language && *language)
        g_lang = language;
    if (base_dir && *base_dir)
        g_dir = (fs::path(base_dir) / "translations").string();
    const char* capture_switch = getenv("PSX_XLATE_CAPTURE");
    if (capture_switch && capture_switch[0] == '0')
        set_switch(kCaptureOn, false);
    else if (capture_switch && capture_switch[0] == '1')
        set_switch(kCaptureOn, true);
    load_tables_locked();
}

void text_xlate_set_language(const char* language) {
    const char* forced = getenv("PSX_LANG");
    const std::string requested = forced && *forced ? forced : language ? language : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    if (requested == g_lang)
        return;
    g_lang = requested;
    load_tables_locked();
}

void text_xlate_on_dispatch(CPUState* cpu, uint32_t callee) {
    const uint8_t switches = g_switches.load(std::memory_order_relaxed);
    if (!switches)
        return;
    const uint64_t call = g_calls.load(std::memory_order_relaxed);
    g_calls.store(call + 1, std::memory_order_relaxed);
    if ((switches & kApplyArmed) && (call & 511) == 0) {
        examine_call(cpu, callee, call, switches);
        return;
    }
    // Most calls pass no text: four register tests, and out.
    const uint32_t* r = cpu->gpr;
    if (in_ram(r[4]) || in_ram(r[5]) || in_ram(r[6]) || in_ram(r[7]))
        examine_call_if_text(cpu, callee, call, switches);
}

} // extern "C"

// ---- VRAM patches ------------------------------------------------------------------

namespace {

// Applies the patches whose pixels are in VRAM now: those lying wholly
// inside the rectangle, or all of them with `force`. The caller holds g_mtx.
int vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force) {
    int applied = 0;
    for (VramPatch& patch : g_vram_patches) {
        if (!force && (patch.x < x || patch.y < y || int64_t(patch.x) + patch.w > int64_t(x) + w ||
                       int64_t(patch.y) + patch.h > int64_t(y) + h))
            continue;
        bool match = true;
        for (int32_t r = 0; r < patch.h && match; r++)
            for (int32_t c = 0; c < patch.w && match; c++)
                match = gr_vram_read(patch.x + c, patch.y + r) == patch.src[size_t(r) * patch.w + c];
        if (!match)
            continue;
        for (int32_t r = 0; r < patch.h; r++)
            for (int32_t c = 0; c < patch.w; c++)
                gr_vram_write(patch.x + c, patch.y + r, patch.repl[size_t(r) * patch.w + c]);
        patch.applied++;
        applied++;
    }
    return applied;
}

} // namespace

extern "C" void text_xlate_vram_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (g_vram_patch_n.load(std::memory_order_relaxed) == 0 || !apply_armed())
        return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(int32_t(x), int32_t(y), int32_t(w), int32_t(h), false);
}

// ---- diagnostics -------------------------------------------------------------------

namespace {

// The answer under construction. A piece goes into the buffer whole or not
// at all, so that what the buffer holds stays well-formed; `needed` counts
// every piece, written or not, so a caller can see that the text was cut.
class JsonAnswer {
  public:
    JsonAnswer(char* buf, int cap) : buf_(buf), cap_(size_t(cap)) { buf_[0] = '\0'; }

    // Characters written so far.
    int64_t written() const { return int64_t(used_); }
    int64_t cap() const { return int64_t(cap_); }
    int result() const { return needed_ > INT32_MAX ? INT32_MAX : int(needed_); }

    void put(const std::string& piece, bool write = true) {
        needed_ += piece.size();
        if (write)
            append(piece);
    }

    // One element of the answer's list (an answer holds one), whole or not
    // at all, with a comma before it when an element went in before: one
    // left out takes no separator with it. `needed` counts the comma before
    // every element but the first, as the whole list has them. The element
    // goes in only with `keep_free` bytes left after it. True when it went in.
    bool put_element(const std::string& element, bool write, size_t keep_free = 0) {
        needed_ += (elements_listed_++ ? 1 : 0) + element.size();
        const size_t comma = elements_written_ ? 1 : 0;
        if (!write || used_ + comma + element.size() + keep_free > cap_ - 1)
            return false;
        if (comma)
            append(",");
        append(element);
        elements_written_++;
        return true;
    }

  private:
    void append(const std::string& piece) {
        if (used_ + piece.size() > cap_ - 1)
            return;
        memcpy(buf_ + used_, piece.data(), piece.size());
        used_ += piece.size();
        buf_[used_] = '\0';
    }

    char* buf_;
    size_t cap_;
    size_t used_ = 0;
    uint64_t needed_ = 0;
    size_t elements_listed_ = 0, elements_written_ = 0;
};

__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[256];
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if (size_t(n) < sizeof small)
        return std::string(small, size_t(n));
    std::string text(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(text.data(), text.size(), fmt, ap);
    va_end(ap);
    text.resize(size_t(n));
    return text;
}

std::string json_escaped(const std::string& text) {
    std::string out(text.size() * 6 + 1, '\0');
    size_t len = 0;
    text_append_json_escaped(out.data(), out.size(), &len, text.c_str(), out.size());
    out.resize(len);
    return out;
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

void answer_stats(JsonAnswer* out) {
    size_t glyph_patched = 0, msg_patched = 0;
    uint64_t vram_applied = 0;
    for (const GlyphLabel& label : g_glyph_labels)
        glyph_patched += label.patched;
    for (const MsgInplace& message : g_msg_inplace)
        msg_patched += message.patched;
    for (const VramPatch& patch : g_vram_patches)
        vram_applied += patch.applied;
    out->put("{\"lang\":\"" + json_escaped(g_lang) + "\"");
    out->put(format(",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
                    "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
                    "\"vram_patches\":%zu,\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,"
                    "\"msg_inplace_pending\":%d}",
                    flag(apply_armed()), flag(capture_on()), g_table.size(), g_inv.size(),
                    (unsigned long long)g_calls.load(), (unsigned long long)g_hits.load(), g_glyph_labels.size(),
                    glyph_patched, int(g_glyph_pending), g_vram_patches.size(), (unsigned long long)vram_applied,
                    g_msg_inplace.size(), msg_patched, int(g_msg_inplace_pending)));
}

void answer_vpatch(JsonAnswer* out) {
    const int applied_now = apply_armed() ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    out->put(format("{\"applied_now\":%d,\"patches\":[", applied_now));
    for (const VramPatch& patch : g_vram_patches) {
        const bool write = out->written() <= out->cap() - 160;
        out->put_element(format("{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", patch.x, patch.y, patch.w,
                                patch.h, (unsigned long long)patch.applied),
                         write);
    }
    out->put("]}");
}

void answer_glyph(JsonAnswer* out) {
    out->put("[");
    // A label is started only while the text so far leaves 256 bytes; its
    // text has no bound, so it also goes in only with room left for the
    // closing bracket.
    for (const GlyphLabel& label : g_glyph_labels) {
        const bool write = out->written() <= out->cap() - 256;
        out->put_element(format("{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", label.addr, label.width,
                                flag(label.patched)) +
                             json_escaped(label.text) + "\"}",
                         write, 1);
    }
    out->put("]");
}

void answer_captures(JsonAnswer* out, bool untranslated_only) {
    out->put("[");
    for (const auto& [hash, rec] : g_inv) {
        if (untranslated_only && rec.xl)
            continue;
        // The head goes in only with room for the longest hex text and the
        // closing bracket; the rest of the record follows only a head that
        // went in.
        const bool head = out->put_element(
            format("{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,"
                   "\"count\":%llu,\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                   (unsigned long long)hash, rec.addr, rec.pc, rec.ra, unsigned(rec.len), (unsigned long long)rec.count,
                   rec.term == kTermFFFF ? "ffff" : "nul", flag(rec.xl)),
            out->written() <= out->cap() - 512);
        for (uint8_t i = 0; i < rec.stored; i++)
            out->put(format("%02x", rec.bytes[i]), head && out->written() < out->cap() - 4);
        out->put("\"}", head);
    }
    out->put("]");
}

} // namespace

extern "C" int text_xlate_debug_json(const char* sub, char* buf, int cap) {
    if (!buf || cap <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_mtx);
    JsonAnswer out(buf, cap);
    const std::string command = sub ? sub : "stats";
    if (command == "stats") {
        answer_stats(&out);
    } else if (command == "reload") {
        load_tables_locked();
        out.put(format("{\"reloaded\":true,\"entries\":%zu}", g_table.size()));
    } else if (command == "vpatch") {
        answer_vpatch(&out);
    } else if (command == "glyph") {
        answer_glyph(&out);
    } else {
        answer_captures(&out, command == "todo");
    }
    return out.result();
}
