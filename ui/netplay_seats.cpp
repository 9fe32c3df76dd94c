// The room's seat table, moved by drag and drop and kicked from, and its two
// popups: "Lobby Mods", where the host picks the match's mods and a guest
// sees and downloads them, and "Lobby Settings", where the host sets
// rollback, input delay, prediction and the multitap analog option. Every
// change goes to the host's netplay table at once; refusals land in
// `lobby_message` or `mod_status`.
#include "mods/launcher_mods.h"
#include "ui/netplay.h"
#include "ui/test_probe.h"
#include "ui/widgets.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

// Draws the lobby's seat rows and the two modal popups, and turns each click or drop into a call
// on the netplay callback table from np_callbacks. A row's drag handle is the drag source and the
// whole row is the drop target; the payload carries the source seat index, and np_seat_drop routes
// it to a host move, a swap request or a self-move. Both popups share one open/close protocol: a
// model flag opens the modal, and the flag is cleared when the title bar or the Close button shuts
// it. Displayed values prefer what a callback reports and fall back to the model's own fields when
// that callback is absent. Each interactive widget is logged through test_probe::record_last
// together with its enabled state.
constexpr const char* kSeatPayload = "NETPLAY_MEMBER_SLOT";
// Shared by the table row, the full-row drop selectable and the drag handle, so all three stay the
// same height.
constexpr float kSeatRowH = 42;
// Used both for the kick button and for the outlined box drawn around the inert placeholder, so
// both states fill the same square.
constexpr float kKickSize = 34;
constexpr float kTooltipWrap = 360;

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

// The boot glyph lies outside the font's 16-bit range: a small boot drawn
// by hand, shaft and foot as one outline with a heel, centred in `box`.
void draw_boot(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 color) {
    const float s = std::min(max.x - min.x, max.y - min.y) * 0.5f;
    const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    auto p = [&](float x, float y) { return ImVec2(c.x + x * s, c.y + y * s); };
    const ImVec2 shaft[4] = {p(-0.40f, -0.62f), p(0.02f, -0.62f), p(0.02f, 0.12f), p(-0.40f, 0.12f)};
    dl->AddConvexPolyFilled(shaft, 4, color);
    const ImVec2 foot[5] = {p(-0.40f, 0.12f), p(0.30f, 0.12f), p(0.52f, 0.30f), p(0.52f, 0.46f), p(-0.40f, 0.46f)};
    dl->AddConvexPolyFilled(foot, 5, color);
    dl->AddRectFilled(p(-0.46f, 0.46f), p(0.56f, 0.58f), color);
    // The cuff line's thickness scales with s but never drops below 1 px.
    dl->AddLine(p(-0.46f, -0.62f), p(0.08f, -0.62f), color, std::max(1.0f, s * 0.12f));
}

// Open seats read "Waiting". Occupied seats show Host or Connected, and when the member's BIOS is
// known, hovering that label shows the BIOS in use and whether a dump is present.
void seat_status(const LauncherTheme& t, const NpSeats& s, int seat) {
    const SelkaLauncherCNetplayMember& r = s.member[seat];
    if (!s.occupied[seat]) {
        ui::text(t.text_muted, tr("Waiting"));
        return;
    }
    ui::text(t.good, tr(r.is_host ? "Host" : "Connected"));
    if (r.bios_known) {
        char line[96];
        snprintf(line, sizeof line, "BIOS: %s%s", r.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                 r.has_scph ? "" : " (no SCPH dump)");
        ui::tooltip_on_hover(line);
    }
}

// Shows a live button only when the local side is host, the seat is occupied, the seat is not the
// host's and a kick callback exists. Otherwise it draws an inert placeholder of the same size with
// a greyed boot and a tooltip giving the reason.
void kick_cell(const SelkaLauncherCNetplayCallbacks* cb, const NpSeats& s, int seat) {
    const SelkaLauncherCNetplayMember& r = s.member[seat];
    const bool can_kick = s.host && s.occupied[seat] && !r.is_host && cb->kick;
    // The cursor is read before the widget is submitted, so the boot is drawn over the same
    // rectangle the button or placeholder takes.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + kKickSize, min.y + kKickSize);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (can_kick) {
        // The callback receives the 0-based seat index, not the P number shown.
        if (ImGui::Button("##kick", ImVec2(kKickSize, kKickSize)))
            cb->kick(cb->user_data, seat);
        test_probe::record_last("button", "##kick", true);
        draw_boot(dl, min, max, ImGui::GetColorU32(ImGuiCol_Text));
        ui::tooltip_on_hover(tr("Kick player"));
        return;
    }
    ImGui::Dummy(ImVec2(kKickSize, kKickSize));
    test_probe::record_last("button", "##kick", false);
    dl->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
    draw_boot(dl, min, max, ImGui::GetColorU32(ImGuiCol_TextDisabled));
    // Reasons are tested in the same order as can_kick, so a guest sees the host-only message even
    // on an open seat. "Kick unavailable" remains only for an occupied non-host seat when no kick
    // callback exists.
    const char* why = !s.host              ? "Only the host can kick"
                      : !s.occupied[seat] ? "Open slot"
                      : r.is_host         ? "Cannot kick the host"
                                          : "Kick unavailable";
    ui::tooltip_on_hover(tr(why));
}

