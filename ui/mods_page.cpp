// The Mods page (view 4): the ROM-patch block for consoles that offer one,
// then the Features view or the Installed-packages view over the provider.
// Nothing is cached: counts and records are fetched every frame (the lists
// are the installed mods, a few dozen rows), so a change shows on the next
// frame and the selections stay plain provider indices.
#include "ui/mods_page.h"

#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <imgui_internal.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One height for both a drawn feature row and the placeholder that stands in for a row scrolled
// out of view. If the two differ, the list's scroll height changes as rows move in and out of
// view.
constexpr float kFeatureRowHeight = 44.0f;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// Writes through "%s", so provider error text containing '%' is copied as it is. Text longer than
// mod_status is cut to the buffer size.
void set_status(LauncherModel* model, const char* text) {
    snprintf(model->mod_status, sizeof model->mod_status, "%s", text);
}

// draw_features and draw_feature_detail call these five callbacks without testing them, so the
// Features view may only be offered when every one is present.
bool feature_capable(const SelkaLauncherCModCallbacks* p) {
    return p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable && p->feature_set_option;
}

// The record slot that hosts use for the feature's camera flag.
bool feature_has_camera(const SelkaLauncherCModFeature& feature) {
    return feature.reserved != 0;
}

// Each byte goes through unsigned char before tolower, since tolower takes only unsigned-char
// values or EOF. Bytes are folded one at a time.
std::string lowered(std::string text) {
    for (char& c : text)
        c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Case-insensitive substring search over all fields joined by single spaces, so a query can span
// two fields. With fields {"Free Camera", "cam_free"}, the haystack is "free camera cam_free" and
// "CAM_F" matches. A null or empty query matches everything.
bool query_matches(const char* query, std::initializer_list<const char*> fields) {
    if (!query || !query[0])
        return true;
    std::string haystack;
    for (const char* field : fields) {
        if (!haystack.empty())
            haystack += ' ';
        haystack += field;
    }
    return lowered(haystack).find(lowered(query)) != std::string::npos;
}

// The click is reported through `clicked` so the caller decides what the click selects. The last
// item is also recorded for the test probe.
void radio(const char* label, bool active, bool* clicked) {
    *clicked = ImGui::RadioButton(label, active);
    test_probe::record_last("radio", label, true);
}

void section_heading(const LauncherTheme& theme, const char* text) {
    ui::text(theme.accent, text);
    ImGui::Separator();
}

// Headings between options of different groups; `empty_name` names the group "".
struct OptionGroups {
    // Starts as "", so options with an empty group that come first get no heading. `empty_name`
    // appears only when an ungrouped option follows a named group. Groups are not sorted, so a
    // group that comes back later gets its heading again.
    std::string current;
    const char* empty_name;
    void before(const LauncherTheme& theme, const SelkaLauncherCModOption& option) {
        if (current == option.group)
            return;
        current = option.group;
        ImGui::Spacing();
        section_heading(theme, option.group[0] ? option.group : tr(empty_name));
    }
};

void source_line(const char* source_name, const char* source_url, const LauncherTheme& theme) {
    // No URL means no line. A missing display name falls back to "Project page".
    if (!source_url[0])
        return;
    ui::text(theme.text_muted, tr("Source: "));
    ImGui::SameLine(0, 0);
    ui::link(source_name[0] ? source_name : tr("Project page"), source_url);
}

// ---- ROM patch ------------------------------------------------------------------------------

void draw_rom_patch(LauncherModel* m, const LauncherTheme& t) {
    // The picker is given a count of 3, which must match this array.
    static const char* const patterns[] = {"*.ips", "*.ips32", "*.bps"};
    ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true);
    test_probe::record("child", "##rom_patch", ImGui::GetWindowPos(),
                       ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                              ImGui::GetWindowPos().y + ImGui::GetWindowSize().y),
                       true);
    eyebrow(tr("ROM PATCH"));
    if (ui::checkbox(tr("Enable ROM patch"), m->settings.rom_patch_enabled != 0))
        launcher_model_toggle_rom_patch(m);
    // Moves back from the right edge by 173 = 95 (Browse) + 8 (gap) + 70 (Clear), so both buttons
    // end flush with the right edge.
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 173.0f);
    // The picked path lands in the shared g_pick_buf. It is stored only when the picker reports a
    // choice.
    if (ui::button(tr("Browse..."), ImVec2(95, 28)) &&
        launcher_pick_file(tr("Select ROM patch"), patterns, 3, tr("ROM patches"), g_pick_buf, sizeof g_pick_buf))
        launcher_model_set_rom_patch(m, g_pick_buf);
    ImGui::SameLine(0, 8);
    if (ui::button(tr("Clear"), ImVec2(70, 28), m->settings.rom_patch_path[0] != '\0'))
        launcher_model_clear_rom_patch(m);
    const char* path = m->settings.rom_patch_path;
    // The full path stays available as the hover tooltip below.
    const std::string shown =
        path[0] ? elide_left(path, ImGui::GetContentRegionAvail().x) : std::string(tr("No patch selected"));
    ui::text(t.text_muted, shown.c_str());
    if (path[0])
        ui::tooltip_on_hover(path);
    if (m->rom_patch_message[0])
        ui::text(t.accent, m->rom_patch_message, true);
    ImGui::EndChild();
}

