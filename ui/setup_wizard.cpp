// The first-run setup host's modal "First-run setup": the build tools, a
// BIOS choice and the disc images, the generate step and the way on to the
// launcher; and "Setup progress", which takes its place while a setup job
// runs and cannot be dismissed.
#include "launcher/model_setup.h"
#include "ui/launcher_imgui.h"
#include "ui/widgets.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

// The literal counts passed with these arrays (5 at the roster browse, 3 at the generate fallback,
// 2 at the BIOS browse) must match their lengths.
const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car"};
const char* const kPsxDiscPrep[] = {"*.cue", "*.bin", "*.car"};
const char* const kBiosPatterns[] = {"*.bin", "*.rom"};

// Opened by the link button under the single-disc step's note.
constexpr const char* kRedumperUrl = "https://github.com/superg/redumper";
constexpr const char* kDumpNote =
    "Games built with the toolkit need a .cue + .bin dump of the disc (or an official digital re-release image, "
    ".car). Mind the number of tracks the project requires: multitrack discs are usually Redump-formatted dumps. "
    "You can make one from your own disc with the disc-dumping tool redumper. A single-track .bin or .iso cannot be "
    "converted to multitrack.";

// Falls back to "this game" when the title is null or empty.
const char* game_name(const LauncherModel* m) {
    return m->title && m->title[0] ? m->title : "this game";
}

// A serial counts only with a loaded image and when it is neither empty nor "--".
bool known_serial(const LauncherModel* m) {
    return m->has_rom && m->disc_serial[0] && strcmp(m->disc_serial, "--") != 0;
}

// True only for a profile marked disc-based; this gates the verdict block, the verdict in `ok` and
// the netplay tooltip.
bool verifies(const LauncherModel* m) {
    return m->profile && m->profile->disc_based;
}

void elided_path(const LauncherColor& color, const char* path, float width) {
    ui::text(color, elide_left(path, width).c_str());
}

