// The launcher's questions before it rebuilds the game, changes what PLAY
// does or resets settings. Each is a popup modal, open while its model flag
// is raised and closed in the frame the flag is found cleared; the model's
// operations decide, the modals only show the texts and call them.
#include "launcher/model_setup.h"
#include "ui/launcher_imgui.h"
#include "ui/widgets.h"

#include <stdio.h>

namespace {

// Generate needs a ROM with a non-empty path and at least one of three ways to build: preparing a
// disc, generating or rebuilding.
bool can_generate(const LauncherModel* m) {
    return m->has_rom && m->rom_path[0] && (m->prepare_disc || m->generate || m->rebuild);
}

// The "Generate & rebuild…" button of both BIOS questions, with its reasons.
bool generate_button(const LauncherModel* m) {
    // Both BIOS modals share this button and its tooltip. The tooltip names a missing way to build
    // before a missing disc; without a ROM, or with an empty ROM path, it asks for a disc image.
    const bool enabled = can_generate(m);
    const bool pressed = ui::button(launcher_i18n_text("Generate & rebuild…"), ImVec2(200, 32), enabled);
    if (!enabled) {
        const char* why;
        if (!(m->prepare_disc || m->generate || m->rebuild))
            why = "Generate is unavailable (project/SDK not found).\nLaunch from Vastrum, or run the game from its "
                  "source tree (src/current).";
        else if (m->has_rom && !m->rom_path[0])
            why = "Select a disc image first";
        else if (m->has_rom)
            why = "Generate is unavailable.";
        else
            why = "Select a disc image first";
        ui::tooltip_on_hover(launcher_i18n_text(why));
    }
    return pressed;
}

void bios_message(const LauncherModel* m, const LauncherTheme& t, float gap) {
    // An empty message draws nothing, not even the gap. Otherwise it shows in the caution colour
    // under a gap the caller picks: 6 px in the switch question and none in the play question.
    if (!m->bios_message[0])
        return;
    ui::space(gap);
    ui::text(t.caution, m->bios_message, true);
}

} // namespace

void draw_bios_switch_modal(LauncherModel* m, const LauncherTheme& t) {
    // Open while bios_switch_pending is raised; begin_modal and end_modal take the same flag.
    // Generate & rebuild accepts the pending BIOS through the model.
    if (!ui::begin_modal("Switch BIOS?", m->bios_switch_pending))
        return;
    ui::text_wrapped_at(t.text,
                        launcher_i18n_text("This retail BIOS is not compiled into the current build yet. Generate & "
                                           "rebuild will emit its BIOS C and rebuild the game binary with your current "
                                           "disc and toolchain. OpenBIOS switches never need this — use Use OpenBIOS "
                                           "instead."),
                        420);
    ui::space(8);
    // An empty pending path is shown as OpenBIOS.
    if (m->bios_pending_path[0]) {
        ui::text(t.text_muted, launcher_i18n_text("Selected:"));
        ui::text_wrapped_at(t.text, m->bios_pending_path, 420);
    } else {
        ui::text(t.text_muted, launcher_i18n_text("Selected: OpenBIOS"));
    }
    bios_message(m, t, 6);
    ui::space(12);
    if (generate_button(m))
        launcher_model_bios_confirm_accept(m);
    ImGui::SameLine();
    // Use OpenBIOS first cancels the pending switch, then requests an empty BIOS path, the same
    // empty value shown as OpenBIOS above.
    if (ui::button(launcher_i18n_text("Use OpenBIOS"), ImVec2(130, 32))) {
        launcher_model_bios_confirm_cancel(m);
        launcher_model_request_bios_path(m, "");
    }
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Cancel"), ImVec2(100, 32)))
        launcher_model_bios_confirm_cancel(m);
    ui::end_modal(m->bios_switch_pending);
}

void draw_bios_play_modal(LauncherModel* m, const LauncherTheme& t) {
    // Open while bios_play_prompt_open is raised. It shows the BIOS already in settings rather
    // than a pending one, and each button hands the choice to its own model operation.
    if (!ui::begin_modal("BIOS not ready to Play", m->bios_play_prompt_open))
        return;
    ui::text_wrapped_at(t.text,
                        launcher_i18n_text("The selected retail BIOS is not compiled into this build. Generate & "
                                           "rebuild with it (same disc and toolchain), switch to OpenBIOS to Play "
                                           "without rebuilding, or cancel and keep the current selection."),
                        440);
    ui::space(8);
    if (m->settings.bios_path[0]) {
        ui::text(t.text_muted, launcher_i18n_text("Current selection:"));
        ui::text_wrapped_at(t.text, m->settings.bios_path, 440);
    } else {
        ui::text(t.text_muted, launcher_i18n_text("Current selection: OpenBIOS"));
    }
    bios_message(m, t, 0);
    ui::space(12);
    if (generate_button(m))
        launcher_model_bios_play_generate(m);
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Use OpenBIOS"), ImVec2(130, 32)))
        launcher_model_bios_play_use_openbios(m);
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Cancel"), ImVec2(100, 32)))
        launcher_model_bios_play_cancel(m);
    ui::end_modal(m->bios_play_prompt_open);
}