// ---- install --------------------------------------------------------------------------------

void draw_install_button(LauncherModel* m) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    // Provider values win when they are non-empty. Otherwise ".psxmod" gives the label "Install
    // .psxmod" and the filter "*.psxmod". Each translation of "Install %s" must keep exactly one
    // %s.
    const char* pattern = p->install_extension && p->install_extension[0] ? p->install_extension : ".psxmod";
    const char* description = p->install_description && p->install_description[0] ? p->install_description
                                                                                     : "Tarnis mod package (.psxmod)";
    char label[96], filter[64];
    snprintf(label, sizeof label, tr("Install %s"), pattern);
    snprintf(filter, sizeof filter, "*%s", pattern);
    if (!ui::button(label))
        return;
    // The desktop's dialog, else the launcher's own browser; either installs
    // the chosen archive through mod_install_package.
    const char* const filters[] = {filter};
    request_file_picker(m, ModPackage, tr("Install Mod Package"), filters, 1, tr(description), false);
}

void draw_status(LauncherModel* m, const LauncherTheme& t) {
    if (!m->mod_status[0])
        return;
    ui::text_wrapped_at(t.caution, m->mod_status, ImGui::GetContentRegionAvail().x);
}

// Both views share m->mod_search, so a query carries over when the user switches between Features
// and Installed packages.
void draw_search(LauncherModel* m, const char* hint) {
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", tr(hint), m->mod_search, sizeof m->mod_search);
    test_probe::record_last("input", "##mod_search", true);
}

// The record's reserved slots carry a package version that is installed but
// cannot be read, with the reason: listed so it is seen, also beside versions
// of its package that read, and offered for removal only.
bool package_broken(const SelkaLauncherCModPackage& pkg) {
    return pkg.reserved && pkg.reserved_text[0];
}

// A broken version has no features to list: the features view names it, and
// the installed-packages view offers its removal.
void draw_broken_packages(LauncherModel* m, const LauncherTheme& t) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    if (!p->package_count || !p->package_get)
        return;
    const int count = p->package_count(p->user_data);
    for (int i = 0; i < count; i++) {
        SelkaLauncherCModPackage pkg{};
        if (!p->package_get(p->user_data, i, &pkg) || !package_broken(pkg))
            continue;
        // Sized as the three fields plus 4 bytes, for the " ", the ": " and the terminator. The
        // formatted line therefore always fits.
        char line[sizeof pkg.name + sizeof pkg.version + sizeof pkg.reserved_text + 4];
        snprintf(line, sizeof line, "%s %s: %s", pkg.name, pkg.version, pkg.reserved_text);
        ui::text_wrapped_at(t.caution, line, ImGui::GetContentRegionAvail().x);
    }
}

// ---- features view --------------------------------------------------------------------------

