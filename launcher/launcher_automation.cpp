// Unattended launcher runs: LNG_SCRIPT holds commands separated by ";"
// (switch pages, choose a player, start captures, resize, click, press keys,
// wait frames, save a screenshot, quit) and the frame loop runs one per
// frame, after drawing and before presenting. Clicks and keys are injected
// as SDL events that the launcher handles like real ones in the next frame.
// The script and its position are process-wide: a later init replaces the
// commands but does not rewind. A synthetic pointer position holds until the
// script ends or the user moves or clicks the mouse elsewhere.
#include "launcher/launcher_platform.h"

#include "debug/png.h"
#include "platform/sdl3.h"

#include <GL/gl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

constexpr int kMaxCommands = 64;

char g_script[2048];
char* g_cmds[kMaxCommands];
int32_t g_cmd_count;
int32_t g_cmd_index;
int32_t g_wait_frames;
uint8_t g_active;
// The window and position of the last synthetic pointer move.
Uint32 g_synth_window;
float g_synth_x, g_synth_y;

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void set_view(LauncherModel* model, const char* name) {
    static const struct {
        const char* name;
        int view;
    } kViews[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"assist_tools", 5}, {"credits", 6}};
    for (const auto& entry : kViews)
        if (strcmp(name, entry.name) == 0)
            launcher_model_set_view(model, entry.view);
}

