// Range manifests. The file comes from the cache directory, which anyone who
// can write there controls: the parser is strict (one bad line refuses the
// whole file), bounds every line before looking at it and never trusts a
// number it has not range-checked. A refused manifest means its library is
// never used, so strictness only ever costs speed, never correctness.
#include "loader/overlay_manifest.h"

#include "core/bus.h"
#include "core/checksum.h"
#include "core/hex_digit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kMaxLine = 159;         // longer lines refuse the file
constexpr size_t kMaxBeforeReturn = 128; // text before the first carriage return
// The match is exact and byte-wise, trailing space included; text after it is the provenance
// value, compared whole.
constexpr char kProvenancePrefix[] = "# tarnis overlay provenance ";
constexpr uint32_t kRamBytes = 0x200000;

bool is_space(char c) {
    // Newline is absent because lines are already split on it; carriage return counts as space, so
    // lines ending in CR LF parse like plain ones.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one hex number of 1..max_digits digits at *p, followed by whitespace
// or the end of the line. False for a missing number, too many digits or
// anything glued to it.
bool read_hex(const char** p, const char* end, int max_digits, uint64_t* out) {
    // *p moves only on success, so a failed read leaves the caller's cursor where it was.
    const char* s = *p;
    while (s < end && is_space(*s))
        s++;
    uint64_t value = 0;
    int digits = 0;
    while (s < end && hex_digit_value(*s) >= 0) {
        if (++digits > max_digits)
            return false;
        value = (value << 4) | (uint64_t)hex_digit_value(*s);
        s++;
    }
    // Example with max_digits 8: "  1f0 x" yields 0x1F0 and stops at the space, while "12g" fails
    // because 'g' ends the digits without a space.
    if (digits == 0 || (s < end && !is_space(*s)))
        return false;
    *p = s;
    *out = value;
    return true;
}

bool only_space_left(const char* p, const char* end) {
    while (p < end && is_space(*p))
        p++;
    return p == end;
}

// Collects records into a growable array that parse_manifest hands to its caller on success and
// frees on refusal. Refusal only ever latches on, never off. provenance stays 0 without a
// provenance line, becomes 1 or 2 for a known value and -1 for an unknown value.
struct Parser {
    ManifestFunction* records = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    uint64_t pair_id = 0;
    int32_t has_pair = 0;
    int32_t provenance = 0;
    bool seen_provenance = false;
    bool refused = false;

    // Capacity starts at 1024 records and doubles; if realloc fails, the old array stays in
    // records, so the later free still releases it.
    bool grow() {
        const int32_t want = capacity ? capacity * 2 : 1024;
        if (want <= capacity)
            return false;
        void* bigger = realloc(records, (size_t)want * sizeof(ManifestFunction));
        if (!bigger)
            return false;
        records = (ManifestFunction*)bigger;
        capacity = want;
        return true;
    }

    void provenance_line(const char* line, size_t length) {
        size_t n = length;
        if (n && line[n - 1] == '\r')
            n--;
        const size_t prefix = sizeof kProvenancePrefix - 1;
        if (n < prefix || memcmp(line, kProvenancePrefix, prefix) != 0)
            return;
        const char* value = line + prefix;
        const size_t value_length = n - prefix;
        int32_t v = -1;
        if (value_length == 9 && memcmp(value, "hosted-v1", 9) == 0)
            v = 1;
        else if (value_length == 9 && memcmp(value, "orphan-v1", 9) == 0)
            v = 2;
        // A second provenance line gives -1 whatever its value, so a file cannot state two
        // provenances.
        provenance = seen_provenance ? -1 : v;
        seen_provenance = true;
    }

    void record_line(const char* line, size_t length) {
        const char* end = line + length;
        const char* p = line;
        while (p < end && is_space(*p))
            p++;
        if (p == end)
            return;
        // Only lines starting with F, P or R followed by whitespace or the line end are records;
        // comments and the provenance line fall through here.
        const char key = *p;
        if (key != 'F' && key != 'P' && key != 'R')
            return;
        if (p + 1 < end && !is_space(p[1]))
            return; // a word that merely begins with a key letter
        p++;
        if (key == 'P') {
            uint64_t id = 0;
            if (!read_hex(&p, end, 16, &id) || !only_space_left(p, end)) {
                refused = true;
                return;
            }
            if (has_pair)
                refused = true; // the second value still replaces the first
            pair_id = id;
            has_pair = 1;
            return;
        }
        // F and R both carry two hex numbers of at most eight digits: an address and then a CRC or
        // a length.
        uint64_t a = 0, b = 0;
        if (!read_hex(&p, end, 8, &a) || !read_hex(&p, end, 8, &b) || !only_space_left(p, end)) {
            // A malformed F always refuses; a malformed R is ignored before the first F, like any
            // orphan range, and refuses after it.
            if (key == 'F' || count > 0)
                refused = true;
            return;
        }
        if (key == 'F') {
            if (count == capacity && !grow()) {
                refused = true;
                return;
            }
            ManifestFunction* f = &records[count++];
            memset(f, 0, sizeof *f);
            // The entry is forced into the cached segment, so 0xA0012340 is stored as 0x80012340.
            f->entry = ((uint32_t)a & 0x1FFFFFFFu) | 0x80000000u;
            f->expected_crc = (uint32_t)b;
            f->valid = 1;
            return;
        }
        if (count == 0)
            return; // a range before any function belongs to nothing
        ManifestFunction* f = &records[count - 1];
        // Ranges attach to the latest F; a zero length, or one range more than OVERLAY_MAX_RANGES,
        // refuses the file.
        if (b == 0 || f->range_count >= OVERLAY_MAX_RANGES) {
            refused = true;
            return;
        }
        // The start is stored as written; masking and bounds come later in records_acceptable and
        // man_structurally_valid.
        f->range_start[f->range_count] = (uint32_t)a;
        f->range_length[f->range_count] = (uint32_t)b;
        f->range_count++;
    }

    void line(const char* text, size_t length, bool bad_bytes) {
        const char* cr = (const char*)memchr(text, '\r', length);
        const size_t before_cr = cr ? (size_t)(cr - text) : length;
        // A carriage return is found anywhere in the line, so a line with a CR after 128 bytes
        // refuses even when its total length fits.
        if (bad_bytes || length > kMaxLine || before_cr > kMaxBeforeReturn) {
            refused = true;
            return;
        }
        provenance_line(text, length);
        record_line(text, length);
    }
};

// Every record must be sound on its own and own its entry.
bool records_acceptable(const ManifestFunction* records, int32_t count) {
    // count is at least 1 here, because parse_manifest tests count == 0 before calling.
    if (!man_structurally_valid(&records[count - 1]))
        return false;
    for (int32_t i = 0; i < count; i++) {
        const ManifestFunction& f = records[i];
        if (!f.valid || f.range_count < 1)
            return false;
        const uint32_t entry = f.entry & 0x1FFFFFFFu;
        bool contains = false;
        for (int32_t r = 0; r < f.range_count; r++) {
            const uint32_t start = f.range_start[r] & 0x1FFFFFFFu;
            // The bound is written as a subtraction so that start plus length cannot wrap past 32
            // bits.
            if (start >= kRamBytes || f.range_length[r] > kRamBytes - start)
                return false;
            // Example: start 0x10000, length 0x100, entry 0x100FC gives 0xFC < 0x100, so the entry
            // lies inside.
            if (start <= entry && entry - start < f.range_length[r])
                contains = true;
        }
        if (!contains)
            return false;
        // Entries are compared by physical address, so two segment aliases of one address count as
        // duplicates.
        for (int32_t j = 0; j < i; j++)
            if ((records[j].entry & 0x1FFFFFFFu) == entry)
                return false;
    }
    return true;
}

bool in_kseg0_ram(uint32_t address) {
    // True for 0x80000000 through 0x801FFFFF.
    return (address & 0xFFE00000u) == 0x80000000u;
}

// Branch classes of the delay-slot rule.
enum class Word { Plain, Branch, Refused };

// Decodes the standard MIPS jump and branch forms: JR and JALR, the four REGIMM branches, J
// through BGTZ; other REGIMM codes, the branch-likely opcodes 20 to 23 and coprocessor BC branches
// are refused.
Word classify(uint32_t insn) {
    const uint32_t op = insn >> 26;
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    if (op == 0)
        return ((insn & 0x3F) == 8 || (insn & 0x3F) == 9) ? Word::Branch : Word::Plain;
    if (op == 1)
        return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? Word::Branch : Word::Refused;
    if (op >= 2 && op <= 7)
        return Word::Branch;
    if (op >= 20 && op <= 23)
        return Word::Refused;
    if (op >= 16 && op <= 19 && rs == 8)
        return Word::Refused;
    return Word::Plain;
}

// Little-endian; phys + 3 must lie inside RAM.
uint32_t ram_word(const uint8_t* ram, uint32_t phys) {
    return (uint32_t)ram[phys] | (uint32_t)ram[phys + 1] << 8 | (uint32_t)ram[phys + 2] << 16 |
           (uint32_t)ram[phys + 3] << 24;
}

} // namespace

