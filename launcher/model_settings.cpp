// The settings pages' steps and labels: one step operation (cycle, toggle or
// delta) and one label per video, audio, rewind and display option, each
// over one or two fields of the model's settings copy. A step whose offer the
// host did not make does nothing; labels never check offers. Labels that
// hold a number are formatted into a buffer of their own, valid until the
// label's next call.
#include "launcher/launcher_model.h"

#include "launcher/model_internal.h"

#include <stdio.h>
#include <string.h>

namespace {

// Cycle order for the audio-rate step; next_in wraps from 48000 to 32040, and a rate not in the
// table becomes 32000.
const int kAudioRates[] = {32040, 32000, 44100, 48000};
const int kWindowWidths[] = {960, 1280, 1600, 1920};
// Interpolation targets in fps, where 0 is shown as "Display refresh"; the step wraps from 240
// back to 0, and a value not in the table becomes 90.
const int kInterpTargets[] = {0, 90, 120, 144, 165, 240};
// Rewind-depth choices; the step turns an unknown depth into 100, while the label prints 50 for
// one.
const int kRewindDepths[] = {50, 100, 150, 200};
// Rewind-interval choices; the step turns an unknown interval into 30, while the label prints 15
// for one.
const int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
// Indexed by settings.aspect after a clamp to 0..2, so any aspect outside that range shows the
// nearest end label.
const char* const kAspectLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kScreenKinds[] = {"Raw", "CRT", "Composite", "Trinitron"};
const char* const kFullscreenNames[] = {"Off", "Borderless", "Exclusive"};

// Linear scan that returns the first matching index, or -1 when the value is absent; the tables
// hold no duplicates, so the first match is the only one.
template <size_t N> int index_of(const int (&table)[N], int value) {
    for (size_t i = 0; i < N; i++)
        if (table[i] == value)
            return int(i);
    return -1;
}

// The value after `value` in the table, wrapping; `otherwise` for a value
// the table does not hold.
template <size_t N> int next_in(const int (&table)[N], int value, int otherwise) {
    const int at = index_of(table, value);
    // Worked example: next_in(kRewindIntervals, 30, 30) finds index 5, and (5 + 1) % 6 gives 0, so
    // the result is 1.
    return at < 0 ? otherwise : table[(size_t(at) + 1) % N];
}

bool has_view_modes(const LauncherModel* m) {
    // Both the pointer and a positive count are required before any caller indexes
    // view_mode_labels.
    return m->view_mode_labels && m->view_mode_count > 0;
}

const char* view_mode_entry(const LauncherModel* m) {
    // The clamp maps a negative aspect, or one past the list, to the first or last entry, so a
    // stale aspect still reads a real slot; a null slot shows as "".
    const char* label = m->view_mode_labels[lm::clamp(m->settings.aspect, 0, m->view_mode_count - 1)];
    return label ? label : "";
}

// Next entry of a host list, wrapping; a negative value goes to entry 1.
int next_entry(int value, int count) {
    // With count 3, -1 goes to 1 and 2 wraps to 0. With count 1 every value gives 0. Callers reach
    // this only after checking that count is positive.
    return value < 0 ? 1 % count : (value + 1) % count;
}

int screen_kind_count(const LauncherModel* m) {
    const LauncherSystemProfile* p = m->profile;
    // Falls back to 4, the length of kScreenKinds, so the cycle and the label agree when the
    // profile has no list.
    return p && p->screen_kind_labels && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
}

} // namespace

