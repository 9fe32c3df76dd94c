// The user's BIOS choice and the gates of setup completion. In the setup
// host a retail BIOS is usable only once its translated code is built in:
// choosing one that is not asks to switch and generate, and accepting
// starts generate and rebuild with the switch armed, so that a failed build
// brings the previous BIOS back (the status and the commit and revert of a
// switch are model_bios.cpp's). The gates tell the pages when the wizard may
// close and when PLAY and netplay may go on.
#include "launcher/model_setup.h"

#include "launcher/model_internal.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The path as launcher_model_set_bios_path stores it: fully resolved when
// possible; "" for none.
void resolve_candidate(const char* path, char (&out)[512]) {
    // An empty path stands for OpenBIOS and yields "". When realpath fails, for instance on a
    // missing file, the text is kept as given, so the candidate still compares with and is stored
    // as what the user chose.
    if (lm::empty(path)) {
        out[0] = '\0';
        return;
    }
    char* resolved = realpath(path, nullptr);
    lm::copy(out, resolved ? resolved : path);
    free(resolved);
}

// The caller passes an already resolved path. The status is refreshed before the sidecar files are
// written, in the same order as launcher_model_set_bios_path.
void adopt_bios(LauncherModel* m, const char* path) {
    lm::copy(m->settings.bios_path, path);
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void open_wizard_at(LauncherModel* m, int step) {
    m->setup_wizard_open = true;
    m->setup_wizard_step = step;
}

bool disc_based(const LauncherModel* m) {
    return m->profile && m->profile->disc_based;
}

// A verdict of 0 means no disc has been judged yet, since the record is zeroed first, and 3 means
// wrong or unreadable. Verdicts 1 and 2 let the game through.
bool disc_verdict_blocks(const LauncherModel* m) {
    return m->disc_verdict == 0 || m->disc_verdict == 3;
}

bool has_game(const LauncherModel* m) {
    return m->has_rom && m->rom_path[0];
}

} // namespace

extern "C" {

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m)
        return;
    char candidate[512];
    resolve_candidate(path, candidate);
    // Choosing the current path again does nothing: nothing is verified, prompted or persisted.
    // For example, picking OpenBIOS while bios_path is already "".
    if (strcmp(m->settings.bios_path, candidate) == 0)
        return;
    if (!m->bios_verify) {
        adopt_bios(m, candidate);
        return;
    }
    SelkaLauncherCBiosVerify v;
    memset(&v, 0, sizeof v);
    // A failed verifier call becomes a verdict of its own. For a real file it sets needs_generate,
    // so the switch-and-generate prompt follows instead of a refusal. For "" only the message
    // remains.
    if (!m->bios_verify(candidate, &v)) {
        memset(&v, 0, sizeof v);
        lm::copy(v.message, "BIOS verification failed.");
        v.needs_generate = candidate[0] != '\0';
    }
    // The host fills the message, so it is terminated here before it is copied into the model.
    v.message[sizeof v.message - 1] = '\0';
    // OpenBIOS is adopted only when the verifier calls it usable. Otherwise the path stays and
    // only the host's message is shown.
    if (!candidate[0]) {
        if (v.usable)
            adopt_bios(m, "");
        else if (v.message[0])
            lm::copy(m->bios_message, v.message);
        return;
    }
    // Nothing is adopted yet. The candidate waits in bios_pending_path until accept or cancel.
    // Closing the wizard lets the prompt show, and bios_switch_from_wizard lets cancel reopen it.
    if (v.needs_generate) {
        lm::copy(m->bios_pending_path, candidate);
        lm::copy(m->bios_message, v.message[0] ? v.message
                                               : "This retail BIOS is not compiled into the current build. Generate "
                                                 "& rebuild to add it (or Use OpenBIOS).");
        if (m->setup_wizard_open) {
            m->bios_switch_from_wizard = true;
            m->setup_wizard_open = false;
        }
        m->bios_switch_pending = true;
        return;
    }
    if (!v.usable) {
        if (v.message[0])
            lm::copy(m->bios_message, v.message);
        return;
    }
    adopt_bios(m, candidate);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running)
        return;
    m->bios_switch_pending = false;
    // The old path is saved and the revert armed before generate is started, so every way
    // lm_bios_kick_generate can give up restores the previous BIOS.
    lm::copy(m->bios_previous_path, m->settings.bios_path);
    lm::copy(m->settings.bios_path, m->bios_pending_path);
    m->bios_revert_armed = true;
    launcher_model_refresh_bios_status(m);
    lm_bios_kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m)
        return;
    // settings.bios_path never changed during the request. Refreshing the status replaces the
    // message the request wrote.
    m->bios_switch_pending = false;
    m->bios_pending_path[0] = '\0';
    if (m->bios_switch_from_wizard) {
        m->bios_switch_from_wizard = false;
        m->setup_wizard_open = true;
    }
    launcher_model_refresh_bios_status(m);
}

