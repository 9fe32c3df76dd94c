// SDL3's device-bound audio stream over SDL2's audio device (see sdl3.h).
#include "platform/sdl3.h"

#include <stdlib.h>
#include <string.h>

struct Sdl3AudioDeviceStream {
    SDL_AudioDeviceID device;
    SDL_AudioSpec spec;
    Sdl3AudioStreamCallback callback; // null: push mode
    void* userdata;
    // Pull mode: what the stream callback put during one device callback.
    // Push mode: the bytes queued and not yet played.
    uint8_t* fifo;
    int fifo_size;
    int fifo_len;
};

namespace {

// Runs on SDL's audio thread with the device lock held.
void device_callback(void* user, Uint8* out, int len) {
    Sdl3AudioDeviceStream* s = static_cast<Sdl3AudioDeviceStream*>(user);
    if (s->callback) {
        s->fifo_len = 0;
        s->callback(s->userdata, s, len, len);
    }
    const int n = s->fifo_len < len ? s->fifo_len : len;
    memcpy(out, s->fifo, size_t(n));
    if (n < len)
        memset(out + n, s->spec.silence, size_t(len - n));
    s->fifo_len -= n;
    if (s->fifo_len > 0)
        memmove(s->fifo, s->fifo + n, size_t(s->fifo_len));
}

} // namespace

Sdl3AudioDeviceStream* sdl3_OpenAudioDeviceStream(uint32_t, const SDL_AudioSpec* spec, Sdl3AudioStreamCallback callback,
                                                  void* userdata) {
    if (!spec)
        return nullptr;
    Sdl3AudioDeviceStream* s = static_cast<Sdl3AudioDeviceStream*>(calloc(1, sizeof(Sdl3AudioDeviceStream)));
    if (!s)
        return nullptr;
    s->callback = callback;
    s->userdata = userdata;
    // Push mode also runs through a callback of ours: SDL2's own queue
    // starts its thread with a 64 KiB stack, which glibc refuses in a
    // program whose static thread-local storage is larger than that.
    SDL_AudioSpec want = *spec;
    want.callback = device_callback;
    want.userdata = s;
    // No changes allowed: SDL converts to whatever the device plays.
    s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &s->spec, 0);
    if (s->device == 0) {
        free(s);
        return nullptr;
    }
    // Pull mode: a whole device buffer plus one callback piece of slack.
    // Push mode: one second of the device's bytes.
    const int frame_bytes = int(SDL_AUDIO_BITSIZE(s->spec.format) / 8) * s->spec.channels;
    s->fifo_size = callback ? int(s->spec.size) + 16384 : s->spec.freq * frame_bytes;
    s->fifo = static_cast<uint8_t*>(malloc(size_t(s->fifo_size)));
    if (!s->fifo) {
        SDL_CloseAudioDevice(s->device);
        free(s);
        return nullptr;
    }
    return s;
}

uint32_t sdl3_GetAudioStreamDevice(Sdl3AudioDeviceStream* s) {
    return s ? s->device : 0;
}

bool sdl3_GetAudioStreamFormat(Sdl3AudioDeviceStream* s, SDL_AudioSpec* spec) {
    if (!s || !spec)
        return false;
    *spec = s->spec;
    return true;
}

bool sdl3_ResumeAudioStreamDevice(Sdl3AudioDeviceStream* s) {
    if (!s)
        return false;
    SDL_PauseAudioDevice(s->device, 0);
    return true;
}

void sdl3_DestroyAudioStream(Sdl3AudioDeviceStream* s) {
    if (!s)
        return;
    SDL_CloseAudioDevice(s->device); // waits for a running callback
    free(s->fifo);
    free(s);
}

bool sdl3_ClearAudioStream(Sdl3AudioDeviceStream* s) {
    if (!s)
        return false;
    if (!s->callback) {
        SDL_LockAudioDevice(s->device);
        s->fifo_len = 0;
        SDL_UnlockAudioDevice(s->device);
    }
    return true;
}

int sdl3_GetAudioStreamQueued(Sdl3AudioDeviceStream* s) {
    if (!s)
        return -1;
    if (s->callback)
        return 0;
    SDL_LockAudioDevice(s->device);
    const int queued = s->fifo_len;
    SDL_UnlockAudioDevice(s->device);
    return queued;
}

// Appends to the FIFO: in pull mode from inside the stream callback (the
// device lock is already held), in push mode from any thread.
bool sdl3_PutAudioStreamData(Sdl3AudioDeviceStream* s, const void* data, int bytes) {
    if (!s || !data || bytes < 0)
        return false;
    if (!s->callback)
        SDL_LockAudioDevice(s->device);
    const bool fits = bytes <= s->fifo_size - s->fifo_len;
    if (fits) {
        memcpy(s->fifo + s->fifo_len, data, size_t(bytes));
        s->fifo_len += bytes;
    }
    if (!s->callback)
        SDL_UnlockAudioDevice(s->device);
    return fits;
}

bool sdl3_LockAudioStream(Sdl3AudioDeviceStream* s) {
    if (!s)
        return false;
    SDL_LockAudioDevice(s->device);
    return true;
}

bool sdl3_UnlockAudioStream(Sdl3AudioDeviceStream* s) {
    if (!s)
        return false;
    SDL_UnlockAudioDevice(s->device);
    return true;
}
