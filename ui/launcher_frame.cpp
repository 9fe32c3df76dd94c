// The launcher's frame loop: the ImGui context on the platform window, the
// pictures and fonts from the assets folder, and then frame by frame the
// events (to ImGui, or to the binding capture a view started), gamepads,
// one draw_ui frame and its presentation, until the model holds a result or
// the window closes.
#include "core/fatal.h"
#include "launcher/launcher_binds.h"
#include "platform/close_request.h"
#include "platform/sdl3.h"
#include "ui/launcher_imgui.h"
#include "ui/launcher_ui.h"
#include "ui/test_probe.h"

#include <GL/gl.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Filled by load_textures when the loop starts and reset to empty by free_textures when it ends;
// views read them through the header's extern declarations.
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
LauncherTexture g_cart[5];
// Refreshed every frame by launcher_input_poll, which reports up to 8 pads and returns their count
// in g_pad_count. The count is set back to 0 once the loop has finished with the pads.
LauncherGamepadInfo g_pads[8];
int g_pad_count;

namespace {

// Stays false until the first gamepad or joystick button press outside a capture. From then on,
// ImGui's gamepad navigation is on in every frame where no capture runs. launcher_backend_run
// resets it at the start of each run.
bool s_pad_nav_armed;

// Inclusive pairs of code points closed by 0, the form ImGui takes for glyph ranges: Latin-1 plus
// a block of punctuation.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
// The d-pad buttons (SDL up, down, left, right) that binds 0..3 expect.
constexpr int kExpect[4] = {11, 12, 13, 14};
// Index i names the picture stored in g_cart[i].
const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};

// SDL reports an axis in -32768..32767, so a capture needs about 61% deflection; weaker motion is
// ignored.
constexpr int kAxisThreshold = 20000;
constexpr int kSelectButton = 4; // SDL's back button, labelled "select"

// A missing profile or id counts as not psx.
bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && strcmp(m->profile->id, "psx") == 0;
}

// The PlayStation keyboard table keeps a primary and an alternate key.
int key_slots(const LauncherModel* m) {
    return is_psx(m) ? 2 : 1;
}

// True while any of the three captures (button, hotkey, camera) is running; the event router and
// the gamepad-navigation switch both test this.
bool any_capture(const LauncherModel* m) {
    return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

// Clamps config_player to 0..7, for example -1 gives 0 and 9 gives 7. The binds calls below take p
// + 1, a 1-based player.
int player(const LauncherModel* m) {
    return m->config_player < 0 ? 0 : m->config_player > 7 ? 7 : m->config_player;
}

// A pad bind made: Map-all goes on to the next input, else the capture ends.
void after_pad_bind(LauncherModel* m) {
    // Map-all walks through the inputs one by one, so it must not end the capture here.
    if (m->map_all_active)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

// A key press stores its scancode: through the assist setter, into the chosen slot when there are
// two slots, or as the single key. Mouse buttons 1..5 bind only when there are two slots and
// capture_mouse_ok is set; they are stored as 512 + button, so button 3 becomes 515. Any other
// event leaves the capture waiting.
void route_key_capture(LauncherModel* m, const SDL_Event& e) {
    const int p = player(m);
    if (e.type == SDL_EVENT_KEY_DOWN) {
        const int scancode = int(sdl3_event_scancode(e));
        if (m->capture_assist)
            launcher_model_set_captured_key(m, scancode);
        else if (key_slots(m) > 1)
            launcher_binds_set_button_slot(m, p + 1, m->capture_button, m->capture_alt_slot, scancode);
        else
            launcher_binds_set_button(m, p + 1, m->capture_button, scancode);
        // Storing a key always ends the capture, even during Map-all; only pad binds advance
        // Map-all.
        launcher_model_cancel_capture(m);
    } else if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN && key_slots(m) > 1 && m->capture_mouse_ok &&
               e.button.button >= 1 && e.button.button <= 5) {
        launcher_binds_set_button_slot(m, p + 1, m->capture_button, m->capture_alt_slot, 512 + e.button.button);
        launcher_model_cancel_capture(m);
    }
}

// Turns a pad event into one code. Axis n pushed to one side gives 100 + 2n, or 100 + 2n + 1 when
// positive, so axis 1 positive is 103. Two or more held buttons give 1000 + their mask, so buttons
// 0 and 1 give 1003. A single button gives button + 1. Select pressed alone is refused. Anything
// else leaves the capture waiting.
void route_assist_pad_capture(LauncherModel* m, const SDL_Event& e) {
    int code = -1;
    if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && abs(int(e.caxis.value)) >= kAxisThreshold) {
        code = 100 + e.caxis.axis * 2 + (e.caxis.value > 0 ? 1 : 0);
    } else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        // The event's own bit is added in case the polled mask does not show this button yet.
        const uint32_t mask = launcher_input_gamepad_button_mask(uint32_t(e.cbutton.which)) | (1u << e.cbutton.button);
        if (__builtin_popcount(mask) > 1)
            code = 1000 + int(mask);
        else if (e.cbutton.button != kSelectButton)
            code = e.cbutton.button + 1;
    }
    // A weak axis, the select button alone, or another event type keeps the capture open.
    if (code < 0)
        return;
    launcher_model_set_captured_pad(m, code);
    launcher_model_cancel_capture(m);
}

