// Bounded text appending for the JSON writers that fill caller buffers. The
// writers never run past the buffer, always leave it terminated, and report
// the bytes actually in it, so a small buffer yields shorter text instead of
// an overrun.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

// Appends formatted text at buf + *len, cut to what fits before the final
// NUL; *len stays at most size - 1. Returns 1 when the whole text fitted.
__attribute__((format(printf, 4, 5))) static inline int text_appendf(char* buf, size_t size, size_t* len,
                                                                     const char* fmt, ...) {
    if (!buf || size == 0 || *len >= size - 1)
        return 0;
    size_t room = size - *len;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *len, room, fmt, ap);
    va_end(ap);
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