namespace {

// The two questions before an FMV rebuild: what it does, how long it takes,
// what netplay peers must share, and the buttons to go on or not.
struct RebuildQuestion {
    // Texts are kept untranslated and passed through launcher_i18n_text when drawn.
    const char* title;
    const char* body;
    const char* duration;
    const char* netplay;
    const char* accept;
    // accept_width sizes the accept button to its label: 160 px for Start training, 180 for
    // Generate & rebuild.
    float accept_width;
};

// raised points at the model flag that keeps the modal open, and the callbacks are the model's
// accept and cancel operations, so the modal itself changes no state. The body, the duration in
// the caution colour and the netplay note each wrap at 460 px.
void draw_rebuild_question(LauncherModel* m, const LauncherTheme& t, const RebuildQuestion& q, bool* raised,
                           void (*accept)(LauncherModel*), void (*cancel)(LauncherModel*)) {
    if (!ui::begin_modal(q.title, *raised))
        return;
    ui::text_wrapped_at(t.text, launcher_i18n_text(q.body), 460);
    ui::space(8);
    ui::text_wrapped_at(t.caution, launcher_i18n_text(q.duration), 460);
    ui::space(6);
    ui::text_wrapped_at(t.text_muted, launcher_i18n_text(q.netplay), 460);
    ui::space(12);
    if (ui::button(launcher_i18n_text(q.accept), ImVec2(q.accept_width, 32)))
        accept(m);
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Cancel"), ImVec2(100, 32)))
        cancel(m);
    ui::end_modal(*raised);
}

} // namespace

void draw_pgo_modal(LauncherModel* m, const LauncherTheme& t) {
    // Built once on first use; the flag and callbacks tie this question to the PGO confirmation in
    // the model.
    static const RebuildQuestion kPgo = {
        "Optimize FMV Playback?",
        "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open — do "
        "not close or interact with it), then rebuild the game with those profiles. Existing generated C is reused; "
        "the setup wizard is not run.",
        "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
        "relaunches.",
        "Each peer may run this independently for rollback netplay. Digests must still match.",
        "Start training",
        160};
    draw_rebuild_question(m, t, kPgo, &m->pgo_confirm_open, launcher_model_pgo_confirm_accept,
                          launcher_model_pgo_confirm_cancel);
}

void draw_fmv_timing_modal(LauncherModel* m, const LauncherTheme& t) {
    // Same layout as the PGO question, tied to the FMV timing flag and its model operations.
    static const RebuildQuestion kTiming = {
        "Apply FMV Timing Opt?",
        "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It does "
        "not disable load-delay and does not run PGO training.",
        "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
        "Both peers need the same load_charge_batch setting for matching rollback digests.",
        "Generate & rebuild",
        180};
    draw_rebuild_question(m, t, kTiming, &m->fmv_timing_confirm_open, launcher_model_fmv_timing_confirm_accept,
                          launcher_model_fmv_timing_confirm_cancel);
}

void draw_skip_modal(LauncherModel* m, const LauncherTheme& t) {
    // Cancel comes before the confirm button here; both go through the model rather than editing
    // settings directly.
    if (!ui::begin_modal("Skip the launcher on boot?", m->skip_confirm_open))
        return;
    // The choice is kept as settings.toml's [launcher] skip_launcher, which
    // start-up reads.
    ui::text_wrapped_at(t.text,
                        launcher_i18n_text("The launcher will no longer appear - the game boots straight in. Run "
                                           "with \"--launcher\" or set \"skip_launcher = false\" under [launcher] in "
                                           "settings.toml to bring it back."),
                        440);
    ImGui::Spacing();
    if (ui::button(launcher_i18n_text("Cancel"), ImVec2(120, 0)))
        launcher_model_skip_cancel(m);
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Skip on Boot"), ImVec2(140, 0)))
        launcher_model_skip_confirm(m);
    ui::end_modal(m->skip_confirm_open);
}

void draw_restore_defaults_modal(LauncherModel* m, const LauncherTheme& t) {
    // Open while restore_confirm_open is raised. The footer's Restore Defaults button only sends a
    // request, and the reset itself runs only from the button below.
    if (!ui::begin_modal("Restore default settings?", m->restore_confirm_open))
        return;
    ui::text_wrapped_at(t.text,
                        launcher_i18n_text("This resets display, audio, controller, and launcher choices. Your "
                                           "selected ROM, SRAM, and save states are not changed."),
                        440);
    ImGui::Spacing();
    if (ui::button(launcher_i18n_text("Cancel"), ImVec2(120, 0)))
        launcher_model_cancel_restore_defaults(m);
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Restore Defaults"), ImVec2(150, 0)))
        launcher_model_restore_defaults(m);
    ui::end_modal(m->restore_confirm_open);
}