// Takes only events from the SDL pad assigned to the player. An id of 0 means no pad is assigned,
// and every event is then ignored.
void route_player_pad_capture(LauncherModel* m, const SDL_Event& e) {
    const int p = player(m);
    const int32_t pad = m->pad_sdl_id[p];
    int32_t which;
    if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION)
        which = e.caxis.which;
    else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_GAMEPAD_BUTTON_UP)
        which = e.cbutton.which;
    else
        return;
    if (pad == 0 || which != pad)
        return;
    // Right after Map-all advances, events only clear this flag, and only once the pad is at rest.
    // This keeps the input still held from the previous bind from also binding the next one.
    if (m->map_all_advanced) {
        if (launcher_input_gamepad_at_rest(uint32_t(pad)))
            m->map_all_advanced = false;
        return;
    }
    const int bind = m->capture_button;
    if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        const int axis = e.caxis.axis, value = e.caxis.value;
        if (abs(value) < kAxisThreshold)
            return;
        // Axes 0..3 count as sticks and may bind only binds 16..23. Any other axis, for example a
        // trigger, may bind any bind; it is stored as kind 2 with the direction's sign.
        const bool stick = axis <= 3;
        if (stick && (bind < 16 || bind > 23))
            return;
        launcher_binds_set_pad_button(m, p + 1, bind, 2, axis, value < 0 ? -1 : 1);
        after_pad_bind(m);
    } else if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        const int button = e.cbutton.button;
        const bool dpad = button >= 11 && button <= 14;
        // Binds 0..3 are the d-pad and accept only their own button, for example bind 2 accepts
        // only button 13. All other binds refuse d-pad buttons.
        if (bind >= 0 && bind <= 3 ? button != kExpect[bind] : dpad)
            return;
        launcher_binds_set_pad_button(m, p + 1, bind, 1, button, 0);
        after_pad_bind(m);
    }
}

// ---- fonts and style -----------------------------------------------------------------------

void apply_scale(const LauncherTheme& theme) {
    // The atlas is rebuilt for the theme, then the GL font texture is recreated from it, since the
    // old texture no longer matches. The style is replaced by the theme's own.
    std::string fonts;
    asset(fonts, "assets/fonts");
    launcher_build_fonts(theme, fonts.c_str());
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    ImGui::GetStyle() = launcher_style_for(theme);
}

// A texture that is not loaded here keeps its previous value, which is empty at program start and
// after free_textures.
void load_textures(const LauncherModel* m) {
    std::string path;
    asset(path, "assets/img/boxart.tga");
    g_boxart = launcher_texture_load(path.c_str());
    const LauncherSystemProfile* profile = m->profile;
    const std::string img = "assets/img/";
    // The profile's pad picture when it names one, else pad.tga. The analog and digital variants
    // are loaded only when the profile names them.
    asset(path, (img + (profile && profile->pad_image ? profile->pad_image : "pad.tga")).c_str());
    g_pad = launcher_load_pad_picture(path.c_str());
    if (profile && profile->pad_image_analog) {
        asset(path, (img + profile->pad_image_analog).c_str());
        g_pad_analog = launcher_load_pad_picture(path.c_str());
    }
    if (profile && profile->pad_image_digital) {
        asset(path, (img + profile->pad_image_digital).c_str());
        g_pad_digital = launcher_load_pad_picture(path.c_str());
    }
    // With no profile the default brand mark is used. A profile without a brand image, or with an
    // empty one, loads none.
    const char* brand = profile ? profile->brand_image : "brand_mark.tga";
    if (brand && brand[0]) {
        asset(path, (img + brand).c_str());
        g_brand = launcher_texture_load(path.c_str());
    }
    // The five cartridge pictures are needed only when the model has transfer-pak slots.
    if (m->tpak_count > 0)
        for (int i = 0; i < 5; i++) {
            asset(path, (img + kCartFiles[i]).c_str());
            g_cart[i] = launcher_texture_load(path.c_str());
        }
    struct {
        LauncherTexture* texture;
        const char* file;
    } const fixed[] = {{&g_verdict_ok, "verdict_ok.tga"},
                       {&g_verdict_warn, "verdict_warn.tga"},
                       {&g_verdict_bad, "verdict_bad.tga"},
                       {&g_verdict_none, "verdict_none.tga"},
                       {&g_memcard, "memcard.tga"}};
    for (const auto& f : fixed) {
        asset(path, (img + f.file).c_str());
        *f.texture = launcher_texture_load(path.c_str());
    }
}

