// The BIOS status of the launcher model (for the chosen image, or the
// built-in OpenBIOS when none is chosen), the direct setting of the BIOS
// path, and the commit and revert of a switch the user accepted before a
// build. Each change of the path rewrites the sidecar files.
#include "launcher/launcher_model.h"

#include "launcher/model_internal.h"

#include <stdlib.h>
#include <string.h>

namespace {

void take_verdict(LauncherModel* m, const SelkaLauncherCBiosVerify& v) {
    m->bios_usable = v.usable != 0;
    m->bios_known = v.crc_mismatch != 0;
    lm::copy_bounded(m->bios_message, v.message, sizeof v.message);
}

} // namespace

extern "C" {

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m)
        return;
    m->bios_usable = m->bios_known = m->bios_needs_generate = false;
    m->bios_message[0] = '\0';
    if (!m->offer_bios) {
        m->bios_usable = true;
        return;
    }
    const char* path = m->settings.bios_path;
    SelkaLauncherCBiosVerify v;
    memset(&v, 0, sizeof v);
    if (path[0]) {
        if (m->bios_verify) {
            if (m->bios_verify(path, &v)) {
                take_verdict(m, v);
                m->bios_needs_generate = v.needs_generate != 0;
            } else {
                lm::copy(m->bios_message, "BIOS verification failed.");
            }
        } else if (lm::readable(path)) {
            m->bios_usable = true;
        } else {
            lm::copy(m->bios_message, "BIOS file not found.");
        }
        return;
    }
    if (!m->bios_verify) {
        m->bios_usable = true;
        lm::copy(m->bios_message, "Using OpenBIOS.");
    } else if (m->bios_verify("", &v)) {
        take_verdict(m, v);
        if (!m->bios_message[0] && m->bios_usable)
            lm::copy(m->bios_message, "Using OpenBIOS.");
    } else {
        lm::copy(m->bios_message, "BIOS verification failed.");
    }
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    if (!m)
        return;
    if (lm::empty(path)) {
        m->settings.bios_path[0] = '\0';
    } else {
        char* resolved = realpath(path, nullptr);
        lm::copy(m->settings.bios_path, resolved ? resolved : path);
        free(resolved);
    }
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void lm_bios_commit_switch(LauncherModel* m) {
    if (!m || !m->bios_revert_armed)
        return;
    m->bios_revert_armed = false;
    m->bios_previous_path[0] = m->bios_pending_path[0] = '\0';
    lm_persist_setup_sidecars(m);
}

void lm_bios_revert_uncommitted(LauncherModel* m) {
    if (!m || !m->bios_revert_armed)
        return;
    lm::copy(m->settings.bios_path, m->bios_previous_path);
    m->bios_revert_armed = false;
    m->bios_previous_path[0] = m->bios_pending_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

} // extern "C"
