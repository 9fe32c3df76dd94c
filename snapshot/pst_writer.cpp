// Field writers of the snapshot cursor shared by the device sections. The
// 16- and 32-bit writers live with the GPU section, which came first.
#include "snapshot/pst_writer.h"

#include <string.h>

namespace {

// Room for `n` more bytes; in the counting pass there is always room.
bool pst_room(const PstWriter* w, uint64_t n) {
    return !w->cur || (w->end && uint64_t(w->end - w->cur) >= n);
}

} // namespace

extern "C" {

bool pst_w_u8(PstWriter* w, uint8_t value) {
    if (!w || !pst_room(w, 1))
        return false;
    if (w->cur)
        *w->cur++ = value;
    w->count += 1;
    return true;
}

bool pst_w_u64(PstWriter* w, uint64_t value) {
    if (!w || !pst_room(w, 8))
        return false;
    if (w->cur) {
        for (int i = 0; i < 8; i++)
            w->cur[i] = uint8_t(value >> (8 * i));
        w->cur += 8;
    }
    w->count += 8;
    return true;
}

bool pst_w_bytes(PstWriter* w, const void* data, uint32_t length) {
    if (!w || !pst_room(w, length))
        return false;
    if (w->cur) {
        if (data && length)
            memcpy(w->cur, data, length);
        w->cur += length;
    }
    w->count += length;
    return true;
}

} // extern "C"