extern "C" {

void launcher_model_cycle_scale(LauncherModel* m) {
    if (!m)
        return;
    int& v = m->settings.window_scale;
    // Steps 1 through 6 and then back to 1; a zero, negative or larger value restarts at 1.
    v = v >= 1 && v <= 5 ? v + 1 : 1;
}

const char* launcher_model_scale_label(const LauncherModel* m) {
    static char text[8];
    const int v = m ? m->settings.window_scale : 1;
    // The clamp caps the text at "999999x", seven characters plus the terminator, which exactly
    // fills the 8-byte buffer.
    snprintf(text, sizeof text, "%dx", lm::clamp(v, 1, 999999));
    return text;
}

void launcher_model_toggle_filter(LauncherModel* m) {
    if (!m)
        return;
    SelkaLauncherCSettings& s = m->settings;
    s.linear_filter = !s.linear_filter;
    // Without this, turning Linear on while Sharp fractional is set would leave the label showing
    // Sharp fractional, because the label checks sharp_fractional first.
    if (s.linear_filter && m->offer_scaling_filter)
        s.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->offer_scaling_filter)
        return;
    SelkaLauncherCSettings& s = m->settings;
    // The order is Nearest, then Linear, then Sharp fractional, then back to Nearest. Only one
    // flag is set after any step.
    if (s.sharp_fractional) {
        s.sharp_fractional = 0;
        s.linear_filter = 0;
    } else if (s.linear_filter) {
        s.linear_filter = 0;
        s.sharp_fractional = 1;
    } else {
        s.linear_filter = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (m && m->settings.sharp_fractional)
        return "Sharp fractional";
    if (m && m->settings.linear_filter)
        return "Linear";
    return "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
    if (m && m->offer_affine_filter)
        m->settings.affine_filter = !m->settings.affine_filter;
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m && m->offer_widescreen)
        m->settings.widescreen = !m->settings.widescreen;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m && m->offer_adaptive_view)
        m->settings.adaptive_view = !m->settings.adaptive_view;
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m)
        return;
    SelkaLauncherCSettings& s = m->settings;
    // In "simple" mode there is neither a host list nor aspect bits. The view mode is then just
    // widescreen on or off, plus adaptive when it is offered.
    const bool simple = !has_view_modes(m) && m->aspect_flags == 0;
    // Leaving adaptive view returns to the start of the list: Native in simple mode, otherwise
    // aspect 0.
    if (m->offer_adaptive_view && s.adaptive_view) {
        s.adaptive_view = 0;
        if (simple)
            s.widescreen = 0;
        else
            s.aspect = 0;
        return;
    }
    if (simple) {
        // The simple cycle runs Native, then 16:9 fixed, then Adaptive, then Native. Each stage
        // missing from the offers is skipped. With neither offer, the mode stays Native.
        if (m->offer_widescreen && !s.widescreen) {
            s.widescreen = 1;
        } else {
            s.widescreen = 0;
            if (m->offer_adaptive_view)
                s.adaptive_view = 1;
        }
        return;
    }
    if (has_view_modes(m)) {
        // With a host list, -1 steps to entry 0; the last entry falls through to the end-of-list
        // handling below.
        if (s.aspect >= -1 && s.aspect + 1 < m->view_mode_count) {
            s.aspect++;
            return;
        }
    } else {
        if (s.aspect < 0) {
            s.aspect = 0;
            return;
        }
        if (s.aspect == 0 && launcher_model_aspect_offered(m, 1)) {
            s.aspect = 1;
            return;
        }
        // Testing `<= 1` lets aspect 0 jump straight to 2 when 1 is not offered. An aspect of 2 or
        // more reaches the end-of-list handling.
        if (s.aspect <= 1 && launcher_model_aspect_offered(m, 2)) {
            s.aspect = 2;
            return;
        }
    }
    // The end of the list: adaptive view when there is one, else back to the start.
    if (m->offer_adaptive_view)
        s.adaptive_view = 1;
    else
        s.aspect = 0;
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m)
        return "Native";
    const SelkaLauncherCSettings& s = m->settings;
    // Checks run in the same precedence the cycle uses: adaptive first, then the host list, then
    // simple mode, then fixed aspects.
    if (m->offer_adaptive_view && s.adaptive_view)
        return "Adaptive";
    if (has_view_modes(m))
        return view_mode_entry(m);
    if (!m->aspect_flags)
        return s.widescreen ? "16:9 fixed" : "Native";
    return kAspectLabels[lm::clamp(s.aspect, 0, 2)];
}