// Three short lines, 14 px long and 4 px apart, centred in the handle.
void draw_handle_lines(ImVec2 min, ImVec2 max, ImU32 color) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f;
    for (int i = -1; i <= 1; i++)
        dl->AddLine(ImVec2(cx - 7, cy + 4.0f * float(i)), ImVec2(cx + 7, cy + 4.0f * float(i)), color, 1.5f);
}

// Lays out one row: a full-width selectable that accepts seat drops, a drag handle drawn over
// column 0, then the slot label, name, status, latency and kick cell.
void seat_row(LauncherModel* m, const LauncherTheme& t, const NpSeats& s, int seat) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    const SelkaLauncherCNetplayMember& r = s.member[seat];
    // Pushing the seat index keeps fixed labels such as "##kick" and "##member_drag_handle"
    // distinct from row to row.
    ImGui::PushID(seat);
    ImGui::TableNextRow(0, kSeatRowH);

    ImGui::TableSetColumnIndex(0);
    const ImVec2 row_start = ImGui::GetCursorPos();
    // Spanning all columns makes a drop anywhere on the row land here. AllowItemOverlap lets the
    // handle and kick button drawn over it still receive hover and clicks.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0, kSeatRowH));
    test_probe::record_last("selectable", "##member_row_drop", true);
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kSeatPayload)) {
            int from = -1;
            // The payload holds the source seat's int, as set by SetDragDropPayload below;
            // np_seat_drop rejects any value outside 0..7.
            memcpy(&from, payload->Data, sizeof from);
            np_seat_drop(m, cb, s, from, seat);
        }
        ImGui::EndDragDropTarget();
    }
    // Rewinding to the row start places the 28 px handle over the left edge of the selectable
    // instead of below it.
    ImGui::SetCursorPos(row_start);
    const bool draggable = np_seat_draggable(cb, s, seat);
    // The handle is always submitted so the layout stays fixed. When the row is not draggable it
    // is only drawn in the border colour and never opens a drag source.
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, kSeatRowH));
    test_probe::record_last("button", "##member_drag_handle", draggable);
    const ImVec2 hmin = ImGui::GetItemRectMin(), hmax = ImGui::GetItemRectMax();
    draw_handle_lines(hmin, hmax, to_u32(draggable ? t.text_muted : t.border));
    if (draggable) {
        if (ImGui::IsItemHovered())
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
            // The drag preview repeats the slot, name and Host/Connected label, so the user can
            // see which member is being moved.
            ImGui::SetDragDropPayload(kSeatPayload, &seat, sizeof seat);
            ImGui::Text("P%d", seat + 1);
            ImGui::SameLine();
            ImGui::TextUnformatted(r.name);
            ImGui::SameLine();
            ui::text(t.good, tr(r.is_host ? "Host" : "Connected"));
            ImGui::EndDragDropSource();
        }
    }

    ImGui::TableSetColumnIndex(1);
    char slot[16];
    // Slots are shown 1-based: seat 0 is P1 and seat 7 is P8.
    snprintf(slot, sizeof slot, "P%d", seat + 1);
    ui::text(t.text, slot);
    ImGui::TableSetColumnIndex(2);
    if (s.occupied[seat])
        ui::text(t.text, r.name);
    else
        ui::text(t.text_muted, tr("Open slot"));
    ImGui::TableSetColumnIndex(3);
    seat_status(t, s, seat);
    ImGui::TableSetColumnIndex(4);
    // -1 is passed for an open seat or the local player's own row, so a measured latency is given
    // only for other members.
    np_latency_text(t, s.occupied[seat] && !r.is_self ? r.latency_ms : -1);
    ImGui::TableSetColumnIndex(5);
    kick_cell(cb, s, seat);
    ImGui::PopID();
}