void draw_owner_files(LauncherModel* m, const LauncherTheme& t, const SelkaLauncherCModFeature& f) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    // Without the path setter a chosen file could not be stored, so the whole owner-files section
    // is hidden.
    if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path)
        return;
    const int count = p->feature_resource_count(p->user_data, f.package_id, f.id);
    if (count <= 0)
        return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ui::text(t.accent, tr("Required owner files"));
    for (int i = 0; i < count; i++) {
        SelkaLauncherCModResource res{};
        if (!p->feature_resource_get(p->user_data, f.package_id, f.id, i, &res))
            continue;
        ImGui::PushID(res.id);
        ui::text(t.text, res.label);
        if (res.description[0])
            ui::text(t.text, res.description, true);
        ui::text(res.path_valid ? t.link : t.caution, res.status[0] ? res.status : tr("Not selected"));
        if (res.path[0]) {
            // The later of the two separators starts the base name. With "C:\games/bios.bin" the
            // row shows "bios.bin"; a path with neither separator is shown whole.
            const char* slash = strrchr(res.path, '/');
            const char* backslash = strrchr(res.path, '\\');
            const char* base = std::max(slash, backslash);
            ui::text(t.text_muted, base ? base + 1 : res.path);
            ui::tooltip_on_hover(res.path);
        }
        // Only the formats "directory" and "folder" open the folder picker. Any other format,
        // including an empty one, opens the file picker.
        const bool folder = strcmp(res.format, "directory") == 0 || strcmp(res.format, "folder") == 0;
        const bool set = res.path[0] != '\0';
        const char* label = folder ? (set ? "Change folder" : "Select folder") : (set ? "Change file" : "Select file");
        char out[1024];
        bool chosen = false;
        if (ui::button(tr(label))) {
            if (folder) {
                chosen = launcher_pick_folder(res.label, out, sizeof out);
            } else {
                // `list` holds c_str pointers into `pieces`. Both live until the end of this
                // block, which covers the picker call.
                const std::vector<std::string> pieces = mod_split_patterns(res.file_patterns);
                std::vector<const char*> list;
                for (const std::string& piece : pieces)
                    list.push_back(piece.c_str());
                // With no patterns the picker gets nullptr and a count of 0, not an empty array.
                chosen = launcher_pick_file(res.label, list.empty() ? nullptr : list.data(), int(list.size()),
                                            res.file_description[0] ? res.file_description : nullptr, out,
                                            sizeof out);
            }
        }
        if (chosen) {
            // A false return is taken as a refused path, and the provider's own error replaces the
            // status line.
            if (p->feature_resource_set_path(p->user_data, f.package_id, f.id, res.id, out)) {
                char text[256];
                // Each translation must keep one %s for the resource label.
                snprintf(text, sizeof text, tr("%s verified. Changes apply on PLAY."), res.label);
                set_status(m, text);
            } else {
                mod_note_error(m);
            }
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
}

void draw_feature_detail(LauncherModel* m, const LauncherTheme& t, int count) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
    SelkaLauncherCModFeature f{};
    // `count < 1` is tested first, so feature_get is never asked for an index when the provider
    // lists none. The index is a provider index, so a selected feature that the search hides still
    // shows its detail.
    if (count < 1 || !p->feature_get(p->user_data, m->mod_feature_selected, &f)) {
        ui::text(t.text_muted, tr("Install or select a feature to configure it."));
        ImGui::EndChild();
        return;
    }
    ui::title(t.link, f.name);
    if (f.group[0]) {
        ImGui::SameLine();
        ui::text(t.text_muted, f.group);
    }
    char from[256];
    // Gives "From Name 1.2", or "From pkg_id" with no trailing space when the record has no
    // package name or version.
    snprintf(from, sizeof from, "%s %s%s%s", tr("From"), f.package_name[0] ? f.package_name : f.package_id,
             f.package_version[0] ? " " : "", f.package_version);
    ui::text(t.text_muted, from);
    if (f.author[0])
        draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, t);
    source_line(f.source_name, f.source_url, t);
    if (f.description[0])
        ui::text(t.text, f.description, true);
    ImGui::Spacing();
    if (feature_has_camera(f)) {
        ImGui::Separator();
        ImGui::Spacing();
        ui::text(t.accent, tr("3D camera controls"));
        // The camera button appears only while the feature is enabled. Otherwise the text tells
        // the user to enable it first.
        if (f.enabled) {
            ui::text(t.text,
                     tr("This mod adds live camera input. Review the current right-stick and keyboard bindings "
                        "before playing."),
                     true);
            if (ui::button(tr("Review Camera Bindings")))
                launcher_model_open_config(m, 0);
        } else {
            ui::text(t.text, tr("Enable this feature to expose its camera bindings on the Controller page."), true);
        }
        ImGui::Spacing();
    }
    draw_owner_files(m, t, f);
    draw_mod_feature_diagnostics(m, t, f);
    if (f.option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        // Options with an empty group that follow a named group are headed "Configuration" here.
        // The packages view uses "General".
        OptionGroups groups{"", "Configuration"};
        for (int i = 0; i < f.option_count; i++) {
            SelkaLauncherCModOption option{};
            // A record that cannot be fetched is skipped, and the rows after it still draw.
            if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &option))
                continue;
            groups.before(t, option);
            draw_mod_feature_option(m, f, option);
        }
    }
    ImGui::EndChild();
}

