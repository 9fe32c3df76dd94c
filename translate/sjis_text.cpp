// Full-width text encoding. Translations arrive as UTF-8; the game shows
// only its Shift-JIS font, so every character becomes one two-byte
// full-width code and whatever has no full-width twin becomes a full-width
// space. The UTF-8 decoding is deliberately lenient (continuation bytes are
// not validated, four-byte sequences become spaces): table text is checked
// for UTF-8 when it is read, and a character the game cannot draw has no
// better rendering than a space anyway.
#include "translate/sjis_text.h"

#include <stdlib.h>

namespace {

constexpr uint16_t kFullWidthSpace = 0x8140;

// Punctuation with a full-width twin in the game's font.
struct Punctuation {
    char ascii;
    uint16_t code;
};
constexpr Punctuation kPunctuation[] = {
    {'!', 0x8149}, {'"', 0x8168}, {'$', 0x8190}, {'%', 0x8193}, {'&', 0x8195}, {'\'', 0x8166},
    {'(', 0x8169}, {')', 0x816A}, {'*', 0x8196}, {'+', 0x817B}, {',', 0x8143}, {'-', 0x817C},
    {'.', 0x8144}, {'/', 0x815E}, {':', 0x8146}, {';', 0x8147}, {'<', 0x8183}, {'=', 0x8181},
    {'>', 0x8184}, {'?', 0x8148}, {'@', 0x8197}, {'[', 0x816D}, {']', 0x816E}, {'_', 0x8151},
};

// The code point at text[*i], advancing *i past it.
uint32_t next_code_point(std::string_view text, size_t* i) {
    const size_t n = text.size();
    const uint8_t b = uint8_t(text[*i]);
    if (b < 0x80) {
        *i += 1;
        return b;
    }
    if (b >= 0xC0 && b <= 0xDF && *i + 1 < n) {
        const uint32_t c = (b & 0x1Fu) * 64 + (uint8_t(text[*i + 1]) & 0x3Fu);
        *i += 2;
        return c;
    }
    if (b >= 0xE0 && b <= 0xEF && *i + 2 < n) {
        const uint32_t c =
            ((b * 4096u) & 0xFFFFu) + (uint8_t(text[*i + 1]) & 0x3Fu) * 64 + (uint8_t(text[*i + 2]) & 0x3Fu);
        *i += 3;
        return c;
    }
    *i += 1;
    return 0x20;
}

// Full-width forms fold to their ASCII twins and the ideographic space to a
// space; nothing above ASCII survives.
uint16_t fold_and_map(uint32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E)
        c -= 0xFEE0;
    else if (c == 0x3000)
        c = 0x20;
    if (c >= 0x7F)
        c = 0x20;
    return fw_sjis_for_ascii(c);
}

bool little_endian_dispatch_codes() {
    const char* v = getenv("PSX_XLATE_LE");
    return v && v[0] == '1';
}

void put_little_endian(uint16_t code, std::vector<uint8_t>* out) {
    out->push_back(uint8_t(code));
    out->push_back(uint8_t(code >> 8));
}

} // namespace

uint16_t fw_sjis_for_ascii(uint32_t code) {
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
        return uint16_t(code + 0x821F);
    if (code >= 'a' && code <= 'z')
        return uint16_t(code + 0x8220);
    for (const Punctuation& p : kPunctuation)
        if (uint32_t(uint8_t(p.ascii)) == code)
            return p.code;
    return kFullWidthSpace;
}

void sj_transcode(std::string_view text, std::vector<uint8_t>* out) {
    static const bool le = little_endian_dispatch_codes();
    for (size_t i = 0; i < text.size();) {
        const uint32_t c = next_code_point(text, &i);
        if (c == 0x0D || c == 0x0C || c == 0x0A) {
            out->push_back(uint8_t(c));
            continue;
        }
        const uint16_t code = fold_and_map(c);
        if (le) {
            put_little_endian(code, out);
        } else {
            out->push_back(uint8_t(code >> 8));
            out->push_back(uint8_t(code));
        }
    }
}

void sj_encode_message(std::string_view text, std::vector<uint8_t>* out) {
    for (size_t i = 0; i < text.size();) {
        const uint32_t c = next_code_point(text, &i);
        if (c == 0x0D) {
            out->insert(out->end(), {0x10, 0xFC});
        } else if (c == 0x0C) {
            out->insert(out->end(), {0x30, 0xFC});
        } else if (c == 0x0A) {
            out->insert(out->end(), {0xFE, 0xFF});
        } else {
            put_little_endian(fold_and_map(c), out);
        }
    }
}

void sj_encode_label(std::string_view text, uint32_t budget, std::vector<uint8_t>* out) {
    uint64_t used = 0;
    for (size_t i = 0; i < text.size() && used + 2 <= budget; used += 2)
        put_little_endian(fold_and_map(next_code_point(text, &i)), out);
}

bool sj_clean_text(const uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) {
        const uint8_t b = bytes[i];
        if (sj_is_lead(b) && i + 1 < length && sj_is_trail(bytes[i + 1])) {
            i++;
            continue;
        }
        if (b < 0x20 && b != 0x0A && b != 0x10)
            return false;
    }
    return true;
}