// Tooltip for the last item. AllowWhenDisabled keeps it working on greyed controls such as the
// locked prediction row, and the text wraps 360 px right of the tooltip's cursor.
void hover_help(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kTooltipWrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    test_probe::record_last("tooltip", text, true);
    ImGui::EndTooltip();
}

// A frame-count field clamped to lo..hi as it changes and once more when
// it is left; each change is stored and sent.
void frames_field(const char* id, int* value, int lo, int hi, bool enabled, void (*send)(void*, int), void* user) {
    if (!enabled)
        ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(140);
    // The +/- buttons step by 1. For example, a delay typed as 25 is stored back as 20 before
    // being sent, so the field also shows 20; with a null send the value stays only in the model.
    if (ImGui::InputInt(id, value, 1)) {
        *value = std::min(std::max(*value, lo), hi);
        if (send)
            send(user, *value);
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        *value = std::min(std::max(*value, lo), hi);
        if (send)
            send(user, *value);
    }
    test_probe::record_last("input", id, enabled);
    if (!enabled)
        ImGui::EndDisabled();
}

// Guest's read-only view of the host's plan: each entry from lobby_mod_get, then the missing-mod
// warnings, download or cancel controls, the last transfer error and, when nothing is missing, a
// confirmation.
void guest_plan(LauncherModel* m, const LauncherTheme& t, const SelkaLauncherCNetplayCallbacks* cb) {
    void* u = cb->user_data;
    // A missing count callback counts as zero entries, which shows the vanilla notice.
    const int count = cb->lobby_mod_count ? cb->lobby_mod_count(u) : 0;
    bool other_image = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
    for (int i = 0; i < count && cb->lobby_mod_get; i++) {
        SelkaLauncherCLobbyModPlan plan;
        // Zeroing before the call and forcing the last byte of each string to NUL keeps the later
        // strstr and printf calls within the fields even if the callback fills one to its end.
        memset(&plan, 0, sizeof plan);
        if (!cb->lobby_mod_get(u, i, &plan))
            continue;
        plan.package_id[sizeof plan.package_id - 1] = '\0';
        plan.name[sizeof plan.name - 1] = '\0';
        plan.reason[sizeof plan.reason - 1] = '\0';
        // A missing mod whose reason mentions "image" marks a disc-image mismatch and adds the
        // warning that downloading cannot help.
        if (!plan.installed && strstr(plan.reason, "image"))
            other_image = true;
        ui::text(plan.installed ? t.good : t.caution, plan.installed ? "OK" : "--");
        ImGui::SameLine();
        ui::text(t.text, plan.name);
        ImGui::SameLine();
        char detail[256];
        // An installed built-in entry reads "<package_id>  [built-in]". A missing one with an
        // empty reason reads "<package_id>  — not installed".
        snprintf(detail, sizeof detail, "%s%s%s%s", plan.package_id, plan.installed ? "" : "  — ",
                 plan.installed ? "" : (plan.reason[0] ? plan.reason : "not installed"),
                 plan.built_in ? "  [built-in]" : "");
        ui::text(t.text_muted, detail);
        ImGui::Separator();
    }
    if (count == 0)
        ui::text(t.text_muted, tr("The host has not enabled any mods — vanilla match."));
    ImGui::EndChild();

    const int missing = cb->missing_mod_count ? cb->missing_mod_count(u) : 0;
    if (missing > 0) {
        char line[128];
        snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
        ui::text(t.caution, line, true);
        if (other_image)
            ui::text(t.caution,
                     tr("One or more mods target a different dump of this game than yours. Downloading will not "
                        "help — the host and you need the same disc image."),
                     true);
        ui::text(t.text_muted,
                 tr("Downloading runs the host's code on your machine. Only accept mods from a host you trust."), true);
    }
    // -1 means there is no progress callback. Values 0..99 show the bar and Cancel, so 45 fills
    // 0.45 of it; any other value, including 100, shows the Download button again.
    const int progress = cb->download_progress ? cb->download_progress(u) : -1;
    if (progress >= 0 && progress <= 99) {
        ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
        ImGui::SameLine();
        if (ui::button(tr("Cancel"), ImVec2(100, 0)) && cb->cancel_download)
            cb->cancel_download(u);
    } else if (ui::button(tr("Download from host"), ImVec2(200, 0))) {
        // A return of 0 means the download started and clears mod_status. A missing callback or a
        // nonzero result leaves failure text for the popup to show below the list.
        if (cb->begin_download && cb->begin_download(u) == 0)
            m->mod_status[0] = '\0';
        else
            np_put(m->mod_status, "Could not start the download — ask the host to re-open the lobby, or install the "
                               "mods manually.");
    }
    char failure[160] = "";
    // The error is shown only when the callback returns true and fills in non-empty text; the last
    // byte is forced to NUL before printing.
    if (cb->transfer_error && cb->transfer_error(u, failure, sizeof failure) && failure[0]) {
        failure[sizeof failure - 1] = '\0';
        char line[200];
        snprintf(line, sizeof line, "Transfer failed: %s", failure);
        ui::text(t.caution, line, true);
    }
    // The confirmation needs a non-empty plan, so a vanilla lobby shows only the vanilla notice.
    if (missing <= 0 && count > 0)
        ui::text(t.good, tr("You have every mod this lobby needs."));
}