void draw_feature_row(LauncherModel* m, const LauncherTheme& t, const ModFeatureListItem& item) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    const SelkaLauncherCModFeature& f = item.feature;
    // The package id is pushed before the feature id, so equal feature ids in two packages get
    // distinct widgets.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // The new state is the inverse of this frame's record. The record is fetched again next frame,
    // so a refused switch simply shows the old state plus the provider's error.
    if (ui::checkbox("##enabled", f.enabled != 0) &&
        !p->feature_enable(p->user_data, f.package_id, f.id, f.enabled ? 0 : 1))
        mod_note_error(m);
    char tip[192];
    snprintf(tip, sizeof tip, "%s %s", tr(f.enabled ? "Disable" : "Enable"), f.name);
    ui::tooltip_on_hover(tip);
    ImGui::SameLine();
    if (f.has_diagnostic) {
        ui::text(t.caution, "!");
        if (f.diagnostic[0])
            ui::tooltip_on_hover(f.diagnostic);
        ImGui::SameLine();
    }
    // Two text lines (name, then package and version), which the 44-pixel row height holds.
    char label[300];
    snprintf(label, sizeof label, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
             f.package_version[0] ? "  " : "", f.package_version);
    // Stores the provider index, not the position in the sorted list, so the selection survives
    // sorting and filtering.
    if (ui::selectable(label, m->mod_feature_selected == item.index, ImVec2(0, kFeatureRowHeight)))
        m->mod_feature_selected = item.index;
    ImGui::PopID();
    ImGui::PopID();
}