// The extension of a picked track image (".bin" or ".img", any case), or null.
const char* track_image_extension(const char* path) {
    // The dot search starts at the last slash, so a dot in a folder name is ignored:
    // "/my.games/track01" has no extension and gives null.
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(slash ? slash : path, '.');
    // Returns a pointer into `path`, so the warning below prints the extension in the user's own
    // case, e.g. ".BIN".
    if (dot && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img")))
        return dot;
    return nullptr;
}

void draw_tools_step(LauncherModel* m, const LauncherTheme& t) {
    char text[512];
    ui::title(t.accent, launcher_i18n_text("Build tools"));
    snprintf(text, sizeof text,
             "%s builds game sources on your machine. Linux and macOS use build tools installed on your system.",
             game_name(m));
    ui::text(t.text_muted, text, true);
    ui::space(12);
    ui::text(t.text, launcher_i18n_text("1. Native build tools"));
    ui::text(t.text_muted,
             launcher_i18n_text("Install CMake, Ninja, Python 3, and either Clang or GCC with your package manager. "
                                "Make sure they are on PATH, then select Check tools."),
             true);
    if (m->status_text[0])
        ui::text(t.good, m->status_text, true);
    if (m->error_text[0])
        ui::text(t.caution, m->error_text, true);
    ui::space(14);
    // The "##tc_next" suffix keeps the button's id fixed under any translation of its label.
    if (ui::button(launcher_i18n_text("Check tools##tc_next"), ImVec2(140, 34))) {
        launcher_model_start_ensure_toolchain(m);
        // The popup is closed only when the check actually started a job; otherwise it stays open
        // and shows the model's status or error text above.
        if (m->job_running)
            ImGui::CloseCurrentPopup();
    }
}

void draw_bios_step(LauncherModel* m, const LauncherTheme& t) {
    ui::text(t.text, launcher_i18n_text("1. PlayStation BIOS (optional)"));
    ui::text(t.text_muted,
             launcher_i18n_text("Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."),
             true);
    if (m->bios_usable)
        ui::text(t.good, launcher_i18n_text("OK"));
    else
        ui::text(t.caution, launcher_i18n_text("Needed"));
    ImGui::SameLine();
    // An empty path means the bundled BIOS, which is what the text then says.
    if (m->settings.bios_path[0])
        elided_path(t.text, m->settings.bios_path, 300);
    else
        ui::text(t.text_muted, launcher_i18n_text("OpenBIOS"));
    ImGui::SameLine();
    // The padding covers both buttons and the tooltip; the pop at the end of the row must stay
    // paired with this push.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    if (ui::button(launcher_i18n_text("Browse BIOS##setup"), ImVec2(120, 32)))
        request_file_picker(m, Bios, "Select PlayStation BIOS (SCPH1001.BIN)", kBiosPatterns, 2,
                            "BIOS image (.bin .rom)", true);
    ImGui::SameLine();
    const bool has_bios = m->settings.bios_path[0] != '\0';
    // Enabled only while a path is set; clicking requests the empty path, which the row then shows
    // as the bundled BIOS.
    if (ui::button(launcher_i18n_text("Use OpenBIOS##setup"), ImVec2(128, 32), has_bios))
        launcher_model_request_bios_path(m, "");
    ui::tooltip_on_hover(launcher_i18n_text(has_bios ? "Switch to bundled OpenBIOS (no rebuild)."
                                                     : "OpenBIOS is already selected."));
    ImGui::PopStyleVar();
    if (m->bios_message[0]) {
        // The message turns to the caution colour when the BIOS is unusable or still needs a
        // generate step.
        const bool warning = !m->bios_usable || m->bios_needs_generate;
        ui::text(warning ? t.caution : t.text_muted, m->bios_message, true);
    }
    ui::space(12);
}

void draw_single_disc_step(LauncherModel* m, const LauncherTheme& t, int number) {
    char text[512];
    // `number` is 2 when the BIOS step precedes this one, else 1.
    snprintf(text, sizeof text, "%d. %s image", number, launcher_media_noun(m));
    ui::text(t.text, text);
    ui::text(t.text_muted, launcher_i18n_text(kDumpNote), true);
    setup_url_link(launcher_i18n_text("Open redumper"), kRedumperUrl);
    // Needs a loaded image with a known serial; for disc-based profiles the verdict must also be
    // neither 0 nor 3, so verdict 3 shows "Needed" while a non-disc profile ignores it.
    const bool ok = m->has_rom && known_serial(m) && (!verifies(m) || (m->disc_verdict != 3 && m->disc_verdict != 0));
    if (ok)
        ui::text(t.good, launcher_i18n_text("OK"));
    else
        ui::text(t.caution, launcher_i18n_text("Needed"));
    ImGui::SameLine();
    elided_path(t.text, m->has_rom && m->rom_path[0] ? m->rom_path : launcher_i18n_text("(none selected)"), 360);
    ImGui::SameLine();
    char label[96], title[96];
    snprintf(label, sizeof label, "Browse %s##setup", launcher_media_noun(m));
    snprintf(title, sizeof title, "Select %s (.cue/.bin/.car)", launcher_media_noun(m));
    if (ui::button(label, ImVec2(128, 32))) {
        const LauncherSystemProfile* p = m->profile;
        // Without a non-empty pattern list from the profile, null title, null patterns and a count
        // of 0 are passed, leaving those choices to request_file_picker.
        const bool has_patterns = p && p->media_patterns && p->media_pattern_count > 0;
        request_file_picker(m, Game, has_patterns ? title : nullptr, has_patterns ? p->media_patterns : nullptr,
                            has_patterns ? p->media_pattern_count : 0, p ? p->media_description : nullptr, true);
    }
    if (verifies(m))
        draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x);
    // Shown only when the picked file is a .bin or .img track image; the .cue hint is a caution,
    // not a block.
    if (m->has_rom && m->rom_path[0])
        if (const char* ext = track_image_extension(m->rom_path)) {
            snprintf(text, sizeof text,
                     "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                     "are handled correctly.",
                     ext);
            ui::text(t.caution, text, true);
        }
}