// Also zeroes each texture, so a later run, or a view drawn afterwards, sees it as not loaded
// instead of a freed handle.
void free_textures() {
    LauncherTexture* all[] = {&g_boxart,   &g_pad,          &g_pad_analog,    &g_pad_digital,
                              &g_brand,    &g_wordmark,     &g_verdict_ok,    &g_verdict_warn,
                              &g_verdict_bad, &g_verdict_none, &g_memcard,    &g_cart[0],
                              &g_cart[1],  &g_cart[2],      &g_cart[3],       &g_cart[4]};
    for (LauncherTexture* t : all) {
        launcher_texture_free(t);
        *t = LauncherTexture{0, 0, 0};
    }
}

} // namespace

void launcher_build_fonts(const LauncherTheme& theme, const char* fonts_dir) {
    ImGuiIO& io = ImGui::GetIO();
    // Drops the fonts of an earlier build, because apply_scale calls this again on every scale
    // change.
    io.Fonts->Clear();
    const std::string dir = fonts_dir ? fonts_dir : "";
    // Checked first so a missing file falls through to the fallback or is skipped before ImGui is
    // asked to open it.
    auto readable = [](const std::string& path) {
        FILE* f = fopen(path.c_str(), "rb");
        if (f)
            fclose(f);
        return f != nullptr;
    };
    ImFont* font = nullptr;
    const std::string main_path = dir + "/LatoLatin-Regular.ttf";
    if (readable(main_path)) {
        ImFontConfig main;
        main.OversampleH = main.OversampleV = 2;
        font = io.Fonts->AddFontFromFileTTF(main_path.c_str(), theme.font_size, &main, kRanges);
    }
    // Fonts are merged only when the main font loaded, since MergeMode adds glyphs to the font
    // added last.
    if (!font) {
        ImFontConfig fallback;
        fallback.SizePixels = theme.font_size;
        io.Fonts->AddFontDefault(&fallback);
    } else {
        const struct {
            const char* file;
            const ImWchar* ranges;
            bool snap;
        } merges[] = {{"NotoSansJP-Subset.ttf", io.Fonts->GetGlyphRangesJapanese(), false},
                      {"NotoSansSymbols2-Regular.ttf", kSymbolRanges, true}};
        // The emoji font's ranges lie beyond 16-bit ImWchar: it is never merged.
        for (const auto& m : merges) {
            const std::string path = dir + "/" + m.file;
            if (!readable(path))
                continue;
            ImFontConfig cfg;
            cfg.MergeMode = true;
            cfg.OversampleH = cfg.OversampleV = 2;
            cfg.PixelSnapH = m.snap;
            io.Fonts->AddFontFromFileTTF(path.c_str(), theme.font_size, &cfg, m.ranges);
        }
    }
    // Built here so that apply_scale can create the GL texture straight from the finished atlas.
    io.Fonts->Build();
}

LauncherTexture launcher_load_pad_picture(const char* path) {
    // The 18-byte TGA header; byte 16 holds the bits per pixel.
    unsigned char header[18];
    size_t got = 0;
    if (FILE* f = path ? fopen(path, "rb") : nullptr) {
        got = fread(header, 1, sizeof header, f);
        fclose(f);
    }
    // A short or unreadable file fails this test and goes to the colour-keyed loader.
    if (got == sizeof header && header[16] == 32)
        return launcher_texture_load(path);
    return launcher_texture_load_colorkey(path, 24);
}

void asset(std::string& out, const char* relative) {
    out = relative ? relative : "";
    for (char& c : out)
        if (c == '\\')
            c = '/';
    // Tested after backslashes become '/', so "C:\x" is returned as "C:/x". OR-ing in 0x20 lets
    // either letter case pass.
    const bool drive = out.size() >= 3 && ((out[0] | 0x20) >= 'a' && (out[0] | 0x20) <= 'z') && out[1] == ':' &&
                       out[2] == '/';
    if ((!out.empty() && out[0] == '/') || drive)
        return;
    std::string base;
    // When SDL gives no base path, base stays empty and the relative path is returned unchanged.
    if (char* sdl_base = SDL_GetBasePath()) {
        base = sdl_base;
        SDL_free(sdl_base);
    }
    for (char& c : base)
        if (c == '\\')
            c = '/';
    if (!base.empty() && !out.empty() && base.back() != '/')
        base += '/';
    out = base + out;
}

