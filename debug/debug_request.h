// Reading debug requests. Every byte of a request comes from a socket, so a
// line is checked before anything is taken from it: a line that starts with
// "{" must be one well-formed JSON object, and its keys are the object's
// top-level keys only (a value that happens to spell a key name is never
// taken for it). Any other line is a bare command name and has no keys.
// Pure functions over the caller's text: the I/O thread and the emulation
// thread both use them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The longest request line, without its newline.
#define DEBUG_REQUEST_MAX 8191

// 1 when the line (after leading blanks) starts with "{".
int debug_request_is_object(const char* line);
// 1 for a bare line or for one well-formed JSON object with nothing but
// blanks after it. Numbers may also be written as strtol reads them in base 0
// (hexadecimal 0x1F, octal 010).
int debug_request_well_formed(const char* line);

// String-key rule: the value of top-level `key` into buf (at most size - 1
// characters, terminated); null when the key is absent or the line is bare.
// A string value is copied unescaped; any other value as written, except that
// a value of decimal digits only becomes "0x" and its upper-case hexadecimal.
const char* json_get_str(const char* line, const char* key, char* buf, size_t size);
// Integer-key rule: a value (quoted or not) beginning with "-" or a digit,
// read by strtol in base 0 and cut to 32 bits; else `fallback`.
int32_t json_get_int(const char* line, const char* key, int32_t fallback);
// Address rule: the string-key value, a leading 0x dropped, read as
// hexadecimal ("" is 0). Returns 0 when the key is absent.
int json_get_addr(const char* line, const char* key, uint32_t* out);

#ifdef __cplusplus
}
#endif
