// Memory cards and the multitap. The model keeps each port's card path and
// switch in the settings block and asks the host to summarise a card; new
// cards come from the runtime's own formatter, written atomically, so a
// failed creation over an existing card leaves that card as it was.
#include "launcher/launcher_model.h"

#include "input/memcard.h"
#include "launcher/model_internal.h"
#include "launcher/rom_tools.h"

#include <string.h>

namespace {

// Only ports 0 and 1 exist; every public entry point here drops any other slot before it indexes
// the per-slot arrays.
bool valid_slot(int slot) {
    return slot == 0 || slot == 1;
}

// Multitap options apply only when the profile id is "psx" and the game reports more than two
// players; a null model yields false.
bool multitap_game(const LauncherModel* m) {
    return m && m->players > 2 && m->profile && strcmp(m->profile->id, "psx") == 0;
}

// When the user may not choose pad modes and the default mode is 2, the multitap analog option is
// withheld.
bool pad_modes_locked_digital(const LauncherModel* m) {
    return !m->pad_modes_free && m->default_pad_mode == 2;
}

} // namespace

extern "C" {

int selkaui_memcard_format_file(const char* path) {
    return memcard_format_file(path);
}

void lm_inspect_memcard(LauncherModel* m, int slot) {
    if (!m || !valid_slot(slot))
        return;
    // Both flags are cleared first, so an empty path, a missing inspect callback or a failed
    // inspection leaves the slot reading as neither inspected nor valid; memcard_blocks keeps its
    // previous value in those cases.
    m->memcard_inspected[slot] = m->memcard_valid[slot] = false;
    const char* path = m->settings.memcard_path[slot];
    if (!m->memcard_inspect || !path[0])
        return;
    SelkaLauncherCMemcard card;
    memset(&card, 0, sizeof card);
    if (!m->memcard_inspect(path, &card))
        return;
    // Packs the 15 used-block flags into a bitmask, bit i for block i; e.g. blocks 0 and 3 in use
    // give 0x0009.
    uint16_t blocks = 0;
    for (int i = 0; i < 15; i++)
        if (card.block_used[i])
            blocks = uint16_t(blocks | 1u << i);
    m->memcard_blocks[slot] = blocks;
    m->memcard_valid[slot] = card.valid != 0;
    m->memcard_inspected[slot] = true;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
    if (!m || !valid_slot(slot))
        return;
    lm::copy(m->settings.memcard_path[slot], path);
    // A path chosen by hand does not count as a freshly created card; launcher_model_new_memcard
    // raises the flag again after calling this.
    m->memcard_created[slot] = false;
    lm_inspect_memcard(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
    if (m && valid_slot(slot))
        m->settings.memcard_enabled[slot] = !m->settings.memcard_enabled[slot];
}

void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
    if (!m || !valid_slot(slot) || lm::empty(path))
        return;
    // A nonzero result from the formatter means failure, and the slot's path and flags are then
    // left untouched.
    if (selkaui_memcard_format_file(path) != 0)
        return;
    launcher_model_set_memcard_path(m, slot, path);
    // Set after launcher_model_set_memcard_path, because that call clears memcard_created.
    m->memcard_created[slot] = true;
}

int launcher_model_multitap_available(const LauncherModel* m) {
    return multitap_game(m);
}

int launcher_model_multitap_enabled(const LauncherModel* m) {
    return multitap_game(m) && m->settings.multitap;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
    if (!multitap_game(m))
        return;
    m->settings.multitap = !m->settings.multitap;
    // With the multitap on, up to players rows show, capped at 8; with it off, two rows show.
    // config_player is pulled back into range, e.g. 5 players, multitap off and config_player 4
    // give config_player 1.
    const int visible = m->settings.multitap ? (m->players < 8 ? m->players : 8) : 2;
    if (m->config_player >= visible)
        m->config_player = visible - 1;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m)
        return 1;
    // A multitap game with the multitap off exposes two players whatever players says; otherwise
    // players is clamped to 1..LAUNCHER_MAX_PLAYERS.
    if (multitap_game(m) && !m->settings.multitap)
        return 2;
    return lm::clamp(m->players, 1, LAUNCHER_MAX_PLAYERS);
}

int launcher_model_multitap_analog_available(const LauncherModel* m) {
    return multitap_game(m) && !pad_modes_locked_digital(m);
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
    if (launcher_model_multitap_analog_available(m))
        m->settings.multitap_analog = !m->settings.multitap_analog;
}

} // extern "C"