// Outside a capture the event only arms pad navigation and goes on to ImGui. During a capture this
// returns true for every event, so ImGui receives none of them.
bool launcher_route_capture_event(LauncherModel* m, const SDL_Event& e, bool* pad_nav_armed) {
    if (!any_capture(m)) {
        if ((e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_JOYBUTTONDOWN) && pad_nav_armed)
            *pad_nav_armed = true;
        return false;
    }
    // Escape ends whichever capture runs, without binding anything.
    if (e.type == SDL_EVENT_KEY_DOWN && sdl3_event_key(e) == SDLK_ESCAPE) {
        launcher_model_cancel_capture(m);
        launcher_model_cancel_hk_capture(m);
        launcher_model_cancel_camera_capture(m);
        return true;
    }
    if (m->camera_capture_active) {
        if (e.type == SDL_EVENT_KEY_DOWN) {
            launcher_binds_set_camera(m, m->camera_capture_index, int(sdl3_event_scancode(e)));
            launcher_model_cancel_camera_capture(m);
        }
        return true;
    }
    if (m->hotkey_capture_active) {
        if (e.type == SDL_EVENT_KEY_DOWN) {
            const int scancode = int(sdl3_event_scancode(e));
            // Scancodes 224..231 are SDL's modifier keys. A modifier pressed alone waits; the next
            // key is stored as its keycode with the modifier state.
            if (scancode < 224 || scancode > 231) {
                launcher_binds_set_hotkey(m, m->hotkey_capture_index, int(sdl3_event_key(e)),
                                          int(e.key.keysym.mod));
                launcher_model_cancel_hk_capture(m);
            }
        }
        return true;
    }
    // Key captures, assist pad captures and psx player pad captures each have a router above.
    // Other consoles bind a pad button or a strong axis only when launcher_binds_wants_pad_capture
    // agrees.
    if (!m->capture_pad)
        route_key_capture(m, e);
    else if (m->capture_assist)
        route_assist_pad_capture(m, e);
    else if (is_psx(m))
        route_player_pad_capture(m, e);
    else if (launcher_binds_wants_pad_capture(m, player(m)) && e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        // Other consoles' pad rebinding writes the binding field directly.
        launcher_binds_set_field(m, player(m) + 1, m->capture_button, 1, e.cbutton.button, 0);
        launcher_model_cancel_capture(m);
    } else if (launcher_binds_wants_pad_capture(m, player(m)) && e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION &&
               abs(int(e.caxis.value)) > kAxisThreshold) {
        launcher_binds_set_field(m, player(m) + 1, m->capture_button, 2, e.caxis.axis, e.caxis.value < 0 ? -1 : 1);
        launcher_model_cancel_capture(m);
    }
    return true;
}

// Only psx d-pad binds 0..3 are checked, by polling the assigned pad's held buttons each frame.
// Like the event path, it also clears map_all_advanced once the pad rests, or when no pad is
// assigned.
void launcher_capture_pad_upkeep(LauncherModel* m) {
    if (!m->capture_active || !m->capture_pad || m->capture_assist)
        return;
    const int p = player(m);
    const int32_t pad = m->pad_sdl_id[p];
    if (m->map_all_advanced) {
        if (pad == 0 || launcher_input_gamepad_at_rest(uint32_t(pad)))
            m->map_all_advanced = false;
        return;
    }
    const int bind = m->capture_button;
    if (!is_psx(m) || bind < 0 || bind > 3 || pad == 0)
        return;
    if (launcher_input_gamepad_button_mask(uint32_t(pad)) & (1u << kExpect[bind])) {
        launcher_binds_set_pad_button(m, p + 1, bind, 1, kExpect[bind], 0);
        after_pad_bind(m);
    }
}