// Host's editable list from the mod provider: each visible feature gets an enable checkbox, an
// optional diagnostic marker, its name and package and, while enabled, its options.
void host_mod_list(LauncherModel* m, const LauncherTheme& t, const SelkaLauncherCNetplayCallbacks* cb) {
    const SelkaLauncherCModCallbacks* mods = m->mod_provider;
    const int count = mods->feature_count ? mods->feature_count(mods->user_data) : 0;
    int rows = 0;
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
    for (int i = 0; i < count && mods->feature_get; i++) {
        SelkaLauncherCModFeature f;
        memset(&f, 0, sizeof f);
        // Hidden features are skipped unless already enabled, so an enabled hidden one can still
        // be switched off. rows counts only what was drawn.
        if (!mods->feature_get(mods->user_data, i, &f) || (f.hidden && !f.enabled))
            continue;
        rows++;
        // Two ID levels, package then feature, keep "##en" unique when two packages share a
        // feature id.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        if (ui::checkbox("##en", f.enabled)) {
            // The click requests !f.enabled. On success the local copy is flipped so this frame
            // already draws the options, and mods_changed notifies netplay. On failure the
            // provider's last_error, or a generic line, goes to mod_status.
            if (mods->feature_enable && mods->feature_enable(mods->user_data, f.package_id, f.id, !f.enabled)) {
                f.enabled = !f.enabled;
                if (cb->mods_changed)
                    cb->mods_changed(cb->user_data);
            } else {
                const char* error = mods->last_error ? mods->last_error(mods->user_data) : nullptr;
                np_put(m->mod_status, error && error[0] ? error : "The mod operation failed.");
            }
        }
        ImGui::SameLine();
        if (f.has_diagnostic) {
            ui::text(t.caution, "!");
            ui::tooltip_on_hover(f.diagnostic);
            ImGui::SameLine();
        }
        ui::text(t.text, f.name);
        if (f.package_name[0] || f.package_id[0]) {
            ImGui::SameLine();
            char from[300];
            snprintf(from, sizeof from, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                     f.package_version);
            ui::text(t.text_muted, from);
        }
        // Options are fetched by index on every frame; an index the provider refuses is skipped
        // without a row.
        if (f.enabled && f.option_count > 0 && mods->feature_option_get) {
            ImGui::Indent(24);
            for (int k = 0; k < f.option_count; k++) {
                SelkaLauncherCModOption option;
                memset(&option, 0, sizeof option);
                if (mods->feature_option_get(mods->user_data, f.package_id, f.id, k, &option))
                    draw_mod_feature_option(m, f, option);
            }
            ImGui::Unindent(24);
        }
        ImGui::Separator();
        ImGui::PopID();
        ImGui::PopID();
    }
    // Features that exist but are all hidden and disabled read as a vanilla match, while an empty
    // provider reads as none installed.
    if (rows == 0)
        ui::text(t.text_muted, tr(count > 0 ? "No mods enabled — vanilla match." : "No mod features installed."));
    ImGui::EndChild();
}

} // namespace

// Seats run 0..7. A host with move_member may drag any occupied seat; anyone else may drag only
// their own seat, and only if a self-move or swap callback exists.
bool np_seat_draggable(const SelkaLauncherCNetplayCallbacks* cb, const NpSeats& s, int seat) {
    if (!cb || seat < 0 || seat > 7 || !s.occupied[seat])
        return false;
    if (s.host && cb->move_member)
        return true;
    return s.member[seat].is_self && (cb->move_self || cb->request_swap);
}