void draw_features(LauncherModel* m, const LauncherTheme& t) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    draw_install_button(m);
    ImGui::SameLine();
    if (ui::button(tr("Enable all")))
        set_all_mod_features(m, true);
    ui::tooltip_on_hover(tr("Enable every installed mod feature"));
    ImGui::SameLine();
    if (ui::button(tr("Disable all")))
        set_all_mod_features(m, false);
    ui::tooltip_on_hover(tr("Disable every installed mod feature"));
    ImGui::SameLine();
    draw_search(m, "Search features, groups, packages...");
    draw_status(m, t);
    draw_broken_packages(m, t);
    ImGui::Spacing();

    const int count = p->feature_count(p->user_data);
    std::vector<ModFeatureListItem> items;
    if (count < 1) {
        // Reset to 0 so a later install starts on the first feature.
        m->mod_feature_selected = 0;
    } else {
        // Clamped after removals. With 5 features and a selection of 7, the selection becomes 4.
        if (m->mod_feature_selected >= count)
            m->mod_feature_selected = count - 1;
        items.reserve(size_t(count));
        for (int i = 0; i < count; i++) {
            items.emplace_back();
            ModFeatureListItem& item = items.back();
            item.index = i;
            // A hidden feature is listed only while it is enabled, so the user can still switch it
            // off. Records that cannot be fetched and records that fail the search are dropped.
            if (!p->feature_get(p->user_data, i, &item.feature) || (item.feature.hidden && !item.feature.enabled) ||
                !mod_feature_matches(m->mod_search, item.feature))
                items.pop_back();
        }
    }
    // Sorted as pointers: a feature record is over 4 KiB.
    std::vector<const ModFeatureListItem*> sorted;
    sorted.reserve(items.size());
    for (const ModFeatureListItem& item : items)
        sorted.push_back(&item);
    // mod_feature_less sorts by group first. That keeps each group in one contiguous run, which
    // the header loop below depends on.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ModFeatureListItem* a, const ModFeatureListItem* b) { return mod_feature_less(*a, *b); });

    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
    const bool searching = m->mod_search[0] != '\0';
    // Each pass takes one run of equal groups and gives it a single collapsing header.
    for (size_t i = 0; i < sorted.size();) {
        const char* group = sorted[i]->feature.group;
        size_t end = i;
        while (end < sorted.size() && strcmp(sorted[end]->feature.group, group) == 0)
            end++;
        // An empty group gets a fixed id, so the header's open state does not depend on the
        // translated "General" label.
        ImGui::PushID(group[0] ? group : "##general");
        // During a search every group is forced open, so matches are never hidden inside a
        // collapsed header.
        if (searching)
            ImGui::SetNextItemOpen(true);
        const bool open = ImGui::CollapsingHeader(group[0] ? group : tr("General"), ImGuiTreeNodeFlags_DefaultOpen);
        test_probe::record_last("header", group[0] ? group : tr("General"), true);
        if (open)
            for (size_t k = i; k < end; k++) {
                // Rows scrolled out of the list keep their place unseen, so
                // hundreds of features cost a rectangle test each; while a
                // keyboard or pad move is being resolved every row is
                // drawn, so the move can reach rows out of view.
                if (!GImGui->NavAnyRequest &&
                    !ImGui::IsRectVisible(ImVec2(ImGui::GetContentRegionAvail().x, kFeatureRowHeight))) {
                    // The placeholder is as tall as the row it replaces, so the scroll range and
                    // the positions of later rows stay exact.
                    ImGui::Dummy(ImVec2(1.0f, kFeatureRowHeight));
                    continue;
                }
                draw_feature_row(m, t, *sorted[k]);
            }
        ImGui::PopID();
        i = end;
    }
    if (items.empty())
        ui::text(t.text_muted, tr(count == 0 ? "No mod features installed." : "No matching features."));
    ImGui::EndChild();
    ImGui::SameLine();
    // A size of (0, 0) lets the detail pane take the width and height left beside the 330-pixel
    // list.
    draw_feature_detail(m, t, count);
}

// ---- installed-packages view ----------------------------------------------------------------