int launcher_model_aspect_offered(const LauncherModel* m, int aspect) {
    if (!m)
        return 0;
    // Aspect 0 is always offered. Aspects 1 and 2 read bits 1 and 2 of aspect_flags, so flags of 4
    // offer only the third entry. Bit 0 is never read.
    if (aspect == 0)
        return 1;
    if (aspect == 1 || aspect == 2)
        return (m->aspect_flags >> aspect) & 1;
    return 0;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m)
        return;
    SelkaLauncherCSettings& s = m->settings;
    // In adaptive fullscreen the aspect step does nothing.
    if (m->offer_adaptive_view && s.adaptive_view && s.fullscreen)
        return;
    if (has_view_modes(m)) {
        s.aspect = next_entry(s.aspect, m->view_mode_count);
        return;
    }
    if (!m->aspect_flags)
        return;
    int next = lm::clamp(s.aspect, 0, 2);
    // At most three steps are taken, and aspect 0 is always offered, so the loop ends on an
    // offered value. For example, flags 4 with aspect 0 skips 1 and lands on 2; from 2 it wraps to
    // 0.
    for (int step = 0; step < 3; step++) {
        next = (next + 1) % 3;
        if (launcher_model_aspect_offered(m, next))
            break;
    }
    s.aspect = next;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (m && has_view_modes(m))
        return view_mode_entry(m);
    return kAspectLabels[lm::clamp(m ? m->settings.aspect : 0, 0, 2)];
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    // Layout uses the same wrap as a host view list, with a negative layout going to entry 1.
    if (m && m->layout_labels && m->layout_count > 0)
        m->settings.layout = next_entry(m->settings.layout, m->layout_count);
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->layout_labels || m->layout_count <= 0)
        return "Default";
    const char* label = m->layout_labels[lm::clamp(m->settings.layout, 0, m->layout_count - 1)];
    return label ? label : "Default";
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
    if (!m || !m->profile || !m->profile->ws_cells_supported)
        return;
    int& v = m->settings.ws_cells;
    // Zero stands for the default of 8, so the first step from zero starts at 8: a delta of +1
    // gives 9 and -1 gives 7. Results are held within 1..16.
    v = lm::clamp((v == 0 ? 8 : v) + delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char text[16];
    const int v = m ? m->settings.ws_cells : 0;
    // The label shows 8 cells for the zero default, matching the start point the delta step uses.
    snprintf(text, sizeof text, "%d cells", v == 0 ? 8 : lm::clamp(v, 1, 16));
    return text;
}

void launcher_model_cycle_freq(LauncherModel* m) {
    if (m)
        m->settings.audio_rate = next_in(kAudioRates, m->settings.audio_rate, 32000);
}

const char* launcher_model_freq_label(const LauncherModel* m) {
    static char text[16];
    // The rate is printed as stored, with no table check.
    snprintf(text, sizeof text, "%d Hz", m ? m->settings.audio_rate : 0);
    return text;
}

void launcher_model_volume_delta(LauncherModel* m, int delta) {
    // Volume is kept in 0..100, so repeated deltas saturate at the ends rather than wrapping.
    if (m)
        m->settings.volume = lm::clamp(m->settings.volume + delta, 0, 100);
}

void launcher_model_cycle_window_size(LauncherModel* m) {
    if (m)
        m->settings.window_width = next_in(kWindowWidths, m->settings.window_width, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
    static char text[32];
    int width = m ? m->settings.window_width : 0;
    if (width <= 0)
        width = 960;
    const int aspect = m ? m->settings.aspect : 0;
    // Height follows the aspect: width 1280 gives 720 for aspect 1, 960 for aspect 0 or below, and
    // 1280 * 9 / 21 = 548 for aspect 2 and above. The division is integer and truncates.
    const int height = aspect > 1 ? width * 9 / 21 : aspect == 1 ? width * 9 / 16 : width * 3 / 4;
    snprintf(text, sizeof text, "%d \xC3\x97 %d", width, height);
    return text;
}

void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m)
        return;
    int& v = m->settings.renderer;
    if (m->renderer_labels && m->renderer_count > 0) {
        // C++ remainder keeps the sign of the dividend, so a negative result is lifted into range.
        // For example, v = -2 with count 2 gives -1 % 2 = -1, which becomes 1.
        const int next = (v + 1) % m->renderer_count;
        v = next < 0 ? next + m->renderer_count : next;
    } else {
        // Without a host list the renderer toggles between 0 and 1; any nonzero value becomes 0.
        v = v ? 0 : 1;
    }
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
    const int v = m ? m->settings.renderer : 0;
    if (m && m->renderer_labels && m->renderer_count > 0) {
        const char* label = m->renderer_labels[lm::clamp(v, 0, m->renderer_count - 1)];
        return label ? label : "";
    }
    if (m && m->profile && m->profile->renderer_pair)
        return m->profile->renderer_pair[v ? 1 : 0];
    return v == 0 ? "Software" : "OpenGL";
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
    if (!m)
        return;
    int& v = m->settings.supersampling;
    // Zero is treated as 1. The cycle runs 1, 2, 3, 4 and back to 1, and a value outside 1..4
    // restarts at 1.
    const int current = v == 0 ? 1 : v;
    v = current >= 1 && current < 4 ? current + 1 : 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char text[24];
    const int v = m ? m->settings.supersampling : 1;
    if (v <= 1)
        return "1x";
    // Values at or below 1 return the literal "1x" above; others are shown capped at 4x.
    snprintf(text, sizeof text, "%dx", v > 4 ? 4 : v);
    return text;
}