void np_seat_drop(LauncherModel* m, const SelkaLauncherCNetplayCallbacks* cb, const NpSeats& s, int from, int to) {
    if (!cb || from < 0 || from > 7 || to < 0 || to > 7 || from == to)
        return;
    // own needs the seat to be occupied and flagged is_self. The host's own seat also takes this
    // path, so it moves through move_self or request_swap, not move_member.
    const bool own = s.member[from].is_self && s.occupied[from];
    if (!own) {
        // Another member's seat moves only through the host's move_member; a guest's drop of
        // someone else's seat does nothing.
        if (s.host && cb->move_member)
            cb->move_member(cb->user_data, from, to);
        return;
    }
    // Dropping onto an occupied seat asks that member to swap. With no swap callback nothing
    // happens; a nonzero result writes a message naming that member.
    if (s.occupied[to]) {
        if (cb->request_swap && cb->request_swap(cb->user_data, to) != 0)
            snprintf(m->lobby_message, sizeof m->lobby_message, "Could not ask %s to swap seats.", s.member[to].name);
        return;
    }
    // An open target uses move_self. For example, dragging one's own seat 1 to open seat 4 calls
    // move_self(user, 4), and a refusal or missing callback reports "Could not move to P5".
    if (!cb->move_self || cb->move_self(cb->user_data, to) != 0)
        snprintf(m->lobby_message, sizeof m->lobby_message, "Could not move to P%d (seat refused by the host).",
                 to + 1);
}

// end_seat is exclusive, first_seat is raised to 0 and rows stop at seat 7, so first_seat 4 with
// end_seat 8 draws P5 to P8.
void draw_netplay_seat_table(LauncherModel* m, const LauncherTheme& t, const NpSeats& s, const char* table_id,
                             const char* heading, int first_seat, int end_seat) {
    if (heading)
        ui::text(t.text_muted, heading);
    // EndTable is only valid after a successful BeginTable, hence the early return.
    if (!ImGui::BeginTable(table_id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH))
        return;
    // The columns are set up in the order seat_row fills them: handle, slot, player, status,
    // latency, kick.
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    for (int seat = std::max(first_seat, 0); seat < end_seat && seat < 8; seat++)
        seat_row(m, t, s, seat);
    ImGui::EndTable();
}