void draw_version_combo(LauncherModel* m, const SelkaLauncherCModPackage& pkg) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    // Rollback needs all three callbacks. With fewer than two versions there is nothing to choose,
    // so no combo is drawn.
    if (!p->version_count || !p->version_get || !p->select)
        return;
    const int count = p->version_count(p->user_data, pkg.id);
    if (count < 2)
        return;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170);
    const bool open = ImGui::BeginCombo("##mod_version", pkg.version);
    test_probe::record_last("combo", (std::string(pkg.version) + "##mod_version").c_str(), true);
    if (open) {
        for (int i = 0; i < count; i++) {
            SelkaLauncherCModVersion ver{};
            if (!p->version_get(p->user_data, pkg.id, i, &ver))
                continue;
            ImGui::PushID(i);
            // The version string, not the index, tells the provider which version to select. The
            // record is fetched again next frame, so the combo's preview follows the provider's
            // selection.
            if (ui::selectable(ver.version, ver.selected != 0) && !p->select(p->user_data, pkg.id, ver.version))
                mod_note_error(m);
            if (ver.selected)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ui::tooltip_on_hover(tr("Select an installed version (rollback)"));
}

void draw_remove(LauncherModel* m, const SelkaLauncherCModPackage& pkg) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    if (!pkg.removable)
        return;
    ImGui::SameLine();
    if (ui::button(tr("Remove")))
        ImGui::OpenPopup("Remove mod package?");
    // The popup's title is also its id. It is not translated, so OpenPopup and BeginPopupModal
    // always name the same popup.
    if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    char question[300];
    snprintf(question, sizeof question, tr("Remove %s %s from this installation?"), pkg.name, pkg.version);
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
    ui::text(g_th ? g_th->text : LauncherColor{1, 1, 1, 1}, question);
    ImGui::PopTextWrapPos();
    if (ui::button(tr("Cancel"), ImVec2(110, 0)))
        ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    // The "##confirm" suffix gives this button its own id, apart from the Remove button that opens
    // the popup.
    if (ui::button(tr("Remove##confirm"), ImVec2(110, 0))) {
        if (p->remove && p->remove(p->user_data, pkg.id, pkg.version)) {
            // Steps the selection back one, so that removing the last of three packages (index 2)
            // leaves index 1, which still exists. Index 0 stays 0.
            if (m->mod_package_selected > 0)
                m->mod_package_selected--;
        } else {
            mod_note_error(m);
        }
        // The popup closes on failure too. The reason then shows in the status line.
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// When `features` is set, per-package enabling and the package options are left out, because the
// Features view handles them. Only the description, versions and removal remain here.
void draw_package_detail(LauncherModel* m, const LauncherTheme& t, bool features) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    SelkaLauncherCModPackage pkg{};
    // The selection is not clamped here. An index past the end just fails the fetch and shows the
    // placeholder text.
    if (!p->package_get(p->user_data, m->mod_package_selected, &pkg)) {
        ui::text(t.text_muted, tr("Install or select a package to configure it."));
        ImGui::EndChild();
        return;
    }
    ui::title(t.link, pkg.name);
    ImGui::SameLine();
    ui::text(t.text_muted, pkg.version);
    if (pkg.author[0])
        draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, t);
    if (pkg.description[0])
        ui::text(t.text, pkg.description, true);
    if (package_broken(pkg))
        ui::text(t.caution, pkg.reserved_text, true);
    source_line(pkg.source_name, pkg.source_url, t);
    if (pkg.license[0]) {
        char license[96];
        snprintf(license, sizeof license, tr("License: %s"), pkg.license);
        ui::text(t.text_muted, license);
    }
    ImGui::Spacing();
    // A broken version gets no Enabled checkbox. A refused or unavailable enable callback reports
    // the provider's error.
    if (!features && !package_broken(pkg) && ui::checkbox(tr("Enabled"), pkg.enabled != 0) &&
        !(p->enable && p->enable(p->user_data, pkg.id, pkg.enabled ? 0 : 1)))
        mod_note_error(m);
    // A broken version's record stands for that folder alone: it cannot be
    // switched to, only removed.
    if (!package_broken(pkg))
        draw_version_combo(m, pkg);
    draw_remove(m, pkg);
    ImGui::Separator();
    if (!features) {
        OptionGroups groups{"", "General"};
        for (int i = 0; i < pkg.option_count; i++) {
            SelkaLauncherCModOption option{};
            if (!p->option_get || !p->option_get(p->user_data, pkg.id, i, &option))
                continue;
            // Reuses mod_text_matches by dressing a copy of the package. The option label becomes
            // the name, and the description plus group becomes the description. The package id and
            // author stay, so a query matching them lists every option, while "fps" matches only
            // an option labelled "FPS cap".
            if (m->mod_search[0]) {
                SelkaLauncherCModPackage copy = pkg;
                snprintf(copy.name, sizeof copy.name, "%s", option.label);
                const std::string about = std::string(option.description) + " " + option.group;
                snprintf(copy.description, sizeof copy.description, "%s", about.c_str());
                if (!mod_text_matches(m->mod_search, copy))
                    continue;
            }
            groups.before(t, option);
            draw_mod_package_option(m, pkg, option);
        }
    }
    ImGui::EndChild();
}

