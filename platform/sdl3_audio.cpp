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
    uint8_t* fifo;
    int fifo_size;
    int fifo_len;
};

namespace {

void device_callback(void* user, Uint8* out, int len) {
    Sdl3AudioDeviceStream* s = static_cast<Sdl3AudioDeviceStream*>(user);
    s->fifo_len = 0;
    s->callback(s->userdata, s, len, len);
    const int n = s->fifo_len < len ? s->fifo_len : len;
    memcpy(out, s->fifo, size_t(n));
    if (n < len)
        memset(out + n, s->spec.silence, size_t(len - n));
    s->fifo_len = 0;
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
    SDL_AudioSpec want = *spec;
    if (callback) {
        want.callback = device_callback;
        want.userdata = s;
    } else {
        want.callback = nullptr;
        want.userdata = nullptr;
    }
    // No changes allowed: SDL converts to whatever the device plays.
    s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &s->spec, 0);
    if (s->device == 0) {
        free(s);
        return nullptr;
    }
    if (callback) {
        // Room for a whole device buffer plus one callback piece of slack.
        s->fifo_size = int(s->spec.size) + 16384;
        s->fifo = static_cast<uint8_t*>(malloc(size_t(s->fifo_size)));
        if (!s->fifo) {
            SDL_CloseAudioDevice(s->device);
            free(s);
            return nullptr;
        }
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
    if (!s->callback)
        SDL_ClearQueuedAudio(s->device);
    return true;
}

int sdl3_GetAudioStreamQueued(Sdl3AudioDeviceStream* s) {
    if (!s)
        return -1;
    return s->callback ? 0 : int(SDL_GetQueuedAudioSize(s->device));
}

bool sdl3_PutAudioStreamData(Sdl3AudioDeviceStream* s, const void* data, int bytes) {
    if (!s || !data || bytes < 0)
        return false;
    if (!s->callback)
        return SDL_QueueAudio(s->device, data, Uint32(bytes)) == 0;
    // Pull mode: only from inside the stream callback, into the FIFO.
    if (bytes > s->fifo_size - s->fifo_len)
        return false;
    memcpy(s->fifo + s->fifo_len, data, size_t(bytes));
    s->fifo_len += bytes;
    return true;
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