void launcher_model_cycle_aa(LauncherModel* m) {
    if (!m)
        return;
    int& v = m->settings.antialiasing;
    // The sequence is 0, 2, 4, 8 and back to 0. Any other stored value, which the label shows as
    // "On", resets to 0.
    v = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
}

const char* launcher_model_aa_label(const LauncherModel* m) {
    switch (m ? m->settings.antialiasing : 0) {
    case 0:
        return "Off";
    case 2:
        return "2x";
    case 4:
        return "4x";
    case 8:
        return "8x";
    default:
        return "On";
    }
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
    if (m)
        m->settings.texture_filter = !m->settings.texture_filter;
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    return m && m->settings.texture_filter ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    if (!m || !m->offer_fmv_filter)
        return;
    int& v = m->settings.fmv_filter;
    // The order is Nearest (1), Bilinear (2), Sharp (3), then 4, which the label shows as Bicubic,
    // and back to 1. A zero or unknown value also shows as Bicubic and steps to 1.
    v = v >= 1 && v <= 3 ? v + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    switch (m ? m->settings.fmv_filter : 0) {
    case 1:
        return "Nearest";
    case 2:
        return "Bilinear";
    case 3:
        return "Sharp";
    default:
        return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !m->offer_shader)
        return;
    lm::copy(m->settings.shader_path, path);
    // The other settings change only when the copied path is non-empty. Clearing the path later
    // leaves output_mode and renderer as set here.
    if (m->settings.shader_path[0]) {
        // Shader presets run only in the OpenGL output path.
        m->settings.output_mode = 2;
        m->settings.renderer = 1;
    }
}

void launcher_model_clear_shader_path(LauncherModel* m) {
    if (m && m->offer_shader)
        m->settings.shader_path[0] = '\0';
}

int launcher_model_toggle_geometry_correction(LauncherModel* m) {
    if (!m)
        return 0;
    m->settings.geometry_correction = !m->settings.geometry_correction;
    // Returns the new state so the caller can react without reading the settings.
    return m->settings.geometry_correction;
}

int launcher_model_geometry_correction_inert(const LauncherModel* m) {
    // Supersampling values 0 and 1 both render at 1x, which is why the test is `< 2`.
    return m && m->settings.geometry_correction && m->settings.supersampling < 2;
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
    if (m)
        m->settings.perspective_textures = !m->settings.perspective_textures;
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
    if (!m)
        return;
    const int count = screen_kind_count(m);
    const int v = m->settings.screen_kind;
    // Wraps after the last kind; a negative value restarts at 0.
    m->settings.screen_kind = v >= 0 && v < count - 1 ? v + 1 : 0;
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    const int v = m ? m->settings.screen_kind : 0;
    const LauncherSystemProfile* p = m ? m->profile : nullptr;
    if (p && p->screen_kind_labels && p->screen_kind_count > 0) {
        const char* label = p->screen_kind_labels[lm::clamp(v, 0, p->screen_kind_count - 1)];
        return label ? label : "";
    }
    return kScreenKinds[lm::clamp(v, 0, 3)];
}

