// Bounded text appending for the JSON writers that fill caller buffers, and
// for outside text shown to a user. The writers never run past the buffer,
// always leave it terminated, and report the bytes actually in it, so a small
// buffer yields shorter text instead of an overrun.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Appends formatted text at buf + *len, cut to what fits before the final
// NUL; *len stays at most size - 1. Returns 1 when the whole text fitted.
__attribute__((format(printf, 4, 0))) static inline int text_vappendf(char* buf, size_t size, size_t* len,
                                                                      const char* fmt, va_list ap) {
    if (!buf || size == 0 || *len >= size - 1)
        return 0;
    size_t room = size - *len;
    int n = vsnprintf(buf + *len, room, fmt, ap);
    if (n < 0) {
        buf[*len] = '\0';
        return 0;
    }
    if ((size_t)n >= room) {
        *len = size - 1;
        return 0;
    }
    *len += (size_t)n;
    return 1;
}

// The same with the arguments in line.
__attribute__((format(printf, 4, 5))) static inline int text_appendf(char* buf, size_t size, size_t* len,
                                                                     const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int fitted = text_vappendf(buf, size, len, fmt, ap);
    va_end(ap);
    return fitted;
}

// Appends two hexadecimal digits per byte (upper or lower case), whole
// pairs only, never past the buffer. Returns 1 when all bytes fitted.
static inline int text_append_hex(char* buf, size_t size, size_t* len, const unsigned char* bytes, size_t count,
                                  int upper) {
    static const char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
    const char* digits = upper ? kUpper : kLower;
    if (!buf || size == 0)
        return 0;
    for (size_t i = 0; i < count; i++) {
        if (*len + 2 > size - 1) {
            buf[*len] = '\0';
            return 0;
        }
        buf[(*len)++] = digits[bytes[i] >> 4];
        buf[(*len)++] = digits[bytes[i] & 15];
    }
    buf[*len] = '\0';
    return 1;
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, of
// which `count` can be read, or 0 when none starts there: a stray
// continuation byte, a byte no sequence starts with (C0, C1, F5..FF), an
// overlong form, a surrogate, a code point above U+10FFFF, or a sequence cut
// short. The code point goes to *code_point unless that is null.
static inline size_t text_utf8_sequence(const unsigned char* bytes, size_t count, uint32_t* code_point) {
    if (count == 0)
        return 0;
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        if (code_point)
            *code_point = lead;
        return 1;
    }
    // The lead byte fixes the length and the range of the second byte; the
    // narrowed ranges after E0, ED, F0 and F4 are what exclude overlong
    // forms, surrogates and code points above U+10FFFF.
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    uint32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (count < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (size_t k = 1; k < length; k++) {
        if ((bytes[k] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (bytes[k] & 0x3Fu);
    }
    if (code_point)
        *code_point = value;
    return length;
}

// Whether a character is never written raw to a terminal, a screen or a
// JSON reply: the C0 controls, DEL and the C1 controls (U+0080-U+009F; a
// terminal may take U+009B as CSI); what reorders the text after it (U+061C,
// the marks U+200E and U+200F, the embeddings, overrides and isolates
// U+202A-U+202E and U+2066-U+2069); what is not seen at all (U+200B-U+200D,
// U+FEFF); and the line and paragraph separators U+2028 and U+2029, which
// break a line where the reader sees none (and end a JavaScript string).
static inline int text_code_point_escaped(uint32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x061C ||
           (code_point >= 0x200B && code_point <= 0x200F) || (code_point >= 0x2028 && code_point <= 0x202E) ||
           (code_point >= 0x2066 && code_point <= 0x2069) || code_point == 0xFEFF;
}

// Appends `text` escaped for the inside of a JSON string: quote and
// backslash get a backslash, and every character text_code_point_escaped
// names becomes \uXXXX (upper-case digits), so a reply stays one line that
// is safe to print. A byte that is not part of well-formed UTF-8 becomes
// \u00XX, the character of its value, since raw it would make the reply
// invalid JSON. Other characters pass whole. At most `limit` bytes are
// appended, and never past the buffer; an escape or a character that no
// longer fits ends the text, so a cut never leaves half a character.
// Returns 1 when all of the text fitted.
static inline int text_append_json_escaped(char* buf, size_t size, size_t* len, const char* text, size_t limit) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (!buf || size == 0 || *len >= size - 1)
        return 0;
    size_t used = 0;
    const unsigned char* p = (const unsigned char*)(text ? text : "");
    while (*p) {
        // The decoder may read up to four bytes; the terminator bounds them.
        size_t readable = 1;
        while (readable < 4 && p[readable])
            readable++;
        uint32_t code_point = 0;
        size_t length = text_utf8_sequence(p, readable, &code_point);
        const int well_formed = length > 0;
        if (!well_formed) {
            length = 1;
            code_point = *p;
        }
        char piece[6];
        size_t n;
        if (code_point == '"' || code_point == '\\') {
            piece[0] = '\\';
            piece[1] = (char)code_point;
            n = 2;
        } else if (!well_formed || text_code_point_escaped(code_point)) {
            piece[0] = '\\';
            piece[1] = 'u';
            for (int k = 0; k < 4; k++)
                piece[2 + k] = kDigits[(code_point >> (12 - 4 * k)) & 15];
            n = 6;
        } else {
            for (size_t k = 0; k < length; k++)
                piece[k] = (char)p[k];
            n = length;
        }
        if (used + n > limit || *len + n > size - 1) {
            buf[*len] = '\0';
            return 0;
        }
        for (size_t k = 0; k < n; k++)
            buf[(*len)++] = piece[k];
        used += n;
        p += length;
    }
    buf[*len] = '\0';
    return 1;
}

// Longest piece text_display_piece makes: a three-byte character escaped.
#define TEXT_DISPLAY_PIECE_MAX 12

// The character of outside text at the start of `bytes` (`count` of them
// readable) as it is shown, and in *used the bytes it took. A NUL shows as
// \0. A character text_code_point_escaped names shows as \xNN per byte; so
// does every byte that is not part of well-formed UTF-8, one at a time. Any
// other character passes whole. Returns the piece's length.
static inline size_t text_display_piece(const unsigned char* bytes, size_t count, char piece[TEXT_DISPLAY_PIECE_MAX],
                                        size_t* used) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (bytes[0] == 0) {
        piece[0] = '\\';
        piece[1] = '0';
        *used = 1;
        return 2;
    }
    uint32_t code_point = 0;
    size_t length = text_utf8_sequence(bytes, count, &code_point);
    const int shown = length > 0 && !text_code_point_escaped(code_point);
    if (length == 0)
        length = 1;
    *used = length;
    if (shown) {
        for (size_t k = 0; k < length; k++)
            piece[k] = (char)bytes[k];
        return length;
    }
    for (size_t k = 0; k < length; k++) {
        piece[4 * k] = '\\';
        piece[4 * k + 1] = 'x';
        piece[4 * k + 2] = kDigits[bytes[k] >> 4];
        piece[4 * k + 3] = kDigits[bytes[k] & 15];
    }
    return 4 * length;
}

// The columns the character at the start of `bytes` takes as
// text_display_piece shows it: one for a character shown as itself, the
// escape's length otherwise; its bytes go to *used.
static inline size_t text_shown_width(const unsigned char* bytes, size_t count, size_t* used) {
    char piece[TEXT_DISPLAY_PIECE_MAX];
    const size_t length = text_display_piece(bytes, count, piece, used);
    return length == *used ? 1 : length;
}

// Columns of outside text that one message quotes: a value read from a
// file, a name from an archive, a line of a file around a fault. A few
// hundred, so that a message stays a KiB or two however long the text.
#define TEXT_QUOTED_COLUMNS 240

// Appends `count` bytes of outside text (a file name from an archive, a
// line from a child process, a parser's message quoting a file) for a
// terminal or the screen, each character as text_display_piece shows it, so
// none moves a cursor, reorders or hides what follows it, a NUL does not end
// the text, and what is appended is always well-formed UTF-8. At most
// `limit` bytes are appended; a text that does not fit is cut before a whole
// escape or UTF-8 character and ends in "…", within the limit.
// Returns 1 when all of the text fitted.
static inline int text_append_display(char* buf, size_t size, size_t* len, const char* text, size_t count,
                                      size_t limit) {
    static const char kEllipsis[] = "\xE2\x80\xA6";
    const size_t ellipsis = sizeof kEllipsis - 1;
    if (!buf || size == 0 || *len >= size - 1)
        return 0;
    const unsigned char* bytes = (const unsigned char*)(text ? text : "");
    size_t room = size - 1 - *len;
    if (limit < room)
        room = limit;
    char piece[TEXT_DISPLAY_PIECE_MAX];
    size_t need = 0, used = 0;
    for (size_t i = 0; i < count && need <= room; i += used)
        need += text_display_piece(bytes + i, count - i, piece, &used);
    const int whole = need <= room;
    const size_t budget = whole ? room : room > ellipsis ? room - ellipsis : 0;
    const size_t start = *len;
    for (size_t i = 0; i < count; i += used) {
        const size_t n = text_display_piece(bytes + i, count - i, piece, &used);
        if (*len - start + n > budget)
            break;
        for (size_t k = 0; k < n; k++)
            buf[(*len)++] = piece[k];
    }
    if (!whole && room >= ellipsis) {
        for (size_t k = 0; k < ellipsis; k++)
            buf[(*len)++] = kEllipsis[k];
    }
    buf[*len] = '\0';
    return whole;
}

#ifdef __cplusplus
#include <string>
#include <string_view>

// text_append_display into a string of its own, at most `limit` bytes.
static inline std::string text_shown(std::string_view text, size_t limit) {
    // No byte shows as more than four.
    const size_t most = text.size() < limit / 4 ? text.size() * 4 : limit;
    std::string out(most + 1, '\0');
    size_t length = 0;
    text_append_display(out.data(), out.size(), &length, text.data(), text.size(), most);
    out.resize(length);
    return out;
}

// A piece of outside text that a message quotes (a value read from a file,
// a name from an archive): its first `columns` columns as text_shown shows
// them, then "…" when the text goes on. Only the piece shown is read, so a
// value of any length costs what its piece costs; showing the result again
// (text_shown_lines over the whole message) changes nothing.
static inline std::string text_quoted(std::string_view text, size_t columns = TEXT_QUOTED_COLUMNS) {
    const unsigned char* bytes = (const unsigned char*)text.data();
    size_t end = 0, shown = 0, used = 0;
    for (; end < text.size(); end += used) {
        const size_t width = text_shown_width(bytes + end, text.size() - end, &used);
        if (shown + width > columns)
            break;
        shown += width;
    }
    std::string out = text_shown(text.substr(0, end), (size_t)-1);
    if (end < text.size())
        out += "\xE2\x80\xA6";
    return out;
}

// A message of several lines, such as a TOML parser's that quotes the
// offending line of its file, shown whole: each line as text_shown shows
// it, the line breaks kept so the message still reads as lines. The quoted
// file line itself cannot hold a line break.
static inline std::string text_shown_lines(std::string_view text) {
    std::string out;
    for (;;) {
        const size_t end = text.find('\n');
        out += text_shown(text.substr(0, end), (size_t)-1);
        if (end == std::string_view::npos)
            return out;
        out += '\n';
        text.remove_prefix(end + 1);
    }
}
#endif