void draw_roster_step(LauncherModel* m, const LauncherTheme& t, int number) {
    char text[512];
    const int count = launcher_model_disc_count(m), ready = launcher_model_discs_ready_count(m);
    snprintf(text, sizeof text, "%d. Disc images (%d)", number, count);
    ui::text(t.text, text);
    snprintf(text, sizeof text, "%d of %d located", ready, count);
    ui::text(ready == count ? t.good : t.caution, text);
    ImGui::SameLine();
    ui::text(t.text_muted, launcher_i18n_text("- all discs are required."));
    ImGui::SameLine();
    ui::text(t.text_muted, "(?)");
    ui::tooltip_on_hover(launcher_i18n_text("Games built with the toolkit need a .cue + .bin dump of every disc (or an "
                                            "official digital re-release image, .car). Multitrack discs are usually "
                                            "Redump-formatted dumps, which redumper makes from your own discs; a "
                                            "single-track .bin or .iso cannot be converted. Point Generate at the "
                                            ".cue when one exists."),
                         true);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Sized to exactly `count` rows plus top and bottom padding, so no scrollbar is needed: 3
    // discs at 27 per row with padding 8 give 81 + 16 = 97.
    const float height = float(count) * ImGui::GetFrameHeightWithSpacing() + style.WindowPadding.y * 2;
    ImGui::BeginChild("##setup_discs", ImVec2(0, height), true, ImGuiWindowFlags_NoScrollbar);
    const float row_w = ImGui::GetContentRegionAvail().x;
    for (int i = 0; i < count; i++) {
        ImGui::PushID(i);
        ui::text(t.text, launcher_model_disc_label(m, i));
        ImGui::SameLine();
        // Leaves 100 pixels on the right for the 88-wide Browse button and its gap.
        const float path_w = row_w - 100 - ImGui::GetCursorPosX();
        if (launcher_model_disc_ready(m, i)) {
            const char* path = launcher_model_disc_path(m, i);
            elided_path(t.text, path, path_w);
            ui::tooltip_on_hover(path);
        } else if (launcher_model_disc_suggested_name(m, i)[0]) {
            const char* name = launcher_model_disc_suggested_name(m, i);
            elided_path(t.text_muted, name, path_w);
            snprintf(text, sizeof text, "Look for a file named:\n%s", name);
            ui::tooltip_on_hover(text);
        } else {
            ui::text(t.text_muted, launcher_i18n_text("(not selected)"));
        }
        // Right-aligns Browse at the row's width minus its own 88, shifted by the child's left
        // padding.
        ImGui::SameLine(row_w - 88 + style.WindowPadding.x);
        if (ui::button(launcher_i18n_text("Browse"), ImVec2(88, 0))) {
            char title[96];
            snprintf(title, sizeof title, "Select %s (.cue/.bin/.car)", launcher_model_disc_label(m, i));
            // The slot index is stored before the DiscSlot request, which itself carries no index.
            g_disc_slot_target = i;
            request_file_picker(m, DiscSlot, title, kDiscPatterns, 5, "Disc image (.cue .bin .img .iso .car)", true);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // Enabled only when some but not all discs are located: there must be one to search beside and
    // something left to find.
    const bool enabled = ready > 0 && ready < count;
    if (ui::button(launcher_i18n_text("Find other discs"), ImVec2(150, 28), enabled)) {
        const int found = launcher_model_autofill_sibling_discs(m);
        // The result goes into the model's status text, which the main page shows under the steps.
        if (found > 0)
            snprintf(m->status_text, sizeof m->status_text, "Located %d more disc image(s).", found);
        else
            snprintf(m->status_text, sizeof m->status_text, "%s",
                     "No sibling disc images found next to the one you picked -- browse for them.");
    }
    // Only the nothing-located case gets an explanation; with every disc located the button is
    // disabled without a tooltip.
    if (ready == 0)
        ui::tooltip_on_hover(launcher_i18n_text("Pick one disc first, then this looks for the rest."));
}

void draw_generate_step(LauncherModel* m, const LauncherTheme& t, int number) {
    char text[512];
    snprintf(text, sizeof text, "%d. Generate from disc", number);
    ui::text(t.text, text);
    ui::text(t.text_muted,
             launcher_i18n_text(m->prepare_hint && m->prepare_hint[0]
                                    ? m->prepare_hint
                                    : "Uses the selected disc image (.cue + track .bin files, or a single-file "
                                      ".bin/.car) with the local SDK, then verifies digests against the game identity. "
                                      "Always point Generate at the .cue when one exists."),
             true);
    // Precedence: the model's own label, then "Generate & rebuild…" when a rebuild follows, then
    // "Prepare disc…".
    const char* label = m->generate_label && m->generate_label[0] ? m->generate_label
                        : m->rebuild_after_generate                ? "Generate & rebuild…"
                                                                   : "Prepare disc…";
    // The generate step works on the disc the wizard has selected.
    const bool uses_selected = m->generate != nullptr;
    if (uses_selected) {
        // Needs a loaded image with a known serial and no job in progress.
        const bool enabled = m->has_rom && known_serial(m) && !m->job_running;
        if (ui::button(launcher_i18n_text(label), ImVec2(240, 32), enabled))
            launcher_model_start_prepare_disc(m, m->rom_path);
        if (!enabled) {
            snprintf(text, sizeof text, "Select a verified %s first", launcher_media_noun(m));
            ui::tooltip_on_hover(text);
        }
    } else if (ui::button(launcher_i18n_text(label), ImVec2(240, 32))) {
        char picked[512] = "";
        if (launcher_pick_file("Select disc (.cue/.bin/.car)", kPsxDiscPrep, 3, "PlayStation disc (.cue/.bin/.car)",
                               picked, sizeof picked) == 1)
            launcher_model_start_prepare_disc(m, picked);
    }
}

void draw_main_page(LauncherModel* m, const LauncherTheme& t) {
    char text[640];
    // With the BIOS step shown, the disc becomes step 2 and generate step 3; without it they are 1
    // and 2.
    const bool bios_step = m->offer_bios;
    if (launcher_model_setup_media_confirm_only(m)) {
        ui::title(t.accent, launcher_i18n_text(bios_step ? "Confirm BIOS and disc" : "Confirm disc"));
        if (bios_step)
            snprintf(text, sizeof text,
                     "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a Redump-style "
                     ".cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared from "
                     "settings.",
                     game_name(m));
        else
            snprintf(text, sizeof text,
                     "This build is already ready. Confirm a playable %s below — the previous pick was cleared from "
                     "settings.",
                     launcher_media_noun(m));
    } else {
        ui::title(t.accent, launcher_i18n_text("Setup required"));
        if (bios_step)
            snprintf(text, sizeof text, "%s needs a %s to launch. You must legally own the dumps.", game_name(m),
                     launcher_media_noun(m));
        else
            snprintf(text, sizeof text,
                     "%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                     "dump).",
                     game_name(m), launcher_media_noun(m));
    }
    ui::text(t.text_muted, text, true);
    ui::space(10);
    if (bios_step)
        draw_bios_step(m, t);
    const int disc_number = bios_step ? 2 : 1;
    // Two or more discs get the roster with one row per disc; otherwise the single-image step is
    // drawn.
    if (launcher_model_disc_count(m) >= 2)
        draw_roster_step(m, t, disc_number);
    else
        draw_single_disc_step(m, t, disc_number);
    // Skipped in confirm-only mode, and shown only when the model offers a prepare, generate or
    // rebuild.
    if (!launcher_model_setup_media_confirm_only(m) && (m->prepare_disc || m->generate || m->rebuild)) {
        ui::space(12);
        draw_generate_step(m, t, disc_number + 1);
        // A job started by the generate step closes the popup at once and skips the rest of the
        // page; the caller still ends the popup.
        if (m->job_running) {
            ImGui::CloseCurrentPopup();
            return;
        }
    }
    if (m->status_text[0]) {
        ui::space(8);
        ui::text(t.good, m->status_text, true);
    }
    if (m->error_text[0]) {
        ui::space(6);
        ui::text(t.caution, m->error_text, true);
    }
    ui::space(14);
    // Back exists only with a tools step: it returns to step 0, clears toolchain_ok and both
    // messages, so the next frame draws the tools page.
    if (m->offer_toolchain) {
        if (ui::button(launcher_i18n_text("Back"), ImVec2(100, 34))) {
            m->setup_wizard_step = 0;
            m->toolchain_ok = false;
            m->status_text[0] = m->error_text[0] = '\0';
        }
        ImGui::SameLine();
    }
    const bool confirm_only = launcher_model_setup_media_confirm_only(m);
    const char* finish = confirm_only ? (bios_step ? "Confirm BIOS and disc" : "Confirm disc") : "Continue to launcher";
    // When finishing is blocked, the tooltip names the first cause that applies: a running job, an
    // unusable BIOS, then a disc not accepted for netplay; any other cause shows none.
    const bool can_finish = launcher_model_can_finish_setup(m);
    if (ui::button(launcher_i18n_text(finish), ImVec2(220, 34), can_finish)) {
        launcher_model_finish_setup(m);
        ImGui::CloseCurrentPopup();
    }
    if (!can_finish) {
        if (m->has_rom && m->rom_path[0]) {
            if (m->job_running)
                ui::tooltip_on_hover(launcher_i18n_text("Wait for the current job to finish"));
            else if (bios_step && !m->bios_usable)
                ui::tooltip_on_hover(launcher_i18n_text("BIOS check required"));
            else if (m->netplay_enabled && verifies(m) && !m->disc_netplay_ok)
                ui::tooltip_on_hover(launcher_i18n_text("Disc mount / track layout not accepted"));
        } else {
            snprintf(text, sizeof text, "Select a %s first", launcher_media_noun(m));
            ui::tooltip_on_hover(text);
        }
    }
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Quit"), ImVec2(100, 34))) {
        // Quit stores 2 as the model's result and closes the popup without finishing setup.
        m->result = 2;
        ImGui::CloseCurrentPopup();
    }
}

} // namespace

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& t) {
    const char* id = "First-run setup";
    const bool browsing = g_rom_picker.open && g_rom_picker.embedded;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Reopened every frame it is not open, so the modal comes back as long as the host keeps
    // calling this.
    if (!ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Wider while the embedded picker fills the modal; the minimum width is the larger of this
    // width and 520, and the height is capped at 92% of the viewport.
    const float width = browsing ? 720.0f : 640.0f;
    ImGui::SetNextWindowSizeConstraints(ImVec2(width > 520.0f ? width : 520.0f, 0), ImVec2(width, vp->Size.y * 0.92f));
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove))
        return;
    // The embedded picker replaces the page; the tools page is drawn only at step 0 with a tools
    // step offered, and any other state draws the main page.
    if (browsing)
        draw_builtin_rom_picker_contents(m, t, false);
    else if (m->offer_toolchain && m->setup_wizard_step == 0)
        draw_tools_step(m, t);
    else
        draw_main_page(m, t);
    ImGui::EndPopup();
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& t) {
    const char* id = "Setup progress";
    if (!ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    // With no close flag passed to BeginPopupModal, the modal has no close button and stays until
    // the host stops drawing it.
    if (!ImGui::BeginPopupModal(id, nullptr, flags))
        return;
    // Heading precedence: the job's title, then the model's prepare label, then "Setup".
    const char* heading = m->job_title[0]                            ? m->job_title
                          : m->prepare_label && m->prepare_label[0] ? m->prepare_label
                                                                    : "Setup";
    ui::title(t.accent, launcher_i18n_text(heading));
    char text[300];
    snprintf(text, sizeof text, "Please wait — %s is working. Do not close this window.", game_name(m));
    ui::text(t.text_muted, text, true);
    ui::space(14);
    const char* status = m->status_text[0] ? m->status_text : "Working…";
    // Status text starting "WARNING" or containing "Do not close" or "DO NOT" is drawn in the
    // caution colour, e.g. "DO NOT unplug".
    const bool warning =
        strncmp(status, "WARNING", 7) == 0 || strstr(status, "Do not close") || strstr(status, "DO NOT");
    ui::text(warning ? t.caution : t.accent, status, true);
    ui::space(8);
    // A negative job_fraction falls back to job_spinner, e.g. -1 draws the bar at job_spinner's
    // value.
    const float fraction = m->job_fraction >= 0.0f ? m->job_fraction : m->job_spinner;
    // The empty overlay string keeps the bar free of text.
    ImGui::ProgressBar(fraction, ImVec2(-1.0f, 14.0f), "");
    if (m->error_text[0]) {
        ui::space(8);
        ui::text(t.caution, m->error_text, true);
    }
    ImGui::EndPopup();
}
