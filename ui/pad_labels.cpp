// The texts that binding buttons and capture prompts show for gamepad input
// codes: single buttons, stick and trigger halves, and button chords. Names
// are SDL's gamepad strings, five of them given the console's own names.
#include "debug/text_buffer.h"
#include "platform/sdl3.h"
#include "ui/settings_views.h"

#include <string.h>

namespace {

// The longest label a binding button shows, in characters.
constexpr size_t kLabelMax = 47;

struct ButtonName {
    const char* sdl;
    const char* shown;
};

const ButtonName kConsoleNames[] = {
    {"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"}, {"rightshoulder", "r1"},
};

} // namespace

const char* settings_pad_button_label(int button) {
    const char* name = SDL_GetGamepadStringForButton(button);
    if (!name || !name[0])
        return "button";
    for (const ButtonName& n : kConsoleNames)
        if (strcmp(name, n.sdl) == 0)
            return n.shown;
    return name;
}

void settings_pad_label(int code, char* out, size_t capacity) {
    if (!out || capacity == 0)
        return;
    char work[96] = "";
    size_t len = 0;
    if (code <= 0) {
        text_appendf(work, sizeof work, &len, "(unbound)");
    } else if (code < 100) {
        text_appendf(work, sizeof work, &len, "%s", settings_pad_button_label(code - 1));
    } else if (code < 1000) {
        const char* axis = SDL_GetGamepadStringForAxis((code - 100) / 2);
        text_appendf(work, sizeof work, &len, "%s%c", axis && axis[0] ? axis : "axis", code % 2 ? '+' : '-');
    } else {
        const uint32_t mask = uint32_t(code - 1000);
        for (int bit = 0; bit < 32; bit++)
            if (mask & (1u << bit))
                text_appendf(work, sizeof work, &len, "%s%s", len ? " + " : "", settings_pad_button_label(bit));
        if (len == 0)
            text_appendf(work, sizeof work, &len, "(unbound)");
    }
    // A smaller buffer than the label gets the label's start, never an overrun.
    size_t keep = len < kLabelMax ? len : kLabelMax;
    if (keep > capacity - 1)
        keep = capacity - 1;
    memcpy(out, work, keep);
    out[keep] = '\0';
}
