// Players, their input sources and pad modes, the mouse and gyro options,
// the skip-launcher confirmation, and the capture state that tells the
// frame loop what the next key or pad input is for. At most one of a button,
// a hotkey and a camera capture is active: each begin ends the other two.
#include "launcher/launcher_model.h"

#include "launcher/model_internal.h"

#include <string.h>

// The order in which map-all steps through pad buttons; it visits each index 0 to 23 exactly once,
// and launcher_model_map_all_advance walks it with map_all_step.
extern "C" const int kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                                 20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

namespace {

int player_index(int player) {
    // Clamps rather than rejects, so an out-of-range player number edits the nearest valid player
    // instead of being ignored.
    return lm::clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1);
}

bool has_pad_mode_table(const LauncherModel* m) {
    // A profile-supplied table of pad modes replaces the two built-in modes 1 and 2 throughout
    // this file.
    return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// The profile's button count, 12 without a profile.
int profile_buttons(const LauncherModel* m) {
    return m->profile ? m->profile->button_count : 12;
}

// A keyboard is a digital pad, a gamepad starts analog, where the modes are
// the two built-in ones and free to choose.
void follow_source(LauncherModel* m, int p) {
    // Skipped when pad modes are not offered, not free to choose, or defined by a profile table;
    // source 0 leaves the mode as it was.
    if (!m->offer_pad_mode || !m->pad_modes_free || has_pad_mode_table(m))
        return;
    if (m->settings.source[p] == 1)
        m->settings.pad_mode[p] = 2;
    else if (m->settings.source[p] == 2)
        m->settings.pad_mode[p] = 1;
}

void clear_pad_identity(LauncherModel* m, int p) {
    m->pad_sdl_id[p] = 0;
    m->pad_name[p][0] = '\0';
    m->settings.pad_guid[p][0] = '\0';
}

void start_button_capture(LauncherModel* m, int button) {
    // Opens a key capture on the primary binding slot and switches off camera, hotkey, pad and
    // assist capture, so callers add the pad flag or alternate slot afterwards.
    m->capture_active = true;
    m->capture_button = button;
    m->capture_alt_slot = 0;
    m->capture_mouse_ok = true;
    m->camera_capture_active = false;
    m->capture_pad = false;
    m->capture_assist = false;
    m->hotkey_capture_active = false;
}

bool capture_in_range(const LauncherModel* m, int button) {
    // The limit is the lesser of the profile's button count and LAUNCHER_MAX_BUTTONS; pad-mode
    // tables are not consulted here, and store_capture applies that narrower limit through
    // bindable_buttons.
    const int count = profile_buttons(m);
    return button >= 0 && button < (count < LAUNCHER_MAX_BUTTONS ? count : LAUNCHER_MAX_BUTTONS);
}

// Stores a captured key or pad code where the capture points.
void store_capture(LauncherModel* m, int value, bool pad) {
    SelkaLauncherCSettings& s = m->settings;
    const int index = m->capture_button;
    // Assist captures index the shared assist arrays by shortcut number rather than by player.
    if (m->capture_assist) {
        if (index >= 0 && index < m->assist_count)
            (pad ? s.assist_pad : s.assist_key)[index] = value;
        return;
    }
    // Player bindings go to config_player's row; a button beyond what the current pad mode can
    // bind is dropped without storing.
    const int p = player_index(m->config_player);
    if (index >= 0 && index < lm::bindable_buttons(m, p))
        (pad ? s.pad_bind : s.key_bind)[p][index] = value;
}

} // namespace

namespace lm {

int bindable_buttons(const LauncherModel* m, int player) {
    // Starts at 12, takes the profile's button count, then the count of the pad-mode table entry
    // whose id matches the player's mode; the result is clamped to 0..LAUNCHER_MAX_BUTTONS.
    const int p = player_index(player);
    int count = 12;
    if (m->profile) {
        count = m->profile->button_count;
        for (int i = 0; has_pad_mode_table(m) && i < m->profile->pad_mode_count; i++)
            if (m->profile->pad_modes[i].id == m->settings.pad_mode[p]) {
                count = m->profile->pad_modes[i].button_count;
                break;
            }
    }
    return clamp(count, 0, LAUNCHER_MAX_BUTTONS);
}

} // namespace lm

extern "C" {

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
    if (!m || !m->offer_pad_mode || !m->pad_modes_free)
        return;
    const int p = player_index(player);
    int& stored = m->settings.pad_mode[p];
    // With a table, only a mode id listed in it is stored; an unknown id leaves the mode
    // unchanged.
    if (has_pad_mode_table(m)) {
        for (int i = 0; i < m->profile->pad_mode_count; i++)
            if (m->profile->pad_modes[i].id == mode)
                stored = mode;
        return;
    }
    // Built-in modes: 2 is always accepted; otherwise a value below 2 stores 1 and above 2 stores
    // 2, except that a keyboard player (source 1) keeps its current mode. E.g. mode 0 for a
    // gamepad stores 1.
    if (mode == 2)
        stored = 2;
    else if (m->settings.source[p] != 1)
        stored = mode < 2 ? 1 : 2;
}