void draw_packages(LauncherModel* m, const LauncherTheme& t, bool features) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    draw_install_button(m);
    ImGui::SameLine();
    draw_search(m, "Search mods and options...");
    // This view shows the status on the search line, unwrapped. The features view wraps it on its
    // own line.
    if (m->mod_status[0]) {
        ImGui::SameLine();
        ui::text(t.caution, m->mod_status);
    }
    ImGui::Spacing();
    // Without these callbacks the page ends after the search bar, and neither list nor detail is
    // drawn.
    if (!p->package_count || !p->package_get)
        return;

    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    const int count = p->package_count(p->user_data);
    int shown = 0;
    for (int i = 0; i < count; i++) {
        SelkaLauncherCModPackage pkg{};
        if (!p->package_get(p->user_data, i, &pkg) || !mod_text_matches(m->mod_search, pkg))
            continue;
        ImGui::PushID(i);
        char label[300];
        // When the features view exists, the list omits enabled state, since enabling happens per
        // feature.
        if (features)
            snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
        else
            snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version,
                     tr(package_broken(pkg) ? "[broken]" : pkg.enabled ? "[enabled]" : "[disabled]"));
        if (ui::selectable(label, m->mod_package_selected == i, ImVec2(0, 52)))
            m->mod_package_selected = i;
        if (package_broken(pkg))
            ui::text(t.caution, pkg.reserved_text, true);
        ImGui::PopID();
        shown++;
    }
    if (shown == 0)
        ui::text(t.text_muted, tr("No matching packages."));
    ImGui::EndChild();
    ImGui::SameLine();
    draw_package_detail(m, t, features);
}

} // namespace

// Matches the package's name, id, author and description.
bool mod_text_matches(const char* query, const SelkaLauncherCModPackage& package) {
    return query_matches(query, {package.name, package.id, package.author, package.description});
}

// The diagnostic text is searched too, so typing part of a warning finds the feature that raised
// it.
bool mod_feature_matches(const char* query, const SelkaLauncherCModFeature& f) {
    return query_matches(query, {f.name, f.id, f.group, f.author, f.description, f.package_name, f.package_id,
                                 f.diagnostic});
}

void mod_install_package(LauncherModel* model, const char* path) {
    const SelkaLauncherCModCallbacks* p = model->mod_provider;
    // A missing provider, a missing install callback and a refused archive all lead to the error
    // path.
    if (p && p->install && p->install(p->user_data, path))
        set_status(model, tr("Package installed. Changes apply when you press PLAY."));
    else
        mod_note_error(model);
}

void mod_note_error(LauncherModel* model) {
    const SelkaLauncherCModCallbacks* p = model->mod_provider;
    // A null or empty provider error falls back to the generic message.
    const char* error = p && p->last_error ? p->last_error(p->user_data) : nullptr;
    set_status(model, error && error[0] ? error : tr("The mod operation failed."));
}

// A strict ordering by group, then name, then package id, then feature id, giving false for full
// equality. The empty group sorts before every named one, so the "General" header comes first.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    const SelkaLauncherCModFeature& x = a.feature;
    const SelkaLauncherCModFeature& y = b.feature;
    for (const auto& [l, r] : {std::pair{x.group, y.group}, std::pair{x.name, y.name},
                               std::pair{x.package_id, y.package_id}, std::pair{x.id, y.id}}) {
        const int order = strcmp(l, r);
        if (order != 0)
            return order < 0;
    }
    return false;
}

// Splits on commas and drops empty pieces. Nothing is trimmed, so "*.bin,,*.rom" gives {"*.bin",
// "*.rom"}, while "*.bin, *.rom" keeps a leading space on " *.rom". Null gives no pieces.
std::vector<std::string> mod_split_patterns(const char* patterns) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* c = patterns ? patterns : "";; c++) {
        if (*c == ',' || *c == '\0') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
            if (*c == '\0')
                break;
        } else {
            piece += *c;
        }
    }
    return pieces;
}

