// Request lines: validation and the three key rules the handlers read by.
// The scanner walks the text once per question; a line is at most 8 KiB and
// a handler asks for a handful of keys, so no parsed form is kept. Nesting is
// bounded so that a line of brackets cannot run the stack down.
#include "debug/debug_request.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kMaxDepth = 32;

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    return p;
}

// A string token at p (the opening quote). Returns the character after the
// closing quote, or null when the string is not well formed.
const char* scan_string(const char* p) {
    if (*p != '"')
        return nullptr;
    for (p++;; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c == '\0' || c < 0x20)
            return nullptr;
        if (c == '"')
            return p + 1;
        if (c != '\\')
            continue;
        p++;
        if (*p == 'u') {
            for (int i = 1; i <= 4; i++)
                if (!isxdigit((unsigned char)p[i]))
                    return nullptr;
            p += 4;
        } else if (!strchr("\"\\/bfnrt", *p) || *p == '\0') {
            return nullptr;
        }
    }
}

// A number as JSON writes it, or as strtol reads it in base 0 (hexadecimal,
// leading-zero octal).
const char* scan_number(const char* p) {
    if (*p == '-')
        p++;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        if (!isxdigit((unsigned char)*p))
            return nullptr;
        while (isxdigit((unsigned char)*p))
            p++;
        return p;
    }
    if (!isdigit((unsigned char)*p))
        return nullptr;
    while (isdigit((unsigned char)*p))
        p++;
    if (*p == '.') {
        p++;
        if (!isdigit((unsigned char)*p))
            return nullptr;
        while (isdigit((unsigned char)*p))
            p++;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-')
            p++;
        if (!isdigit((unsigned char)*p))
            return nullptr;
        while (isdigit((unsigned char)*p))
            p++;
    }
    return p;
}

const char* scan_value(const char* p, int depth);

// Members or items up to the closing bracket; p is just past the opening one.
const char* scan_container(const char* p, char close, int depth) {
    if (depth > kMaxDepth)
        return nullptr;
    p = skip_blanks(p);
    if (*p == close)
        return p + 1;
    for (;;) {
        if (close == '}') {
            p = scan_string(p);
            if (!p)
                return nullptr;
            p = skip_blanks(p);
            if (*p != ':')
                return nullptr;
            p = skip_blanks(p + 1);
        }
        p = scan_value(p, depth + 1);
        if (!p)
            return nullptr;
        p = skip_blanks(p);
        if (*p == close)
            return p + 1;
        if (*p != ',')
            return nullptr;
        p = skip_blanks(p + 1);
    }
}

const char* scan_value(const char* p, int depth) {
    switch (*p) {
    case '"':
        return scan_string(p);
    case '{':
        return scan_container(p + 1, '}', depth);
    case '[':
        return scan_container(p + 1, ']', depth);
    case 't':
        return strncmp(p, "true", 4) == 0 ? p + 4 : nullptr;
    case 'f':
        return strncmp(p, "false", 5) == 0 ? p + 5 : nullptr;
    case 'n':
        return strncmp(p, "null", 4) == 0 ? p + 4 : nullptr;
    default:
        return scan_number(p);
    }
}

// Copies the unescaped text of the string token at p into buf (cut to
// size - 1 characters). The token has been validated.
void copy_string(const char* p, char* buf, size_t size) {
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < size)
            buf[n++] = c;
    };
    for (p++; *p != '"'; p++) {
        if (*p != '\\') {
            put(*p);
            continue;
        }
        p++;
        switch (*p) {
        case 'b':
            put('\b');
            break;
        case 'f':
            put('\f');
            break;
        case 'n':
            put('\n');
            break;
        case 'r':
            put('\r');
            break;
        case 't':
            put('\t');
            break;
        case 'u': {
            char hex[5] = {p[1], p[2], p[3], p[4], 0};
            const unsigned long cp = strtoul(hex, nullptr, 16);
            // Surrogate halves are kept as they are written: no request
            // value needs characters beyond the basic plane.
            if (cp < 0x80) {
                put(char(cp));
            } else if (cp < 0x800) {
                put(char(0xC0 | (cp >> 6)));
                put(char(0x80 | (cp & 0x3F)));
            } else {
                put(char(0xE0 | (cp >> 12)));
                put(char(0x80 | ((cp >> 6) & 0x3F)));
                put(char(0x80 | (cp & 0x3F)));
            }
            p += 4;
            break;
        }
        default:
            put(*p);
            break;
        }
    }
    if (size)
        buf[n] = '\0';
}

// Finds top-level `key` of a well-formed object line; returns its value
// token and stores its end, or null.
const char* find_value(const char* line, const char* key, const char** end) {
    if (!line || !key || !debug_request_is_object(line) || !debug_request_well_formed(line))
        return nullptr;
    const size_t key_len = strlen(key);
    const char* p = skip_blanks(skip_blanks(line) + 1);
    if (*p == '}')
        return nullptr;
    for (;;) {
        const char* key_end = scan_string(p);
        // A key matches when its raw text equals `key` with no escapes.
        const bool match = (size_t)(key_end - p) == key_len + 2 && memcmp(p + 1, key, key_len) == 0;
        p = skip_blanks(skip_blanks(key_end) + 1);
        const char* value_end = scan_value(p, 1);
        if (match) {
            *end = value_end;
            return p;
        }
        p = skip_blanks(value_end);
        if (*p != ',')
            return nullptr;
        p = skip_blanks(p + 1);
    }
}

} // namespace

extern "C" {

int debug_request_is_object(const char* line) {
    return line && *skip_blanks(line) == '{';
}

int debug_request_well_formed(const char* line) {
    if (!line)
        return 0;
    if (!debug_request_is_object(line))
        return 1;
    const char* p = skip_blanks(line);
    p = scan_container(p + 1, '}', 1);
    return p && *skip_blanks(p) == '\0';
}

const char* json_get_str(const char* line, const char* key, char* buf, size_t size) {
    if (!buf || size == 0)
        return nullptr;
    const char* end = nullptr;
    const char* value = find_value(line, key, &end);
    if (!value)
        return nullptr;
    if (*value == '"') {
        copy_string(value, buf, size);
        return buf;
    }
    const size_t len = (size_t)(end - value);
    bool digits = len > 0;
    for (size_t i = 0; i < len; i++)
        digits = digits && isdigit((unsigned char)value[i]);
    if (digits) {
        char text[32];
        const size_t n = len < sizeof text ? len : sizeof text - 1;
        memcpy(text, value, n);
        text[n] = '\0';
        snprintf(buf, size, "0x%llX", strtoull(text, nullptr, 10));
        return buf;
    }
    const size_t n = len < size - 1 ? len : size - 1;
    memcpy(buf, value, n);
    buf[n] = '\0';
    return buf;
}

int32_t json_get_int(const char* line, const char* key, int32_t fallback) {
    char text[64];
    const char* end = nullptr;
    const char* value = find_value(line, key, &end);
    if (!value)
        return fallback;
    if (*value == '"') {
        copy_string(value, text, sizeof text);
    } else {
        const size_t len = (size_t)(end - value);
        const size_t n = len < sizeof text ? len : sizeof text - 1;
        memcpy(text, value, n);
        text[n] = '\0';
    }
    if (text[0] != '-' && !isdigit((unsigned char)text[0]))
        return fallback;
    return (int32_t)(uint32_t)strtol(text, nullptr, 0);
}

int json_get_addr(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text))
        return 0;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    if (out)
        *out = (uint32_t)strtoul(p, nullptr, 16);
    return 1;
}

} // extern "C"