// Runs the Lobby Mods modal each frame while np_mods_open is set. It needs both the netplay
// callbacks and a mod provider; the host gets the editable list and a guest gets the plan.
void draw_netplay_mods_popup(LauncherModel* m, const LauncherTheme& t, bool host) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    if (!cb || !m->mod_provider)
        return;
    const char* id = "Lobby Mods";
    // Opening is driven by the model flag, so setting np_mods_open elsewhere is enough to show the
    // modal on the next frame.
    if (m->np_mods_open && !ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    bool open = m->np_mods_open;
    if (!ImGui::BeginPopupModal(id, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // While the modal is not showing, the flag stays set only if the title-bar close left open
        // true.
        m->np_mods_open = open && m->np_mods_open;
        return;
    }
    ui::text(t.text_muted,
             tr(host ? "Everyone in this lobby runs the mods you pick here."
                     : "The host picks this lobby's mods. You will run this set when the match starts."));
    if (host)
        host_mod_list(m, t, cb);
    else
        guest_plan(m, t, cb);
    if (m->mod_status[0])
        ui::text(t.caution, m->mod_status, true);
    ui::space(8);
    if (ui::button(tr("Close"), ImVec2(120, 0)))
        open = false;
    // The flag can only go from true to false here. Once it is cleared, CloseCurrentPopup
    // dismisses the modal while still inside it.
    m->np_mods_open = open && m->np_mods_open;
    if (!m->np_mods_open)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Lobby Settings modal, opened from np_settings_open in the same way as the mods popup. Each
// control writes the model and forwards the value to the matching setter when one exists.
void draw_netplay_settings_popup(LauncherModel* m, const LauncherTheme& t) {
    const SelkaLauncherCNetplayCallbacks* cb = np_callbacks(m);
    if (!cb)
        return;
    void* u = cb->user_data;
    const char* id = "Lobby Settings";
    if (m->np_settings_open && !ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    bool open = m->np_settings_open;
    if (!ImGui::BeginPopupModal(id, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        m->np_settings_open = open && m->np_settings_open;
        return;
    }
    // The callback's value wins over the model. The checkbox shows the inverse because its label
    // reads Disable Rollback.
    const bool rollback = cb->rollback_enabled ? cb->rollback_enabled(u) != 0 : m->np_rollback;
    if (ui::checkbox(tr("Disable Rollback"), !rollback)) {
        // A click flips rollback: with rollback on, np_rollback becomes false and is sent.
        m->np_rollback = !rollback;
        if (cb->set_rollback)
            cb->set_rollback(u, m->np_rollback);
    }
    hover_help(tr("Off (default): invent missing remote inputs and correct with rollback episodes "
                  "(match_caps.rollback=1).\n\nOn: force delay-sync for the match. Manual Input Prediction is locked "
                  "out; only Input Delay applies."));
    // Read again after the checkbox so that a click this frame already locks or unlocks the
    // prediction row, at least when the model is the source.
    const bool rollback_now = cb->rollback_enabled ? cb->rollback_enabled(u) != 0 : m->np_rollback;

    ui::text(t.text, tr("Manual Input Delay"));
    ImGui::SameLine();
    ui::text(t.text_muted, tr("(frames)"));
    // ui::checkbox only reports the click, so the model field is toggled here.
    if (ui::checkbox("##manual_input_delay", m->np_manual_delay))
        m->np_manual_delay = !m->np_manual_delay;
    hover_help(tr("Off (default): at match start the host sets input delay from the highest peer latency in the "
                  "lobby.\n\nOn: use the frame value to the right for every player."));
    ImGui::SameLine();
    // Delay is kept within 2..20 and can be edited only while Manual Input Delay is on.
    frames_field("##lobby_input_delay", &m->np_input_delay, 2, 20, m->np_manual_delay, cb->set_input_delay, u);
    ImGui::SameLine();
    ui::button("?##input_delay_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    hover_help(tr("Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from "
                  "max peer RTT (§59/§60 WAN-aware):\n  0–50 ms → 3, 50–80 → 4, 80–120 → 6,\n  120–160 → 7, then "
                  "steps up (floor 3).\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith "
                  "delay-sync (Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  "
                  "D = ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high "
                  "adds input lag for everyone."));

    // The whole prediction row is locked while rollback is off.
    if (!rollback_now)
        ImGui::BeginDisabled();
    ui::text(t.text, tr("Manual Input Prediction"));
    ImGui::SameLine();
    ui::text(t.text_muted, tr("(frames)"));
    // This checkbox writes np_manual_prediction directly. Inside the disabled block it cannot
    // change.
    ImGui::Checkbox("##manual_input_prediction", &m->np_manual_prediction);
    test_probe::record_last("checkbox", "##manual_input_prediction", rollback_now);
    hover_help(tr("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
                  "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync)."));
    ImGui::SameLine();
    // The prediction field needs both rollback on and manual prediction checked; its range is
    // 2..16.
    frames_field("##lobby_input_prediction", &m->np_input_prediction, 2, 16, rollback_now && m->np_manual_prediction,
                 cb->set_input_prediction, u);
    ImGui::SameLine();
    ui::button("?##input_prediction_help", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    hover_help(tr("How far ahead of the remote tip a peer may invent hold-last inputs before stalling "
                  "(phase_lock).\n\nTip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped "
                  "6..16).\nManual: keep the same relationship unless you are deliberately tuning.\n\nOutside this "
                  "window the fast peer freezes until the buffer refills; sustained freezes raise delay."));
    if (!rollback_now)
        ImGui::EndDisabled();

    // The multitap row appears only when the model reports analog support. Its value prefers the
    // callback over settings.multitap_analog.
    if (launcher_model_multitap_analog_available(m)) {
        const bool analog = cb->multitap_analog ? cb->multitap_analog(u) != 0 : m->settings.multitap_analog != 0;
        if (ui::checkbox(tr("Multitap analog (hack)"), analog)) {
            m->settings.multitap_analog = !analog;
            if (cb->set_multitap_analog)
                cb->set_multitap_analog(u, m->settings.multitap_analog);
        }
        hover_help(tr("Host-enforced DualShock sticks on multitap tap seats for this match "
                      "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
                      "launch."));
    }
    ui::space(8);
    if (ui::button(tr("Close"), ImVec2(120, 0)))
        open = false;
    // As in the mods popup, the flag only clears, and closing happens from inside the modal.
    m->np_settings_open = open && m->np_settings_open;
    if (!m->np_settings_open)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