void run_command(LauncherPlatform* platform, LauncherModel* model, const char* cmd) {
    if (starts_with(cmd, "view:")) {
        set_view(model, cmd + 5);
    } else if (starts_with(cmd, "player:")) {
        const int n = atoi(cmd + 7);
        model->config_player = n < 0 ? 0 : n > LAUNCHER_MAX_PLAYERS - 1 ? LAUNCHER_MAX_PLAYERS - 1 : n;
    } else if (starts_with(cmd, "capbtn:")) {
        launcher_model_begin_capture(model, atoi(cmd + 7));
    } else if (starts_with(cmd, "caphk:")) {
        launcher_model_begin_hk_capture(model, atoi(cmd + 6));
    } else if (starts_with(cmd, "size:")) {
        int w = 0, h = 0;
        if (sscanf(cmd + 5, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && platform && platform->window) {
            SDL_SetWindowSize(platform->window, w, h);
            launcher_platform_refresh_metrics(platform);
        }
    } else if (starts_with(cmd, "click:")) {
        float x = 0, y = 0;
        if (sscanf(cmd + 6, "%f,%f", &x, &y) == 2)
            synth_click(platform, x, y);
    } else if (starts_with(cmd, "key:")) {
        const char* name = cmd + 4;
        const SDL_Keycode key = strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
        if (key != SDLK_UNKNOWN)
            synth_key(int(key));
        else
            fprintf(stderr, "[dbg] unknown key: %s\n", name);
    } else if (starts_with(cmd, "wait:")) {
        g_wait_frames = atoi(cmd + 5);
    } else if (starts_with(cmd, "shot:")) {
        launcher_capture_png(cmd + 5, platform ? platform->pixel_width : 0, platform ? platform->pixel_height : 0);
    } else if (strcmp(cmd, "quit") == 0) {
        model->result = 2;
    } else {
        fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
}

} // namespace

extern "C" {

void launcher_debug_init(void) {
    const char* script = getenv("LNG_SCRIPT");
    if (!script || !script[0])
        return;
    snprintf(g_script, sizeof g_script, "%s", script);
    g_cmd_count = 0;
    for (char* piece = g_script; piece && g_cmd_count < kMaxCommands;) {
        char* end = strchr(piece, ';');
        if (end)
            *end = '\0';
        while (*piece == ' ')
            piece++;
        if (*piece)
            g_cmds[g_cmd_count++] = piece;
        piece = end ? end + 1 : nullptr;
    }
    g_active = g_cmd_count > 0;
    if (g_active)
        fprintf(stderr, "[dbg] script: %d commands\n", int(g_cmd_count));
}

int launcher_debug_active(void) {
    return g_active;
}

void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
    if (!g_active || !model || model->result != 0)
        return;
    if (g_wait_frames > 0) {
        g_wait_frames--;
        return;
    }
    if (g_cmd_index >= g_cmd_count) {
        // The pointer is the user's again once the script is done.
        g_synth_window = 0;
        model->result = 2;
        return;
    }
    run_command(platform, model, g_cmds[g_cmd_index++]);
}

int launcher_capture_png(const char* path, int width, int height) {
    if (width <= 0 || height <= 0)
        return 0;
    const size_t row = size_t(width) * 3;
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(row * size_t(height));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    // OpenGL's rows start at the bottom; the file's at the top.
    std::vector<uint8_t> temporary(row);
    for (int k = 0; k < height / 2; k++) {
        uint8_t* top = &pixels[size_t(k) * row];
        uint8_t* bottom = &pixels[size_t(height - 1 - k) * row];
        memcpy(temporary.data(), top, row);
        memcpy(top, bottom, row);
        memcpy(bottom, temporary.data(), row);
    }
    if (!path || !png_write_rgb_file(path, pixels.data(), uint32_t(width), uint32_t(height))) {
        fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
        return 0;
    }
    fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}

void synth_hover(LauncherPlatform* platform, float x, float y) {
    if (!platform || !platform->window)
        return;
    g_synth_window = SDL_GetWindowID(platform->window);
    g_synth_x = x;
    g_synth_y = y;
    // A window the user points into is the focused one. Without a window
    // manager nothing focuses it, and ImGui follows the mouse only in a
    // focused window.
    if (SDL_GetKeyboardFocus() != platform->window)
        SDL_SetWindowInputFocus(platform->window);
    SDL_WarpMouseInWindow(platform->window, x, y);
    sdl3_push_mouse_motion(SDL_GetWindowID(platform->window), x, y);
}

void synth_click(LauncherPlatform* platform, float x, float y) {
    if (!platform || !platform->window)
        return;
    synth_hover(platform, x, y);
    const Uint32 window_id = SDL_GetWindowID(platform->window);
    sdl3_push_mouse_button(window_id, x, y, SDL_BUTTON_LEFT, true, 1);
    sdl3_push_mouse_button(window_id, x, y, SDL_BUTTON_LEFT, false, 1);
}

int synth_pointer(LauncherPlatform* platform, float* x, float* y) {
    if (!platform || !platform->window || g_synth_window == 0 || SDL_GetWindowID(platform->window) != g_synth_window)
        return 0;
    *x = g_synth_x;
    *y = g_synth_y;
    return 1;
}

void synth_pointer_note_event(const SDL_Event* event) {
    if (!event || g_synth_window == 0)
        return;
    int x = 0, y = 0;
    Uint32 window = 0;
    if (event->type == SDL_MOUSEMOTION) {
        window = event->motion.windowID;
        x = event->motion.x;
        y = event->motion.y;
    } else if (event->type == SDL_MOUSEBUTTONDOWN || event->type == SDL_MOUSEBUTTONUP) {
        window = event->button.windowID;
        x = event->button.x;
        y = event->button.y;
    } else {
        return;
    }
    // The automation's own events, and the display's echo of its warp, land
    // exactly on the synthetic spot; anything else is a hand on the mouse.
    if (window == g_synth_window && (x != int(g_synth_x) || y != int(g_synth_y)))
        g_synth_window = 0;
}

void synth_key(int keycode) {
    const SDL_Scancode scancode = SDL_GetScancodeFromKey(SDL_Keycode(keycode), nullptr);
    sdl3_push_key(SDL_Keycode(keycode), scancode, true);
    sdl3_push_key(SDL_Keycode(keycode), scancode, false);
}

} // extern "C"