int launcher_backend_run(LauncherPlatform* window, LauncherModel* m, const LauncherTheme* theme) {
    launcher_boot_timing_mark("sui:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No imgui.ini is read or written.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // The desktop's double-click time: the library's own 0.3 s makes two
    // clicks of many a person's double click.
    if (window->double_click_seconds > 0.0f)
        io.MouseDoubleClickTime = window->double_click_seconds;
    // With LNG_NAV_ALWAYS set to 1, the navigation highlight is re-enabled in every frame.
    const char* nav_always = getenv("LNG_NAV_ALWAYS");
    const bool nav_visible = nav_always && nav_always[0] == '1';
    // Views draw with g_th for the loop's lifetime; it is cleared at the end.
    g_th = theme;
    s_pad_nav_armed = false;

    ImGui_ImplSDL2_InitForOpenGL(window->window, window->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("sui:imgui_gl_ready");

    load_textures(m);
    launcher_boot_timing_mark("sui:textures_loaded");

    launcher_debug_init();
    const char* smoke = getenv("LNG_SMOKE_FRAMES");
    // LNG_SMOKE_FRAMES=N runs N frames and then quits with result 2.
    const int smoke_frames = smoke ? atoi(smoke) : 0;
    const char* forced = getenv("LNG_FORCE_SCALE");
    // LNG_FORCE_SCALE above 1 makes each frame override ImGui's display size and framebuffer scale
    // with the window's metrics.
    const bool force_scale = forced && atof(forced) > 1.0;
    // Starting at 0 makes the first frame with a nonzero display scale build the fonts.
    float fonts_scale = 0.0f;
    bool presented = false;
    int frame = 0;

    while (m->result == 0 && !window->quit_requested) {
        if (smoke_frames > 0) {
            if (frame >= smoke_frames) {
                m->result = 2;
                break;
            }
            frame++;
        }
        // SIGINT and SIGTERM end the program here as they would in the game.
        psx_soft_exit_poll();
        SDL_Event e;
        // Waits up to 16 ms for one event, then drains the rest of the queue, so an idle launcher
        // still draws a frame about every 16 ms.
        if (SDL_WaitEventTimeout(&e, 16)) {
            do {
                close_request_seen(e);
                synth_pointer_note_event(&e);
                if (!launcher_route_capture_event(m, e, &s_pad_nav_armed))
                    ImGui_ImplSDL2_ProcessEvent(&e);
            } while (SDL_PollEvent(&e));
        }
        // A request counts wherever SDL queued it, also when another reader
        // of the queue took it out first.
        if (close_request_pending())
            window->quit_requested = 1;
        launcher_platform_refresh_metrics(window);
        // Rebuilt before NewFrame, because the font atlas must not change inside a frame.
        if (window->display_scale != fonts_scale) {
            apply_scale(*theme);
            fonts_scale = window->display_scale;
            if (!presented)
                launcher_boot_timing_mark("sui:fonts_built");
        }
        g_pad_count = launcher_input_poll(g_pads, 8, m->offer_gyro ? 1 : 0);
        launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
        // Runs after this frame's pads are polled, so the held-button mask it reads is current.
        launcher_capture_pad_upkeep(m);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        float synth_x, synth_y;
        // Set after the SDL backend's NewFrame, so the synthetic pointer wins over the real mouse
        // position.
        if (synth_pointer(window, &synth_x, &synth_y))
            io.MousePos = ImVec2(synth_x, synth_y);
        // Gamepad navigation is off during a capture, so the input being bound does not also move
        // the focus.
        if (s_pad_nav_armed && !any_capture(m))
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        if (force_scale) {
            io.DisplaySize = ImVec2(float(window->width), float(window->height));
            io.DisplayFramebufferScale = ImVec2(window->display_scale, window->display_scale);
        }
        ImGui::NewFrame();
        if (nav_visible) {
            // Keep the navigation cursor on screen even after mouse use.
            ImGui::GetCurrentContext()->NavDisableHighlight = false;
        }
        test_probe::begin_frame();
        draw_ui(m, *theme, float(window->width));
        ImGui::Render();
        test_probe::end_frame();
        // The viewport uses pixel size, while draw_ui gets the logical width.
        glViewport(0, 0, window->pixel_width, window->pixel_height);
        glClearColor(theme->window_bg.r, theme->window_bg.g, theme->window_bg.b, theme->window_bg.a);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        launcher_debug_step(window, m);
        test_probe::run_frame_hook(window, m);
        launcher_platform_present(window);
        if (!presented) {
            presented = true;
            launcher_boot_timing_mark("sui:first_swap");
        }
    }

    // Shuts down in the reverse order of setup: input, textures, renderer, platform backend, then
    // the context.
    launcher_input_shutdown();
    free_textures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    g_th = nullptr;
    // Closing the window without a result counts as quit (2).
    if (m->result == 0 && window->quit_requested)
        m->result = 2;
    // Play (1) and relaunch (3) pass the last polled pads to the psx launch preparation, which
    // must happen before g_pad_count is cleared.
    if (m->result == 1 || m->result == 3) {
        launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
    }
    g_pad_count = 0;
    return m->result;
}