int launcher_model_active_button_count(const LauncherModel* m, int player) {
    return m ? lm::bindable_buttons(m, player) : 0;
}

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
    if (!m)
        return;
    const int p = player_index(player);
    int& source = m->settings.source[p];
    // Cycles None, Keyboard, Gamepad; the double modulo keeps the result in 0..2 even for a
    // negative stored source, e.g. -5 becomes ((-4 % 3) + 3) % 3 = (-1 + 3) % 3 = 2.
    source = ((source + 1) % 3 + 3) % 3;
    follow_source(m, p);
}

void launcher_model_set_source(LauncherModel* m, int player, int source, int sdl_id, const char* name,
                               const char* guid) {
    if (!m)
        return;
    const int p = player_index(player);
    m->settings.source[p] = lm::clamp(source, 0, 2);
    // Only a gamepad source keeps a device identity, with a blank name shown as "Gamepad"; any
    // other source wipes the id, name and guid.
    if (source == 2) {
        m->pad_sdl_id[p] = sdl_id;
        lm::copy(m->pad_name[p], lm::empty(name) ? "Gamepad" : name);
        lm::copy(m->settings.pad_guid[p], guid);
    } else {
        clear_pad_identity(m, p);
    }
    follow_source(m, p);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
    if (!m)
        return;
    int& v = m->settings.deadzone_pct[player_index(player)];
    v = lm::clamp(v + delta, 0, 100);
}

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
    if (!m || !m->offer_mouse)
        return;
    // The mouse belongs to player 0 on the keyboard, so enabling or disabling it puts player 0 on
    // the keyboard and drops any pad identity.
    m->settings.source[0] = 1;
    clear_pad_identity(m, 0);
    follow_source(m, 0);
    m->settings.mouse_enabled = on ? 1 : 0;
}

// Range 0.01 to 0.5; e.g. 0.8 stores 0.5 and 0.005 stores 0.01.
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
    if (!m)
        return;
    // Written so that NaN lands on the lower bound.
    m->settings.mouse_sensitivity = value > 0.5f ? 0.5f : value >= 0.01f ? value : 0.01f;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
    if (m)
        m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
    if (m)
        m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int slot, int pad_input) {
    // Slots are 0 to 2; any negative pad_input is normalised to -1.
    if (m && slot >= 0 && slot < 3)
        m->settings.mouse_bind[slot] = pad_input < 0 ? -1 : pad_input;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
    // Range 0.25 to 4; the comparisons are ordered so that NaN fails both tests and stores 0.25.
    if (m && m->offer_gyro)
        m->settings.gyro_sensitivity = value > 4.0f ? 4.0f : value >= 0.25f ? value : 0.25f;
}

void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (!m)
        return;
    // Turning skip off takes effect at once, while turning it on only opens a confirmation that
    // launcher_model_skip_confirm accepts or launcher_model_skip_cancel closes.
    if (m->settings.skip_launcher)
        m->settings.skip_launcher = 0;
    else
        m->skip_confirm_open = true;
}

void launcher_model_skip_confirm(LauncherModel* m) {
    if (!m)
        return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = false;
}

void launcher_model_skip_cancel(LauncherModel* m) {
    if (m)
        m->skip_confirm_open = false;
}

// Returns the profile's button count (12 without a profile) even when the button is out of range
// and no capture starts; only a null model returns 0.
int launcher_model_begin_capture(LauncherModel* m, int button) {
    if (!m)
        return 0;
    if (capture_in_range(m, button))
        start_button_capture(m, button);
    return profile_buttons(m);
}

int launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
    if (!m)
        return 0;
    const int count = launcher_model_begin_capture(m, button);
    // The slot is set only if a capture actually started; slot 1 selects the alternate binding and
    // any other value the primary.
    if (capture_in_range(m, button))
        m->capture_alt_slot = slot == 1 ? 1 : 0;
    return count;
}

void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
    if (!m)
        return;
    // An out-of-range button starts nothing new but still turns an already running capture into a
    // pad capture on its existing button.
    if (capture_in_range(m, button))
        start_button_capture(m, button);
    else if (!m->capture_active)
        return;
    m->capture_pad = true;
}

