// Bounded text appending for the JSON writers that fill caller buffers, and
// for outside text shown to a user. The writers never run past the buffer,
// always leave it terminated, and report the bytes actually in it, so a small
// buffer yields shorter text instead of an overrun.
#pragma once

#include <stdarg.h>
#include <stddef.h>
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

// Appends `text` escaped for the inside of a JSON string: quote and
// backslash get a backslash, control characters become \u00XX. At most
// `limit` characters are appended (escapes counted whole: one that no
// longer fits ends the text), and never past the buffer. Returns 1 when all
// of the text fitted.
static inline int text_append_json_escaped(char* buf, size_t size, size_t* len, const char* text, size_t limit) {
    if (!buf || size == 0 || *len >= size - 1)
        return 0;
    size_t used = 0;
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; p++) {
        char piece[8];
        size_t n;
        if (*p == '"' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = (char)*p;
            n = 2;
        } else if (*p < 0x20) {
            n = (size_t)snprintf(piece, sizeof piece, "\\u%04X", (unsigned)*p);
        } else {
            piece[0] = (char)*p;
            n = 1;
        }
        if (used + n > limit || *len + n > size - 1) {
            buf[*len] = '\0';
            return 0;
        }
        for (size_t i = 0; i < n; i++)
            buf[(*len)++] = piece[i];
        used += n;
    }
    buf[*len] = '\0';
    return 1;
}

// One byte of outside text as it is shown: a NUL as \0, other control bytes
// as \xNN, anything else as itself. Returns the piece's length.
static inline size_t text_display_piece(unsigned char byte, char piece[5]) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (byte == 0) {
        piece[0] = '\\';
        piece[1] = '0';
        return 2;
    }
    if (byte < 0x20 || byte == 0x7F) {
        piece[0] = '\\';
        piece[1] = 'x';
        piece[2] = kDigits[byte >> 4];
        piece[3] = kDigits[byte & 15];
        return 4;
    }
    piece[0] = (char)byte;
    return 1;
}

// Appends `count` bytes of outside text (a file name from an archive, a
// line from a child process) for a terminal or the screen: control bytes
// become escapes, so none moves a cursor or hides what follows it, and a NUL
// shows as \0 instead of ending the text. At most `limit` bytes are
// appended; a text that does not fit is cut before a whole escape or UTF-8
// character and ends in "…", within the limit.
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
    char piece[5];
    size_t need = 0;
    for (size_t i = 0; i < count && need <= room; i++)
        need += text_display_piece(bytes[i], piece);
    const int whole = need <= room;
    const size_t budget = whole ? room : room > ellipsis ? room - ellipsis : 0;
    const size_t start = *len;
    size_t i = 0;
    for (; i < count; i++) {
        const size_t n = text_display_piece(bytes[i], piece);
        if (*len - start + n > budget)
            break;
        for (size_t k = 0; k < n; k++)
            buf[(*len)++] = piece[k];
    }
    if (!whole) {
        // Cut inside a UTF-8 character: its leading bytes go too.
        if (i < count && (bytes[i] & 0xC0) == 0x80) {
            while (*len > start && ((unsigned char)buf[*len - 1] & 0xC0) == 0x80)
                (*len)--;
            if (*len > start && (unsigned char)buf[*len - 1] >= 0xC0)
                (*len)--;
        }
        if (room >= ellipsis) {
            for (size_t k = 0; k < ellipsis; k++)
                buf[(*len)++] = kEllipsis[k];
        }
    }
    buf[*len] = '\0';
    return whole;
}