extern "C" {

ManifestFunction* parse_manifest(const char* path, int32_t* out_count, uint64_t* out_pair_id, int32_t* out_has_pair,
                                 int32_t* out_provenance) {
    // Outputs are zeroed first, so every null return leaves them at 0. On success the caller owns
    // the returned array and must free it.
    if (out_count)
        *out_count = 0;
    if (out_pair_id)
        *out_pair_id = 0;
    if (out_has_pair)
        *out_has_pair = 0;
    if (out_provenance)
        *out_provenance = 0;
    if (!path || !out_count)
        return nullptr;
    FILE* f = fopen(path, "rb");
    if (!f)
        return nullptr;
    Parser parser;
    if (!parser.grow()) {
        fclose(f);
        return nullptr;
    }
    // Lines longer than kMaxLine refuse the file, so one more byte than that
    // tells a refused line from a full one.
    char line[kMaxLine + 2];
    size_t length = 0;
    bool overlong = false, bad_bytes = false, pending = false;
    int c;
    while ((c = getc(f)) != EOF) {
        if (c == '\n') {
            // An overlong line is reported as kMaxLine + 1 bytes, which line() then refuses.
            parser.line(line, overlong ? kMaxLine + 1 : length, bad_bytes);
            length = 0;
            overlong = bad_bytes = pending = false;
            continue;
        }
        pending = true;
        // A NUL or non-ASCII byte anywhere in the line refuses it.
        if (c == 0 || c >= 0x80)
            bad_bytes = true;
        if (length < sizeof line)
            line[length++] = (char)c;
        else
            overlong = true;
    }
    // A last line without a trailing newline is still parsed.
    if (pending)
        parser.line(line, overlong ? kMaxLine + 1 : length, bad_bytes);
    fclose(f);

    if (parser.refused || parser.count == 0 || !records_acceptable(parser.records, parser.count)) {
        free(parser.records);
        return nullptr;
    }
    if (out_pair_id)
        *out_pair_id = parser.pair_id;
    if (out_has_pair)
        *out_has_pair = parser.has_pair;
    if (out_provenance)
        *out_provenance = parser.provenance;
    *out_count = parser.count;
    return parser.records;
}

int man_structurally_valid(const ManifestFunction* f) {
    if (!f || !f->valid || f->range_count < 1 || f->range_count > OVERLAY_MAX_RANGES)
        return 0;
    // The entry must be word-aligned inside cached-segment RAM.
    if (!in_kseg0_ram(f->entry) || (f->entry & 3))
        return 0;
    bool holds_entry = false;
    for (int32_t i = 0; i < f->range_count; i++) {
        const uint32_t start = f->range_start[i], length = f->range_length[i];
        // Ranges must be word-aligned, at least one word long, whole words, and end inside RAM.
        if (!in_kseg0_ram(start) || (start & 3) || length < 4 || (length & 3) ||
            length > kRamBytes - (start & 0x1FFFFFu))
            return 0;
        const uint32_t lo = start & 0x1FFFFFu, hi = lo + length;
        for (int32_t j = 0; j < i; j++) {
            const uint32_t other_lo = f->range_start[j] & 0x1FFFFFu;
            // Any two ranges of one function must not overlap.
            if (lo < other_lo + f->range_length[j] && other_lo < hi)
                return 0;
        }
        const int64_t offset = (int64_t)(f->entry & 0x1FFFFFu) - (int64_t)lo;
        // The entry must start a whole word inside some range: range 0x80010000 of length 0x20
        // holds entry 0x8001001C (offset 0x1C equals length minus 4) but not 0x80010020.
        if (offset >= 0 && offset <= (int64_t)length - 4)
            holds_entry = true;
    }
    return holds_entry ? 1 : 0;
}

int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int32_t count) {
    const uint8_t* ram = memory_get_ram_ptr();
    // Returns 0 without RAM or with a range count outside 1..OVERLAY_MAX_RANGES.
    if (!starts || !lengths || count < 1 || count > OVERLAY_MAX_RANGES || !ram)
        return 0;
    for (int32_t i = 0; i < count; i++) {
        const uint32_t phys = starts[i] & 0x1FFFFFFFu;
        if ((starts[i] & 3) || phys > 0x1FFFFF || lengths[i] < 4 || (lengths[i] & 3) || lengths[i] > kRamBytes - phys)
            return 0;
    }
    auto slot_inside = [&](uint32_t slot) {
        for (int32_t i = 0; i < count; i++) {
            const uint32_t start = starts[i] & 0x1FFFFFFFu;
            // lengths[i] is at least 4 after the checks above, so the subtraction cannot wrap.
            if (start <= slot && slot <= start + lengths[i] - 4)
                return true;
        }
        return false;
    };
    // Returns 1 only if every word in the ranges decodes as allowed, and each jump or branch has
    // its delay slot inside one of the ranges, holding a plain instruction that is no jump or
    // branch.
    for (int32_t i = 0; i < count; i++) {
        const uint32_t start = starts[i] & 0x1FFFFFFFu;
        for (uint32_t w = start; w < start + lengths[i]; w += 4) {
            const Word kind = classify(ram_word(ram, w));
            if (kind == Word::Refused)
                return 0;
            if (kind != Word::Branch)
                continue;
            // A branch at 0x1FFFFC or later would have its slot past the end of RAM.
            if (w > 0x1FFFF8 || !slot_inside(w + 4))
                return 0;
            const uint32_t slot = ram_word(ram, w + 4);
            const uint32_t op = slot >> 26;
            if (classify(slot) != Word::Plain || op == 1 || (op >= 2 && op <= 7) || (op >= 20 && op <= 23))
                return 0;
        }
    }
    return 1;
}

// A standard CRC-32 over the ranges in the given order, as one stream. Each start is masked into
// RAM, and a range running past the end is clipped. Returns 0 without RAM or ranges.
uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int32_t count) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram || count <= 0)
        return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (int32_t i = 0; i < count; i++) {
        const uint32_t phys = starts[i] & 0x1FFFFFu;
        const uint32_t length = lengths[i] <= kRamBytes - phys ? lengths[i] : kRamBytes - phys;
        crc = crc32_update(crc, ram + phys, length);
    }
    return ~crc;
}

} // extern "C"