void launcher_model_begin_map_all(LauncherModel* m) {
    // Only for the "psx" profile, and only when the configured player uses a gamepad that has a
    // stored guid.
    if (!m || !m->profile || strcmp(m->profile->id, "psx") != 0)
        return;
    const int p = player_index(m->config_player);
    if (m->settings.source[p] != 2 || !m->settings.pad_guid[p][0])
        return;
    m->map_all_active = true;
    m->map_all_advanced = false;
    m->map_all_step = 0;
    // Step 0 captures the first entry of the order.
    launcher_model_begin_pad_capture(m, kPsxGamepadBindOrder[0]);
}

void launcher_model_map_all_advance(LauncherModel* m) {
    if (!m || !m->map_all_active)
        return;
    // Step 23 is the last entry, so advancing from it ends map-all and the capture;
    // map_all_advanced records that at least one step followed the first.
    if (m->map_all_step >= 23) {
        m->map_all_active = m->map_all_advanced = false;
        m->map_all_step = 0;
        m->capture_active = false;
        return;
    }
    m->map_all_step++;
    m->map_all_advanced = true;
    const int button = kPsxGamepadBindOrder[m->map_all_step];
    // When the current pad mode cannot bind this button, no new capture begins but the step still
    // counts, so the earlier capture state stays as it was.
    if (button < lm::bindable_buttons(m, m->config_player))
        launcher_model_begin_pad_capture(m, button);
}

void launcher_model_begin_assist_capture(LauncherModel* m, int shortcut, int pad) {
    if (!m || !m->offer_assist || shortcut < 0 || shortcut >= m->assist_count)
        return;
    m->capture_active = true;
    m->capture_assist = true;
    m->capture_pad = pad != 0;
    // capture_button holds the shortcut index here, which store_capture checks against
    // assist_count.
    m->capture_button = shortcut;
    m->capture_alt_slot = 0;
}

void launcher_model_set_captured_key(LauncherModel* m, int key) {
    // A key is accepted only when the capture is not a pad capture, and a pad code only when it
    // is; the capture stays active after storing.
    if (m && m->capture_active && !m->capture_pad)
        store_capture(m, key, false);
}

void launcher_model_set_captured_pad(LauncherModel* m, int code) {
    if (m && m->capture_active && m->capture_pad)
        store_capture(m, code, true);
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
    // Needs loaded defaults and the assist offer; whole rows are copied, including button slots
    // beyond the active count.
    if (!m || !m->offer_assist || !m->has_defaults)
        return;
    const int p = player_index(player);
    memcpy(m->settings.key_bind[p], m->defaults.key_bind[p], sizeof m->settings.key_bind[p]);
    memcpy(m->settings.pad_bind[p], m->defaults.pad_bind[p], sizeof m->settings.pad_bind[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
    if (!m || !m->offer_assist || !m->has_defaults)
        return;
    memcpy(m->settings.assist_key, m->defaults.assist_key, sizeof m->settings.assist_key);
    memcpy(m->settings.assist_pad, m->defaults.assist_pad, sizeof m->settings.assist_pad);
}

void launcher_model_cancel_capture(LauncherModel* m) {
    if (!m)
        return;
    // Ends map-all together with the capture so the next map-all restarts at step 0; camera and
    // hotkey capture are left alone.
    m->capture_active = m->capture_pad = m->capture_assist = false;
    m->map_all_active = m->map_all_advanced = false;
    m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
    if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT)
        return;
    // Starting a hotkey capture ends any button capture, including its pad flag, and any camera
    // capture.
    m->capture_active = m->capture_pad = false;
    m->camera_capture_active = false;
    m->hotkey_capture_active = true;
    m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
    if (m)
        m->hotkey_capture_active = false;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int control) {
    if (!m || control < 0 || control >= LAUNCHER_CAMERA_COUNT)
        return;
    m->capture_active = m->capture_pad = false;
    m->hotkey_capture_active = false;
    m->camera_capture_active = true;
    m->camera_capture_index = control;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
    if (m)
        m->camera_capture_active = false;
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
    static const char* const kSources[] = {"None", "Keyboard", "Gamepad"};
    if (!m)
        return kSources[0];
    const int p = player_index(player);
    const int source = m->settings.source[p];
    // Label precedence: player 0 on the keyboard with the mouse offered names the mouse state; a
    // gamepad shows its device name unless that is the "Gamepad" placeholder, then its guid, and
    // otherwise the plain source name.
    if (p == 0 && source == 1 && m->offer_mouse)
        return m->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
    if (source == 2) {
        const char* name = m->pad_name[p];
        if (name[0] && strcmp(name, "Gamepad") != 0)
            return name;
        if (m->settings.pad_guid[p][0])
            return m->settings.pad_guid[p];
    }
    return kSources[lm::clamp(source, 0, 2)];
}

} // extern "C"
