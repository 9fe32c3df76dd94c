// The launcher model's record as a whole: initialisation from the host's
// configuration and settings, commit, pages, confirmations, restoring the
// defaults and the name tables. Initialisation copies and clamps everything
// the host hands over, so every later operation may rely on in-range values;
// the other operations live beside their concern (model_*.cpp).
#include "launcher/launcher_model.h"

#include "launcher/model_internal.h"
#include "platform/regular_file.h"

#include <stdio.h>
#include <string.h>

namespace {

const char* const kViewNames[] = {"Dashboard", "Settings", "Controller", "Netplay", "Mods", "Assist Tools", "Credits"};
const char* const kButtonNames[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
const char* const kHotkeyNames[] = {"Fullscreen",
                                    "Reset",
                                    "Pause",
                                    "Pause (dimmed)",
                                    "Fast-forward",
                                    "Window bigger",
                                    "Window smaller",
                                    "Volume up",
                                    "Volume down",
                                    "FPS readout",
                                    "Toggle renderer",
                                    "Solar level up",
                                    "Solar level down",
                                    "Resume live solar",
                                    "Rewind",
                                    "Save states menu"};
// Player one's default key labels, one per entry of kButtonNames in the same order;
// fill_label_tables uses them only for the first 12 buttons.
const char* const kPlayerOneKeys[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
const char* const kUnbound = "(unbound)";

// Index of "Netplay" in kViewNames; open_netplay_if_pending jumps there and
// launcher_model_set_view closes the lobby page when leaving it.
constexpr int kViewNetplay = 3;

// Any int is a valid argument: a negative or too large index gives "?" rather than reading past
// the table, so launcher_hotkey_name(16) answers "?" for the 16-entry hotkey table.
template <size_t N> const char* table_entry(const char* const (&table)[N], int index) {
    return index >= 0 && size_t(index) < N ? table[index] : "?";
}

// The rewind depths a start keeps; lm::repair_rewind resets any other value to 50.
bool is_rewind_depth(int v) {
    return v == 50 || v == 100 || v == 150 || v == 200;
}

// The rewind intervals a start keeps; any other value becomes 15 in lm::repair_rewind.
bool is_start_rewind_interval(int v) {
    return v == 1 || v == 4 || v == 8 || v == 12 || v == 15;
}

// The profile a system name picks; none when the name is unknown.
const LauncherSystemProfile* profile_by_name(const char* name) {
    // Matching compares whole strings ignoring ASCII case, so "NINTENDO" matches only that exact
    // name and never "Nintendo 64". Because of that, the order of the entries decides nothing.
    static const struct {
        const char* name;
        const LauncherSystemProfile* profile;
    } kNames[] = {
        {"PLAYSTATION", &kSystemProfilePsx},
        {"GENESIS", &kSystemProfileGenesis},
        {"SEGA GENESIS", &kSystemProfileGenesis},
        {"GAME BOY ADVANCE", &kSystemProfileGba},
        {"NINTENDO 64", &kSystemProfileN64},
        {"SUPER NINTENDO", &kSystemProfileSnes},
        {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
        {"NINTENDO", &kSystemProfileNes},
        {"GAME BOY COLOR", &kSystemProfileGbc},
        {"GAME BOY", &kSystemProfileGb},
        {"NINTENDO DS", &kSystemProfileNds},
        {"MASTER SYSTEM", &kSystemProfileSms},
        {"VIRTUAL BOY", &kSystemProfileVb},
    };
    // A null name matches no entry, because lps_streq_ci answers 0 for it, so the loop falls
    // through to none.
    for (const auto& entry : kNames)
        if (lps_streq_ci(name, entry.name))
            return entry.profile;
    return nullptr;
}

// Only pointers are stored, so the host's strings and arrays must outlive the model. Each host int
// flag is turned into a bool with != 0, so any nonzero value reads as true.
void copy_host_description(LauncherModel* m, const SelkaLauncherCConfig* c) {
    m->title = c->title ? c->title : "Unknown Game";
    m->subtitle = c->subtitle ? c->subtitle : "";
    m->system_name = c->system_name;
    m->offer_widescreen = c->offer_widescreen != 0;
    m->offer_msu1 = c->offer_msu1 != 0;
    m->msu1_note = c->msu1_note;
    m->msu1_patch_path = c->msu1_patch_path;
    // The flag is derived from the text, while save_path is kept as given even when it is empty.
    m->has_save_path = !lm::empty(c->save_path);
    m->save_path = c->save_path;
    m->offer_solar = c->offer_solar != 0;
    m->offer_integer_scale = c->offer_integer_scale != 0;
    m->offer_hdpack = c->offer_hdpack != 0;
    m->password_text_path = c->password_text_path;
    m->password_aux_path = c->password_aux_path;
    m->password_save_path = c->password_save_path;
    m->password_aux_path2 = c->password_aux_path2;
    m->password_region_size = c->password_region_size;
    m->password_offset = c->password_offset;
    m->offer_zapper = c->offer_zapper != 0;

    m->disc_verify = c->disc_verify;
    m->memcard_inspect = c->memcard_inspect;
    m->bios_verify = c->bios_verify;
    m->persist_setup = c->persist_setup;
    m->persist_discs = c->persist_discs;
    m->persist_user_data = c->persist_user_data;
    m->setup_present = c->setup_present != 0;
    // Without a setup block, these fields keep the zeros and nulls from the memset in
    // launcher_model_init, which runs before this copy.
    if (m->setup_present) {
        m->prepare_disc = c->prepare_disc;
        m->prepare_label = c->prepare_label;
        m->prepare_hint = c->prepare_hint;
        m->offer_generate = c->offer_generate != 0;
        m->generate_label = c->generate_label;
        m->generate_progress_text = c->generate_progress_text;
        m->generate_done_text = c->generate_done_text;
        m->generate = c->generate;
        m->rebuild = c->rebuild;
        m->rebuild_after_generate = c->rebuild_after_generate != 0;
        m->relaunch_after_build = c->relaunch_after_build != 0;
        m->rebuild_progress_text = c->rebuild_progress_text;
        m->rebuild_done_text = c->rebuild_done_text;
        m->build_required = c->build_required != 0;
        m->offer_toolchain = c->offer_toolchain != 0;
        m->toolchain_ready = c->toolchain_ready;
        m->ensure_toolchain = c->ensure_toolchain;
        m->toolchain_update_available = c->toolchain_update_available;
        m->toolchain_repair_note = c->toolchain_repair_note;
    }
    // The PGO and FMV-timing steps are copied whether or not a setup block is present.
    m->pgo_optimize = c->pgo_optimize;
    m->pgo_progress_text = c->pgo_progress_text;
    m->pgo_done_text = c->pgo_done_text;
    m->fmv_timing_optimize = c->fmv_timing_optimize;
    m->fmv_timing_progress_text = c->fmv_timing_progress_text;
    m->fmv_timing_done_text = c->fmv_timing_done_text;

    m->extra_panel_data = c->extra_panel_data;
    // Capped at 4 to match the four rows of tpak_info and tpak_info_valid, which
    // launcher_model_init walks up to tpak_count.
    m->tpak_count = lm::clamp(c->tpak_count, 0, 4);
    m->tpak_inspect = c->tpak_inspect;

    m->audio_device_labels = c->audio_device_labels;
    m->audio_device_count = c->audio_device_count;
    m->renderer_labels = c->renderer_labels;
    m->renderer_count = c->renderer_count;
    m->offer_panel_extra = c->offer_panel_extra != 0;
    m->offer_mouse = c->offer_mouse != 0;
    m->offer_gyro = c->offer_gyro != 0;
    m->offer_scaling_filter = c->offer_scaling_filter != 0;
    m->offer_affine_filter = c->offer_affine_filter != 0;
    m->offer_shader = c->offer_shader != 0;
    // Enabled only when both the flag and the callback record are given. open_netplay_if_pending
    // relies on this before it dereferences m->netplay.
    m->netplay_enabled = c->netplay_enabled && c->netplay;
    m->netplay = c->netplay;
    m->mod_provider = c->mod_provider;

    m->offer_rom_patch = c->offer_rom_patch != 0;
    m->rom_patch_reserved = c->rom_patch_reserved;
    m->rom_patch_cache_dir = c->rom_patch_cache_dir;
    m->rom_patch_expected_sha1 = c->rom_patch_expected_sha1;

    m->view_mode_labels = c->view_mode_labels;
    m->view_mode_count = c->view_mode_count;
    m->view_mode_flag = c->view_mode_flag != 0;
    memcpy(m->extra_panel_block, c->extra_panel_block, sizeof m->extra_panel_block);
    m->offer_adaptive_view = c->offer_adaptive_view != 0;
    m->layout_labels = c->layout_labels;
    m->layout_count = c->layout_count;
    m->aux_flag = c->aux_flag != 0;
    m->aux_data = c->aux_data;
    m->offer_assist = c->offer_assist != 0;
    m->assist_labels = c->assist_labels;
    m->assist_count = lm::clamp(c->assist_count, 0, 8);
    m->aux_text = c->aux_text;
    m->player_count_min = c->player_count_min;
    m->player_count_max = c->player_count_max;

    // A zero count means two players; any other value is clamped, so -3 becomes 1 and 12 becomes
    // LAUNCHER_MAX_PLAYERS.
    m->players = c->players == 0 ? 2 : lm::clamp(c->players, 1, LAUNCHER_MAX_PLAYERS);
    m->rom_crc32 = c->rom_crc32;
    m->rom_crc32_set = c->rom_crc32_set != 0;
    m->rom_sha256 = c->rom_sha256;
    // The counts are zeroed when their array is null, so a loop bounded by the count never reads
    // through a null pointer.
    m->rom_sha256_count = c->rom_sha256 ? c->rom_sha256_count : 0;
    m->rom_sha1 = c->rom_sha1;
    m->rom_sha1_count = c->rom_sha1 ? c->rom_sha1_count : 0;
    m->offer_pad_mode = c->offer_pad_mode != 0;
    m->pad_modes_free = c->pad_modes_free != 0;
    m->default_pad_mode = lm::clamp(c->default_pad_mode, 0, 2);
    m->hide_controller_panel = c->hide_controller_panel != 0;
    m->aspect_flags = c->aspect_flags;
    m->offer_window_size = c->offer_window_size != 0;
    m->offer_renderer = c->offer_renderer != 0;
    m->offer_supersampling = c->offer_supersampling != 0;
    m->offer_antialiasing = c->offer_antialiasing != 0;
    m->offer_texture_filter = c->offer_texture_filter != 0;
    m->offer_fmv_filter = c->offer_fmv_filter != 0;
    m->offer_screen_kind = c->offer_screen_kind != 0;
    m->offer_frame_interp = c->offer_frame_interp != 0;
    m->offer_spu_hq = c->offer_spu_hq != 0;
    m->offer_rewind = c->offer_rewind != 0;
    m->offer_vsync = c->offer_vsync != 0;
    m->offer_skip_fmv = c->offer_skip_fmv != 0;
    m->offer_turbo_loads = c->offer_turbo_loads != 0;
    m->offer_perspective_textures = c->offer_perspective_textures != 0;
    m->offer_bios = c->offer_bios != 0;
    m->offer_deadzone_pct = c->offer_deadzone_pct != 0;
    m->offer_identity = c->offer_identity != 0;
    m->identity_hint = c->identity_hint;
    m->media_noun = c->media_noun ? c->media_noun : "ROM";
    m->language_labels = c->language_labels;
    // Zero entries when no labels are given; repair_input clamps the language only when both are
    // present.
    m->language_count = c->language_labels ? c->language_count : 0;

    // The roster is the leading entries that name a file; one without a
    // path ends it.
    if (c->discs && c->disc_count >= 1 && !lm::empty(c->discs[0].path)) {
        // At most LAUNCHER_MAX_DISCS entries are read. For example, disc_count 5 with paths at
        // entries 0, 1 and 3 gives a roster of 2, because the empty entry 2 ends it.
        const int limit = c->disc_count < LAUNCHER_MAX_DISCS ? c->disc_count : LAUNCHER_MAX_DISCS;
        int count = 0;
        while (count < limit && !lm::empty(c->discs[count].path))
            count++;
        // When the first entry has no path, discs stays null and disc_count stays 0, and init then
        // sets disc_selected to -1.
        m->discs = c->discs;
        m->disc_count = count;
    }
}

void set_lobby_defaults(LauncherModel* m) {
    SelkaLauncherCSettings& s = m->settings;
    LauncherLobbyState& lobby = m->lobby;
    // The whole lobby is zeroed first, so every field not set below (pending_slot, page_open,
    // notice) starts at zero.
    memset(&lobby, 0, sizeof lobby);
    const SelkaLauncherCNetplayCallbacks* n = m->netplay;
    // The netplay callback fills the stored player name only when the settings carry none. The
    // lobby then copies the settings' name, so both hold the same text.
    if (!s.player_name[0] && n && n->player_name)
        lm::copy(s.player_name, n->player_name(n->user_data));
    lm::copy(lobby.player_name, s.player_name);
    if (n && n->detail_text)
        lm::copy(lobby.detail, n->detail_text(n->user_data));
    // The title is set only when a name is known, so a name X gives "X's Lobby"; without a name
    // the title stays empty.
    if (s.player_name[0])
        snprintf(lobby.title, sizeof lobby.title, "%s's Lobby", s.player_name);
    lm::copy(lobby.host_port, "7777");
    lm::copy(lobby.join_port, "7777");
    lm::copy(lobby.status, "Detecting...");
    lm::copy(lobby.address, "127.0.0.1");
    // A hosted lobby needs at least two players, so a one-player game still gets size 2.
    lobby.size = lm::clamp(m->players, 2, LAUNCHER_MAX_PLAYERS);
}

bool has_pad_mode(const LauncherSystemProfile* p, int mode) {
    // A null profile or a missing table means no mode is listed, so the answer is false.
    for (int i = 0; p && p->pad_modes && i < p->pad_mode_count; i++)
        if (p->pad_modes[i].id == mode)
            return true;
    return false;
}

void repair_pad_modes(LauncherModel* m) {
    if (!m->offer_pad_mode)
        return;
    const LauncherSystemProfile* p = m->profile;
    const bool table = p && p->pad_modes && p->pad_mode_count > 0;
    SelkaLauncherCSettings& s = m->settings;
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; i++) {
        // When modes are not free, every player gets the default mode, whatever was stored.
        if (!m->pad_modes_free)
            s.pad_mode[i] = m->default_pad_mode;
        else if (table && !has_pad_mode(p, s.pad_mode[i]))
            s.pad_mode[i] = p->pad_modes[0].id;
        else if (!table && s.pad_mode[i] == 0)
            s.pad_mode[i] = 1;
        // A keyboard has no sticks: it is always a digital pad.
        if (!table && s.source[i] == 1)
            s.pad_mode[i] = 2;
    }
}

// 4:3 is always allowed; bit n of the flags allows aspect n.
bool aspect_allowed(int flags, int aspect) {
    // For example, flags 4 (only bit 2 set) allow aspects 0 and 2 but not 1; an aspect above 2 is
    // never allowed.
    return aspect == 0 || (aspect > 0 && aspect <= 2 && ((flags >> aspect) & 1));
}

// When the view-mode list exists, it alone bounds the aspect. Otherwise the aspect flags limit it
// to 0..2. With neither, the stored aspect is left as it is.
void repair_view_mode(LauncherModel* m) {
    SelkaLauncherCSettings& s = m->settings;
    if (m->view_mode_labels && m->view_mode_count > 0) {
        s.aspect = lm::clamp(s.aspect, 0, m->view_mode_count - 1);
    } else if (m->aspect_flags) {
        int a = lm::clamp(s.aspect, 0, 2);
        if (!aspect_allowed(m->aspect_flags, a))
            a = a > 1 && aspect_allowed(m->aspect_flags, a - 1) ? a - 1 : 0;
        s.aspect = a;
    }
}

void repair_video(LauncherModel* m) {
    SelkaLauncherCSettings& s = m->settings;
    // Without layout labels, the layout is always 0.
    s.layout = m->layout_labels && m->layout_count > 0 ? lm::clamp(s.layout, 0, m->layout_count - 1) : 0;
    // Only the four listed widths survive; any other width, 0 included, becomes 960.
    if (m->offer_window_size && s.window_width != 960 && s.window_width != 1280 && s.window_width != 1600 &&
        s.window_width != 1920)
        s.window_width = 960;
    if (m->offer_supersampling)
        s.supersampling = s.supersampling == 0 ? 1 : lm::clamp(s.supersampling, 1, 4);
    if (m->offer_screen_kind) {
        const LauncherSystemProfile* p = m->profile;
        // A profile without screen-kind labels is treated as offering 4 kinds.
        const int kinds = p && p->screen_kind_labels && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
        s.screen_kind = lm::clamp(s.screen_kind, 0, kinds - 1);
    }
    if (m->offer_texture_filter)
        s.texture_filter = s.texture_filter != 0;
    if (m->offer_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4))
        s.fmv_filter = 4;
    if (m->offer_renderer) {
        if (m->renderer_labels && m->renderer_count > 0) {
            // An out-of-range choice picks the first label containing "OpenGL", or index 0 when
            // none does. A valid choice is kept.
            if (s.renderer < 0 || s.renderer >= m->renderer_count) {
                s.renderer = 0;
                for (int i = 0; i < m->renderer_count; i++)
                    if (m->renderer_labels[i] && strstr(m->renderer_labels[i], "OpenGL")) {
                        s.renderer = i;
                        break;
                    }
            }
        } else {
            // Without a label list, the renderer is a two-way toggle stored as 0 or 1.
            s.renderer = s.renderer != 0;
        }
    }
    if (m->offer_frame_interp) {
        const int v = s.interp_fps;
        // Only these rates survive; any other value turns interpolation off with 0.
        if (v != 0 && v != 90 && v != 120 && v != 144 && v != 165 && v != 240)
            s.interp_fps = 0;
    }
    // A vsync value outside 1..3 becomes 1.
    if (m->offer_vsync && (s.vsync < 1 || s.vsync > 3))
        s.vsync = 1;
}

void repair_input(LauncherModel* m) {
    SelkaLauncherCSettings& s = m->settings;
    if (m->language_labels && m->language_count > 0)
        s.language = lm::clamp(s.language, 0, m->language_count - 1);
    if (m->offer_deadzone_pct) {
        const int v = s.deadzone_pct[0];
        // Rounds down to a multiple of 5 toward negative infinity: 23 gives 20 and -3 gives -5.
        // The clamp then makes the result 0..50, and both players get player one's value.
        const int floored = v >= 0 ? v - v % 5 : -((-v + 4) / 5) * 5;
        s.deadzone_pct[0] = s.deadzone_pct[1] = lm::clamp(floored, 0, 50);
    }
    if (m->offer_mouse) {
        // A sensitivity of zero or below is read as never set and installs the whole mouse setup,
        // including source 1 for player one. Positive values are only clamped to 0.01..0.5.
        if (s.mouse_sensitivity <= 0.0f) {
            s.source[0] = 1;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0;
            s.mouse_bind[1] = 2;
            s.mouse_bind[2] = -1;
        } else if (s.mouse_sensitivity < 0.01f) {
            s.mouse_sensitivity = 0.01f;
        } else if (s.mouse_sensitivity > 0.5f) {
            s.mouse_sensitivity = 0.5f;
        }
    }
    if (m->offer_gyro) {
        // Same pattern for the gyro: zero or below means unset and becomes 1.0, and anything else
        // is clamped to 0.25..4.0.
        if (s.gyro_sensitivity <= 0.0f)
            s.gyro_sensitivity = 1.0f;
        else if (s.gyro_sensitivity < 0.25f)
            s.gyro_sensitivity = 0.25f;
        else if (s.gyro_sensitivity > 4.0f)
            s.gyro_sensitivity = 4.0f;
    }
    if (m->profile && m->profile->ws_cells_supported)
        s.ws_cells = s.ws_cells == 0 ? 8 : lm::clamp(s.ws_cells, 1, 16);
}

void open_netplay_if_pending(LauncherModel* m, const SelkaLauncherCConfig* c) {
    const SelkaLauncherCNetplayCallbacks* n = m->netplay;
    // The short-circuit order matters: netplay_enabled guarantees n is not null before
    // n->game_pending is read. A missing game_pending callback leaves the page closed.
    if (!c->open_netplay_at_start || !m->netplay_enabled || !n->game_pending || !n->game_pending(n->user_data))
        return;
    // This writes into the lobby, so it must run after set_lobby_defaults, which zeroes it.
    m->view = kViewNetplay;
    m->lobby.page_open = true;
    lm::copy(m->lobby.notice, c->netplay_notice);
    if (n->default_local_slot)
        m->lobby.pending_slot = n->default_local_slot(n->user_data);
    // The pending player count is never below 2, whether it comes from the callback or the
    // fallback.
    m->lobby.pending_players = n->default_player_count ? n->default_player_count(n->user_data) : 2;
    if (m->lobby.pending_players < 2)
        m->lobby.pending_players = 2;
}

void decide_setup_wizard(LauncherModel* m, const SelkaLauncherCConfig* c) {
    // The wizard opens when the host asks for it, when no image is set, when the image size is
    // unknown ("--"), or when an offered BIOS is neither usable nor generatable. It reads state
    // that set_rom and the BIOS refresh fill, so it runs after them.
    if (m->setup_present)
        m->setup_wizard_open = c->setup_required || !m->has_rom || strcmp(m->rom_size_text, "--") == 0 ||
                               (m->offer_bios && !m->bios_usable && !m->bios_needs_generate);
    // Without a toolchain offer, the tools count as ready and the wizard starts at the BIOS and
    // disc step.
    if (!m->offer_toolchain) {
        m->toolchain_ok = true;
        m->setup_wizard_step = 1;
        return;
    }
    // A missing readiness callback counts as not ready.
    m->toolchain_ok = m->toolchain_ready && m->toolchain_ready();
    m->toolchain_update_pending = false;
    m->toolchain_current_version[0] = m->toolchain_latest_version[0] = '\0';
    if (!m->toolchain_ok) {
        if (m->toolchain_repair_note)
            lm::copy(m->status_text, m->toolchain_repair_note());
    } else if (m->toolchain_update_available) {
        // The buffers start empty and are terminated at their last byte, so a callback that fills
        // them without a terminator still leaves valid strings.
        char current[64] = "", latest[64] = "";
        m->toolchain_update_pending =
            m->toolchain_update_available(current, sizeof current, latest, sizeof latest) != 0;
        current[63] = latest[63] = '\0';
        lm::copy(m->toolchain_current_version, current);
        lm::copy(m->toolchain_latest_version, latest);
    }
    // Step 0 (build tools) is chosen only when the wizard is open and the tools are missing or an
    // unskipped update waits. toolchain_update_skipped is still false from the zeroed record here.
    const bool tools_step = !m->toolchain_ok || (m->toolchain_update_pending && !m->toolchain_update_skipped);
    m->setup_wizard_step = m->setup_wizard_open && tools_step ? 0 : 1;
}

void fill_label_tables(LauncherModel* m) {
    // The button count comes from the profile, capped at LAUNCHER_MAX_BUTTONS. Rows for players
    // 2..7 stay empty from the init memset, and player one's buttons past 12 read "(unbound)".
    const int buttons = m->profile ? lm::clamp(m->profile->button_count, 0, LAUNCHER_MAX_BUTTONS) : 12;
    for (int b = 0; b < buttons; b++) {
        lm::copy(m->key_labels[0][b], b < 12 ? kPlayerOneKeys[b] : kUnbound);
        lm::copy(m->key_labels[1][b], kUnbound);
        lm::copy(m->pad_labels[0][b], kUnbound);
        lm::copy(m->pad_labels[1][b], kUnbound);
    }
    // Hotkey labels start empty rather than "(unbound)".
    memset(m->hotkey_labels, 0, sizeof m->hotkey_labels);
}

} // namespace

namespace lm {

// A file counts as readable only if regular_file_open succeeds; it is closed at once, and an empty
// path answers false without trying.
bool readable(const char* path) {
    if (empty(path))
        return false;
    FILE* f = regular_file_open(path, nullptr);
    if (!f)
        return false;
    fclose(f);
    return true;
}

void repair_rewind(SelkaLauncherCSettings* s) {
    // Also used after restoring defaults, since the host's factory settings may carry any value.
    if (!is_rewind_depth(s->rewind_depth))
        s->rewind_depth = 50;
    // 30, which the interval cycler offers, is also reset: a start never
    // keeps the longest interval.
    if (!is_start_rewind_interval(s->rewind_interval))
        s->rewind_interval = 15;
}

} // namespace lm

extern "C" {

void launcher_model_init(LauncherModel* m, const SelkaLauncherCSettings* settings, const SelkaLauncherCConfig* c,
                         const char* game_path) {
    if (!m)
        return;
    // Zeroing first makes every field not set below start as false, 0 or null: all prompts closed,
    // no job, no mode captures.
    memset(m, 0, sizeof *m);
    if (c) {
        copy_host_description(m, c);
    } else {
        m->title = "Unknown Game";
        m->subtitle = "";
        m->players = 2;
        m->media_noun = "ROM";
    }
    // Without settings, everything starts from zero and the repairs below fill in defaults.
    if (settings)
        m->settings = *settings;
    SelkaLauncherCSettings& s = m->settings;

    // disc_number counts from 1. For example, disc 3 with a roster of 2 gives clamp(2, 0, 1) = 1,
    // the last disc. With no roster, -1 means none selected.
    m->disc_selected = m->disc_count > 0 ? lm::clamp(s.disc_number - 1, 0, m->disc_count - 1) : -1;
    lm::repair_rewind(&s);
    // Without a patch offer, any stored patch is dropped. With the offer, an enabled patch without
    // a path is switched off.
    if (!m->offer_rom_patch) {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    } else if (!s.rom_patch_path[0]) {
        s.rom_patch_enabled = 0;
    }

    // A missing or invalid minimum means 2, not 1, and the maximum is raised to it. So min 0 and
    // max 0 become 2 and 2, and the stored count becomes 2.
    if (m->player_count_min < 1)
        m->player_count_min = 2;
    if (m->player_count_max < m->player_count_min)
        m->player_count_max = m->player_count_min;
    if (s.player_count < 1)
        s.player_count = m->player_count_min;
    s.player_count = lm::clamp(s.player_count, m->player_count_min, m->player_count_max);
    // The patch's source and hash texts are cleared on every start, so none carry over from a
    // stored record.
    s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';

    m->fast_forward_min = m->fast_forward_max = m->fast_forward_speed = 2;

    // The assist defaults come from the host only when both arrays are given. Otherwise the
    // incoming settings' own bindings serve as the defaults that a reset returns to.
    if (c && c->default_assist_keys && c->default_assist_pads) {
        memcpy(m->default_assist_keys, c->default_assist_keys, sizeof m->default_assist_keys);
        memcpy(m->default_assist_pads, c->default_assist_pads, sizeof m->default_assist_pads);
    } else {
        memcpy(m->default_assist_keys, s.assist_key, sizeof m->default_assist_keys);
        memcpy(m->default_assist_pads, s.assist_pad, sizeof m->default_assist_pads);
    }
    if (m->offer_scaling_filter) {
        // The scaling filter is stored as 0 or 1, and linear filtering excludes sharp fractional
        // scaling.
        s.linear_filter = s.linear_filter != 0;
        if (s.linear_filter)
            s.sharp_fractional = 0;
    }
    set_lobby_defaults(m);
    if (c && c->default_settings) {
        // A copy of the factory settings is kept, and has_defaults is what enables the restore
        // operations.
        m->defaults = *c->default_settings;
        m->has_defaults = true;
    }
    if (!m->offer_adaptive_view)
        s.adaptive_view = 0;
    // A stored 0 is turned on, so after init both card slots are always enabled.
    for (int slot = 0; slot < 2; slot++)
        if (s.memcard_enabled[slot] == 0)
            s.memcard_enabled[slot] = 1;

    if (c) {
        m->profile = profile_by_name(c->system_name);
        // An unknown or absent system name guesses the PlayStation profile when any
        // PlayStation-style option is offered, else SNES. The profile is never null from here on,
        // which the lines below rely on.
        if (!m->profile)
            m->profile = c->offer_pad_mode || c->offer_window_size || c->offer_renderer || c->offer_bios ||
                                 c->offer_supersampling
                             ? &kSystemProfilePsx
                             : &kSystemProfileSnes;
    } else {
        m->profile = &kSystemProfileSnes;
    }
    // A profile with a positive player limit caps the players. For example, 8 players on a
    // 2-player profile become 2.
    if (m->profile->max_players > 0)
        m->players = lm::clamp(m->players, 1, m->profile->max_players);
    // The pad-mode repair needs the profile, so it runs only after the profile is chosen.
    repair_pad_modes(m);
    for (int slot = 0; slot < m->tpak_count; slot++)
        lm::read_tpak_info(m, slot);
    repair_view_mode(m);
    repair_video(m);
    repair_input(m);

    // The image is set after the settings are repaired. The password and memory-card readings that
    // follow depend on the host paths and settings already copied.
    launcher_model_set_rom(m, game_path);
    launcher_model_password_reload(m);
    lm_inspect_memcard(m, 0);
    lm_inspect_memcard(m, 1);

    // Run state at rest; the zeroed record already closed every confirmation.
    m->view = 0;
    m->result = 0;
    m->config_player = 0;
    m->toolchain_auto_download = true;

    if (c) {
        // Without a toolchain offer, its callbacks are dropped, so later code finding them null
        // treats the tools as absent.
        if (!m->offer_toolchain) {
            m->toolchain_ready = nullptr;
            m->ensure_toolchain = nullptr;
            m->toolchain_update_available = nullptr;
            m->toolchain_repair_note = nullptr;
        }
        // The BIOS status is refreshed before decide_setup_wizard, which reads bios_usable and
        // bios_needs_generate.
        launcher_model_refresh_bios_status(m);
        open_netplay_if_pending(m, c);
        decide_setup_wizard(m, c);
    }
    // The label tables are filled last, from the final profile.
    fill_label_tables(m);
}

SelkaLauncherCSettings* launcher_model_commit(const LauncherModel* m, SelkaLauncherCSettings* out) {
    if (!m || !out)
        return nullptr;
    *out = m->settings;
    return out;
}

void launcher_model_refuse_play(LauncherModel* m, const char* reason) {
    if (!m)
        return;
    // Commit copies the current settings into refused_settings, and the stored path is the
    // effective one, so a patched image is preferred over the chosen one.
    lm::copy(m->status_text, reason);
    m->play_refused = true;
    launcher_model_commit(m, &m->refused_settings);
    lm::copy(m->refused_rom_path, launcher_model_effective_rom_path(m));
}

void launcher_model_set_view(LauncherModel* m, int view) {
    // Views outside 0..6 are ignored. Leaving the Netplay view clears lobby.page_open; entering or
    // staying on it does not.
    if (!m || view < 0 || view > 6)
        return;
    if (m->view == kViewNetplay && view != kViewNetplay)
        m->lobby.page_open = false;
    m->view = view;
}

void launcher_model_open_config(LauncherModel* m, int player) {
    if (!m)
        return;
    // The player is clamped to 0..7, then the Controller view (2) opens through set_view, which
    // also closes a netplay page being left.
    m->config_player = lm::clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1);
    launcher_model_set_view(m, 2);
}

int launcher_model_can_restore_defaults(const LauncherModel* m) {
    return m && m->has_defaults;
}

void launcher_model_request_restore_defaults(LauncherModel* m) {
    if (m && m->has_defaults)
        m->restore_confirm_open = true;
}

void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m || !m->has_defaults)
        return;
    // A restore replaces the edited settings whole, but only the rewind values are repaired again;
    // the other values come back exactly as the host's defaults give them.
    m->settings = m->defaults;
    lm::repair_rewind(&m->settings);
    m->restore_confirm_open = false;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m)
        m->restore_confirm_open = false;
}

const char* launcher_view_name(int index) {
    // Each name lookup goes through table_entry, so an out-of-range index reads "?".
    return table_entry(kViewNames, index);
}

const char* launcher_button_name(int index) {
    return table_entry(kButtonNames, index);
}

const char* launcher_hotkey_name(int index) {
    return table_entry(kHotkeyNames, index);
}

int lps_streq_ci(const char* a, const char* b) {
    // A null on either side never equals anything, not even another null.
    if (!a || !b)
        return 0;
    // ASCII only: the locale never changes what matches.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // The loop stops at the first mismatch or when either string ends. For example, "Game Boy"
    // against "GAME BOY COLOR" leaves the loop with a space facing the terminator, so the check
    // after it fails.
    for (; *a && *b; a++, b++)
        if (fold(*a) != fold(*b))
            return 0;
    // Equal only when both strings end at the same point, so a prefix never matches.
    return *a == *b;
}

} // extern "C"