// Each exit that starts no job reverts an armed switch; when none is armed, as from
// launcher_model_bios_play_generate, the revert does nothing. Without a toolchain the wizard opens
// at step 0, without a game or build step it opens at step 1.
void lm_bios_kick_generate(LauncherModel* m) {
    if (!m || m->job_running)
        return;
    if (!m->setup_present) {
        lm_bios_revert_uncommitted(m);
        m->bios_switch_from_wizard = false;
        return;
    }
    m->setup_wizard_open = false;
    m->bios_switch_pending = false;
    m->bios_play_prompt_open = false;
    if (m->offer_toolchain) {
        // Once toolchain_ok is true it stays true, and toolchain_ready is not asked again.
        if (m->toolchain_ready && m->toolchain_ready())
            m->toolchain_ok = true;
        if (!m->toolchain_ok) {
            lm_bios_revert_uncommitted(m);
            if (m->bios_switch_from_wizard || m->build_required)
                open_wizard_at(m, 0);
            m->bios_switch_from_wizard = false;
            return;
        }
    }
    if (has_game(m) && (m->generate || m->prepare_disc)) {
        // The starter writes the sidecar files. The switch stays armed until
        // the job ends, which keeps or reverts it.
        launcher_model_start_prepare_disc(m, m->rom_path);
        return;
    }
    lm_bios_revert_uncommitted(m);
    open_wizard_at(m, 1);
    m->bios_switch_from_wizard = false;
}

int launcher_model_bios_blocks_play(const LauncherModel* m) {
    // Returns 0 when another gate already stops play, so the BIOS prompt appears only when the
    // BIOS is the reason. An empty bios_path (OpenBIOS) never blocks here.
    if (!m || !m->offer_bios || m->job_running || !m->has_rom || strcmp(m->rom_size_text, "--") == 0)
        return 0;
    if (disc_based(m) && disc_verdict_blocks(m))
        return 0;
    return m->settings.bios_path[0] && (m->bios_needs_generate || !m->bios_usable);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m)
        m->bios_play_prompt_open = true;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m)
        return;
    m->bios_play_prompt_open = false;
    launcher_model_request_bios_path(m, "");
}

// Generates for the BIOS already chosen: no switch is armed.
void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || m->job_running)
        return;
    m->bios_play_prompt_open = false;
    lm_bios_kick_generate(m);
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m)
        m->bios_play_prompt_open = false;
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->setup_present && !m->build_required && (m->generate || m->prepare_disc);
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->job_running || !has_game(m))
        return 0;
    if (m->offer_bios && !m->bios_usable)
        return 0;
    // Only rosters of two or more discs need every disc image readable. A single game is covered
    // by has_game.
    if (m->disc_count >= 2)
        for (int i = 0; i < m->disc_count; i++)
            if (!lm::readable(launcher_model_disc_path(m, i)))
                return 0;
    if (m->build_required && !m->build_done)
        return 0;
    // Disc games must also pass the netplay check when netplay is enabled.
    if (disc_based(m) && (disc_verdict_blocks(m) || (m->netplay_enabled && !m->disc_netplay_ok)))
        return 0;
    return 1;
}

void launcher_model_finish_setup(LauncherModel* m) {
    if (!launcher_model_can_finish_setup(m))
        return;
    m->setup_wizard_open = false;
    m->status_text[0] = m->error_text[0] = '\0';
}

int launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !m->has_rom || strcmp(m->rom_size_text, "--") == 0)
        return 0;
    if (m->offer_rom_patch && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0])
        return 0;
    // Disc games are judged by their verdict alone. Other games must match every hash the host
    // configured: a CRC set but not matched returns 0 even when the SHA-1 matches.
    if (disc_based(m)) {
        if (disc_verdict_blocks(m))
            return 0;
    } else if ((m->rom_crc32_set && !m->rom_crc32_ok) || (m->rom_sha256_count && !m->rom_sha256_ok) ||
               (m->rom_sha1_count && !m->rom_sha1_ok)) {
        return 0;
    }
    if (m->offer_bios && !m->bios_usable)
        return 0;
    // A running job blocks play only after every other check has passed.
    return !m->job_running;
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_enabled)
        return 0;
    if (!disc_based(m))
        return 1;
    // Netplay needs verdict 1, the expected disc itself, not verdict 2's other dump, and a
    // non-empty fingerprint.
    return m->has_rom && m->disc_verdict == 1 && m->disc_netplay_ok && m->disc_fingerprint[0];
}

} // extern "C"