void set_all_mod_features(LauncherModel* m, bool enable) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable)
        return;
    const int count = p->feature_count(p->user_data);
    // Every record is fetched before anything is switched, so a failed fetch aborts with no change
    // at all.
    std::vector<SelkaLauncherCModFeature> all;
    for (int i = 0; i < count; i++) {
        all.emplace_back();
        if (!p->feature_get(p->user_data, i, &all.back())) {
            mod_note_error(m);
            return;
        }
    }
    // Points into `all`, which is not grown after the fetch loop, so these pointers stay valid.
    std::vector<const SelkaLauncherCModFeature*> switched;
    for (const SelkaLauncherCModFeature& f : all) {
        // Features already in the requested state are left alone and are not part of the rollback.
        if ((f.enabled != 0) == enable)
            continue;
        if (p->feature_enable(p->user_data, f.package_id, f.id, enable ? 1 : 0)) {
            switched.push_back(&f);
            continue;
        }
        // The reason as the failure left it: switching back may replace it.
        char reason[256] = "";
        if (p->last_error)
            if (const char* error = p->last_error(p->user_data))
                snprintf(reason, sizeof reason, "%s", error);
        // Undoes the switches already made, newest first, to return to the state before the call.
        // Failures while undoing are not reported.
        for (auto it = switched.rbegin(); it != switched.rend(); ++it)
            p->feature_enable(p->user_data, (*it)->package_id, (*it)->id, enable ? 0 : 1);
        if (reason[0])
            set_status(m, reason);
        else
            mod_note_error(m);
        return;
    }
    set_status(m, tr(enable ? "All mod features enabled. Changes apply on PLAY."
                            : "All mod features disabled. Changes apply on PLAY."));
}

void draw_mod_feature_diagnostics(LauncherModel* m, const LauncherTheme& t, const SelkaLauncherCModFeature& f) {
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    if (f.diagnostic[0]) {
        ImGui::Spacing();
        // The feature's own diagnostic is drawn in caution colour when has_diagnostic is set, and
        // muted otherwise.
        ui::text(f.has_diagnostic ? t.caution : t.text_muted, f.diagnostic, true);
    }
    if (!p->diagnostic_count || !p->diagnostic_get)
        return;
    const int count = p->diagnostic_count(p->user_data, f.package_id, f.id);
    if (count <= 0)
        return;
    ImGui::Spacing();
    section_heading(t, tr("Validation"));
    for (int i = 0; i < count; i++) {
        SelkaLauncherCModDiagnostic diag{};
        if (!p->diagnostic_get(p->user_data, f.package_id, f.id, i, &diag))
            continue;
        ImGui::PushID(i);
        // Severity 2 is drawn in caution colour; every other severity is muted.
        ui::text(diag.severity == 2 ? t.caution : t.text_muted, diag.message, true);
        char line[512];
        if (diag.resource[0]) {
            snprintf(line, sizeof line, tr("Resource: %s"), diag.resource);
            ui::text(t.text_muted, line, true);
        }
        if (diag.related_feature_id[0]) {
            // Gives "package / feature", or the feature id alone when no package id is given.
            snprintf(line, sizeof line, tr("Also involved: %s%s%s"), diag.related_package_id,
                     diag.related_package_id[0] ? " / " : "", diag.related_feature_id);
            ui::text(t.text_muted, line, true);
        }
        ImGui::PopID();
    }
}

void draw_mods(LauncherModel* m, const LauncherTheme& t) {
    if (!m)
        return;
    const SelkaLauncherCModCallbacks* p = m->mod_provider;
    // With neither a provider nor a ROM patch offer, the page is empty. A patch offer alone shows
    // only the patch block.
    if (!p && !m->offer_rom_patch)
        return;
    if (m->offer_rom_patch) {
        draw_rom_patch(m, t);
        if (!p)
            return;
        ui::space(8);
    }
    // The launcher's status line: a failing commit at PLAY says why here too.
    ui::status_lines(m, t);
    // A provider without feature support is held in the packages view. It gets features=false, so
    // that view shows the Enabled checkbox and the package options.
    const bool features = feature_capable(p);
    if (features) {
        bool clicked = false;
        radio(tr("Features"), !m->mod_show_packages, &clicked);
        // Each radio sets the view only when clicked. The other radio, drawn after it, then reads
        // the updated flag.
        if (clicked)
            m->mod_show_packages = false;
        ImGui::SameLine();
        radio(tr("Installed packages"), m->mod_show_packages, &clicked);
        if (clicked)
            m->mod_show_packages = true;
        ImGui::Spacing();
    } else {
        m->mod_show_packages = true;
    }
    if (!m->mod_show_packages)
        draw_features(m, t);
    else
        draw_packages(m, t, features);
}