void launcher_model_toggle_frame_interp(LauncherModel* m) {
    if (m)
        m->settings.frame_interp = !m->settings.frame_interp;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
    if (m)
        m->settings.interp_fps = next_in(kInterpTargets, m->settings.interp_fps, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char text[24];
    const int v = m ? m->settings.interp_fps : 0;
    // Zero is shown as text rather than a number, matching its place in kInterpTargets.
    if (v == 0)
        return "Display refresh";
    snprintf(text, sizeof text, "%d fps", v);
    return text;
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
    if (m)
        m->settings.spu_hq = !m->settings.spu_hq;
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
    if (m && m->offer_rewind)
        m->settings.rewind_enabled = !m->settings.rewind_enabled;
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    if (m && m->offer_rewind)
        m->settings.rewind_depth = next_in(kRewindDepths, m->settings.rewind_depth, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char text[16];
    const int v = m ? m->settings.rewind_depth : 0;
    // Only depths in the table are printed as stored; any other prints 50.
    snprintf(text, sizeof text, "%d", index_of(kRewindDepths, v) >= 0 ? v : 50);
    return text;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (m && m->offer_rewind)
        m->settings.rewind_interval = next_in(kRewindIntervals, m->settings.rewind_interval, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char text[16];
    const int v = m ? m->settings.rewind_interval : 0;
    snprintf(text, sizeof text, "%d", index_of(kRewindIntervals, v) >= 0 ? v : 15);
    return text;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
    if (!m || !m->offer_vsync)
        return;
    int& v = m->settings.vsync;
    // The cycle runs 1, 2, 3 and back to 1; any other value goes to 2. The label shows every value
    // except 2 and 3 as "On", and treats a null model as 1.
    v = v == 1 ? 2 : v == 2 ? 3 : v == 3 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
    switch (m ? m->settings.vsync : 1) {
    case 2:
        return "Off";
    case 3:
        return "Adaptive";
    default:
        return "On";
    }
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
    if (m)
        m->settings.skip_fmv = !m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel* m) {
    if (!m)
        return 0;
    m->settings.turbo_loads = !m->settings.turbo_loads;
    return m->settings.turbo_loads;
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
    if (!m)
        return;
    int& v = m->settings.fullscreen;
    // The order is Off, Borderless, Exclusive, then Off; a negative value goes to Borderless and 3
    // or more goes to Off.
    v = v <= 0 ? 1 : v == 1 ? 2 : 0;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    return kFullscreenNames[lm::clamp(m ? m->settings.fullscreen : 0, 0, 2)];
}

int launcher_model_toggle_fullscreen(LauncherModel* m) {
    if (!m)
        return 0;
    // Unlike the cycle, this flips between 0 and 1 only, so Exclusive (2) toggles to 0. It returns
    // the new value.
    m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
    return m->settings.fullscreen;
}

void launcher_model_cycle_language(LauncherModel* m) {
    if (!m || !m->language_labels || m->language_count <= 0)
        return;
    // Same sign correction as the renderer list.
    const int next = (m->settings.language + 1) % m->language_count;
    m->settings.language = next < 0 ? next + m->language_count : next;
}

const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m || !m->language_labels || m->language_count <= 0)
        return "";
    const char* label = m->language_labels[lm::clamp(m->settings.language, 0, m->language_count - 1)];
    return label ? label : "";
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    if (!m)
        return;
    int v = lm::clamp(m->settings.deadzone_pct[0], 0, 50);
    // The value is rounded down to a multiple of 5 before stepping, so 37 becomes 40. Stepping
    // from 50 gives 55, which wraps to 0.
    v = v - v % 5 + 5;
    if (v > 50)
        v = 0;
    // Both entries receive one value; the step and the label read only the first.
    m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = v;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char text[8];
    // The clamp keeps the text at most "50%", which fits the 8-byte buffer.
    snprintf(text, sizeof text, "%d%%", lm::clamp(m ? m->settings.deadzone_pct[0] : 0, 0, 50));
    return text;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
    if (m)
        lm::copy(m->settings.audio_device, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
    // An empty device name is shown as the system default.
    return m && m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->offer_integer_scale)
        m->settings.integer_scale = !m->settings.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->offer_hdpack)
        m->settings.hdpack_enabled = !m->settings.hdpack_enabled;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
    // Unlike the HD-pack toggle, this step checks no offer.
    if (m)
        lm::copy(m->settings.hdpack_dir, path);
}

} // extern "C"
