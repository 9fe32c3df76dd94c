// The launcher's background jobs: generate, rebuild, FMV optimisation and
// build tools take minutes, so each runs on a detached thread of its own
// while the window stays responsive. At most one job exists at a time, in
// one record shared with its thread under one lock; the UI thread's poll
// copies progress out of it once per frame and, when the job is done,
// applies the result: a new game image, the built product, messages, the
// rebuild chained after a generate, or result 3 for the relaunch.
//
// The job thread touches only the record and the host callbacks it calls;
// the model belongs to the UI thread. While a job runs, the model's sidecar
// writer leaves the host's persist callbacks alone (the host's state is the
// job's), and the job's end makes up for it.
#include "launcher/model_setup.h"

#include "core/thread_start.h"
#include "launcher/model_internal.h"

#include <string.h>

#include <mutex>
#include <system_error>

namespace {

// The callbacks a job may call, taken when it starts, so that the job
// thread never reads the model.
struct JobCallbacks {
    // Copied from the model in start_job. The job thread calls only these.
    SelkaBuildStepFn generate, rebuild, pgo_optimize, fmv_timing_optimize;
    SelkaPrepareDiscFn prepare_disc;
    SelkaEnsureToolchainFn ensure_toolchain;
};

struct LauncherPrepJob {
    // Stays non-null from the start until the poll takes the result. record_busy and the poll use
    // it to tell whose job this is.
    LauncherModel* model; // none once the poll has taken the result
    char input_path[512];
    char output_path[512]; // the game path, the product, or "ok" for build tools
    char error[256];
    char progress_text[256];
    char zip_path[512];
    // Holds the last progress report. The poll copies it only when it is not negative.
    float fraction; // -1 when none
    int kind;
    int argument; // build tools: 0 from the archive, 1 download, 2 download an update
    int ok;
    int done;
    // Set by the progress callback, and cleared by the poll once it has copied the fraction and
    // text.
    int updated; // progress changed since the last poll
    JobCallbacks callbacks;
};

// The process's single job record, guarded by g_prep_lock wherever both threads may touch it.
LauncherPrepJob g_prep_job;
std::mutex g_prep_lock;

const char* or_default(const char* text, const char* fallback) {
    return lm::empty(text) ? fallback : text;
}

// Runs on the job thread, called by the host's step. Under the lock it stores the fraction and, if
// given, the text; an empty text keeps the previous one.
void prep_progress_cb(void* user, const char* text, float fraction) {
    LauncherPrepJob* job = static_cast<LauncherPrepJob*>(user);
    std::lock_guard<std::mutex> hold(g_prep_lock);
    job->fraction = fraction;
    if (!lm::empty(text))
        lm::copy(job->progress_text, text);
    job->updated = 1;
}

// Runs on the job thread without the lock. It reads only fields written before the thread started,
// and writes output_path and error, which the poll reads only after done is set.
int run_job_body(LauncherPrepJob* job) {
    const JobCallbacks& c = job->callbacks;
    SelkaBuildStepFn step = nullptr;
    const char* missing = "No prepare callback.";
    switch (job->kind) {
    case LAUNCHER_JOB_REBUILD:
        step = c.rebuild;
        missing = "No rebuild callback.";
        break;
    case LAUNCHER_JOB_PGO:
        step = c.pgo_optimize;
        missing = "No PGO optimize callback.";
        break;
    case LAUNCHER_JOB_FMV_TIMING:
        step = c.fmv_timing_optimize;
        missing = "No FMV timing optimize callback.";
        break;
    case LAUNCHER_JOB_TOOLCHAIN:
        if (!c.ensure_toolchain) {
            lm::copy(job->error, "No toolchain ensure callback.");
            return 0;
        }
        if (!c.ensure_toolchain(job->argument, job->zip_path[0] ? job->zip_path : nullptr, job->error,
                                sizeof job->error, prep_progress_cb, job))
            return 0;
        lm::copy(job->output_path, "ok");
        return 1;
    // Covers the prepare kind and any other value. Uses generate with progress if present,
    // otherwise prepare_disc, which reports no progress.
    default:
        step = c.generate;
        if (!step && c.prepare_disc)
            return c.prepare_disc(job->input_path, job->output_path, sizeof job->output_path, job->error,
                                  sizeof job->error);
        break;
    }
    // A missing callback fails the job with a message naming it.
    if (!step) {
        lm::copy(job->error, missing);
        return 0;
    }
    return step(job->input_path, job->output_path, sizeof job->output_path, job->error, sizeof job->error,
                prep_progress_cb, job);
}

void prep_thread_main(LauncherPrepJob* job) {
    // Cleared so that a step which writes nothing leaves empty strings, which finish_build treats
    // as failure.
    job->output_path[0] = job->error[0] = '\0';
    const int ok = run_job_body(job);
    // ok and done are published together under the lock, after output and error are final.
    std::lock_guard<std::mutex> hold(g_prep_lock);
    job->ok = ok != 0;
    job->done = 1;
}

// A job thread still works on the record: another model's job. One job
// exists at a time, whichever model starts it.
bool record_busy() {
    std::lock_guard<std::mutex> hold(g_prep_lock);
    // A record whose result the poll already took has a null model. A job that is done but not yet
    // polled is not busy either.
    return g_prep_job.model && !g_prep_job.done;
}

// `title` none leaves the job title as it is (the rebuild chained after a
// generate keeps it). The caller has checked record_busy.
void start_job(LauncherModel* m, int kind, int argument, const char* input, const char* zip, const char* title,
               const char* status) {
    {
        std::lock_guard<std::mutex> hold(g_prep_lock);
        LauncherPrepJob& job = g_prep_job;
        // The whole record is reset under the lock, so the old result, flags and texts are gone
        // before the new job's fields are set.
        memset(&job, 0, sizeof job);
        job.model = m;
        job.fraction = -1.0f;
        job.kind = kind;
        job.argument = argument;
        lm::copy(job.input_path, input);
        lm::copy(job.zip_path, zip);
        job.callbacks = JobCallbacks{m->generate,     m->rebuild,         m->pgo_optimize, m->fmv_timing_optimize,
                                     m->prepare_disc, m->ensure_toolchain};
    }
    m->job_running = true;
    m->job_spinner = 0.0f;
    m->job_fraction = -1.0f;
    m->error_text[0] = '\0';
    if (title)
        lm::copy(m->job_title, title);
    lm::copy(m->status_text, status);

    try {
        // The lambda captures nothing and works on the global record. The thread is detached, so
        // nothing joins it.
        psx_thread_start([] { prep_thread_main(&g_prep_job); }).detach();
    } catch (const std::system_error&) {
        // If no thread could start, the record is released and the model leaves the running state
        // with a message.
        std::lock_guard<std::mutex> hold(g_prep_lock);
        g_prep_job.model = nullptr;
        m->job_running = false;
        lm::copy(m->error_text, "Failed to start prepare thread.");
        m->status_text[0] = '\0';
    }
}

void start_rebuild(LauncherModel* m, bool chained) {
    // Nothing starts while this model, or any other, holds a running job.
    if (m->job_running || !m->rebuild || record_busy())
        return;
    if (!m->rom_path[0]) {
        lm::copy(m->error_text, "Select a ROM before rebuilding.");
        return;
    }
    // A chained rebuild passes a null title so the generate's title stays, while a direct rebuild
    // clears it.
    start_job(m, LAUNCHER_JOB_REBUILD, 0, m->rom_path, nullptr, chained ? nullptr : "",
              or_default(m->rebuild_progress_text, "Building game…"));
}

void reopen_wizard_after_failure(LauncherModel* m) {
    // Reopens the wizard at step 1 only when the failed job came from the wizard's BIOS switch or
    // a build is required.
    if (m->bios_switch_from_wizard || m->build_required) {
        m->setup_wizard_open = true;
        m->setup_wizard_step = 1;
    }
    // Cleared in every case, so a later failure does not reopen the wizard on this job's account.
    m->bios_switch_from_wizard = false;
}

void finish_toolchain(LauncherModel* m, bool ok, const char* error) {
    m->job_title[0] = '\0';
    if (ok) {
        m->toolchain_ok = true;
        m->toolchain_update_pending = m->toolchain_update_skipped = false;
        m->setup_wizard_step = 1;
        m->error_text[0] = '\0';
        lm::copy(m->status_text, "Build tools ready — continue with BIOS and disc.");
    } else {
        m->status_text[0] = '\0';
        lm::copy(m->error_text, or_default(error, "Toolchain install failed."));
    }
}

void finish_build(LauncherModel* m, int kind, bool ok, const char* output, const char* error) {
    // An empty product path counts as failure even when the step reported success.
    if (!ok || !output[0]) {
        // The BIOS switch made for this job is undone; only success commits it.
        lm_bios_revert_uncommitted(m);
        m->status_text[0] = '\0';
        lm::copy(m->error_text, or_default(error, kind == LAUNCHER_JOB_PGO          ? "FMV optimize failed."
                                                  : kind == LAUNCHER_JOB_FMV_TIMING ? "FMV timing apply failed."
                                                                                    : "Rebuild failed."));
        reopen_wizard_after_failure(m);
        return;
    }
    lm::copy(m->built_product_path, output);
    lm_bios_commit_switch(m);
    m->bios_switch_from_wizard = false;
    // Sidecars are persisted after the BIOS commit, so they record the committed state.
    lm_persist_setup_sidecars(m);
    m->build_done = true;
    if (kind == LAUNCHER_JOB_PGO)
        lm::copy(m->status_text, or_default(m->pgo_done_text, "FMV optimize complete."));
    else if (kind == LAUNCHER_JOB_FMV_TIMING)
        lm::copy(m->status_text, or_default(m->fmv_timing_done_text, "FMV timing applied."));
    else
        lm::copy(m->status_text, or_default(m->rebuild_done_text, "Build complete."));
    m->error_text[0] = '\0';
    // With relaunch set, the status is replaced and result 3 asks the host to restart.
    if (m->relaunch_after_build) {
        lm::copy(m->status_text, kind == LAUNCHER_JOB_PGO          ? "FMV optimize complete — restarting…"
                                 : kind == LAUNCHER_JOB_FMV_TIMING ? "FMV timing applied — restarting…"
                                                                   : "Build complete — restarting…");
        m->result = 3;
    }
}

void finish_prepare(LauncherModel* m, bool ok, const char* output, const char* error) {
    if (!ok) {
        lm_bios_revert_uncommitted(m);
        m->status_text[0] = '\0';
        lm::copy(m->error_text, or_default(error, "Disc prepare failed."));
        reopen_wizard_after_failure(m);
        return;
    }
    // The generated or prepared image becomes the selected ROM.
    launcher_model_set_rom(m, output);
    m->error_text[0] = '\0';
    // When a rebuild follows, the BIOS commit and build_done are left to finish_build.
    // start_rebuild sets job_running again.
    if (m->rebuild_after_generate && m->rebuild) {
        lm::copy(m->status_text, or_default(m->generate_done_text, "Sources ready — starting build…"));
        start_rebuild(m, true);
        return;
    }
    lm_bios_commit_switch(m);
    m->bios_switch_from_wizard = false;
    m->build_done = true;
    lm::copy(m->status_text, or_default(m->generate_done_text, "Disc ready."));
}

} // namespace

extern "C" {

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
    // Needs a generate or prepare_disc callback, a path, and no job running anywhere.
    if (!m || m->job_running || (!m->generate && !m->prepare_disc) || lm::empty(path) || record_busy())
        return;
    // The ROM is set only when the path changes.
    if (strcmp(path, m->rom_path) != 0)
        launcher_model_set_rom(m, path);
    // Persisted while job_running is still false, before start_job sets it.
    lm_persist_setup_sidecars(m);
    start_job(m, LAUNCHER_JOB_PREPARE, 0, path, nullptr, "",
              or_default(m->generate_progress_text, "Preparing disc image…"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
    if (m)
        start_rebuild(m, false);
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
    // Only opens the confirmation. The job starts in launcher_model_pgo_confirm_accept.
    if (m && !m->job_running && m->pgo_optimize)
        m->pgo_confirm_open = true;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m)
        m->pgo_confirm_open = false;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->pgo_optimize || record_busy())
        return;
    // The dialog closes even when no disc image is selected; the error is shown instead.
    m->pgo_confirm_open = false;
    if (!m->rom_path[0]) {
        lm::copy(m->error_text, "Select a disc image before optimizing FMV.");
        return;
    }
    start_job(m, LAUNCHER_JOB_PGO, 0, m->rom_path, nullptr, "Optimize FMV Playback",
              or_default(m->pgo_progress_text, "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->fmv_timing_optimize)
        m->fmv_timing_confirm_open = true;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m)
        m->fmv_timing_confirm_open = false;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->fmv_timing_optimize || record_busy())
        return;
    m->fmv_timing_confirm_open = false;
    if (!m->rom_path[0]) {
        lm::copy(m->error_text, "Select a disc image before applying FMV timing.");
        return;
    }
    start_job(m, LAUNCHER_JOB_FMV_TIMING, 0, m->rom_path, nullptr, "Apply FMV Timing Opt",
              or_default(m->fmv_timing_progress_text, "Regenerating sources and rebuilding…"));
}

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
    // With no toolchain step offered, advancing is always allowed.
    if (!m || !m->offer_toolchain)
        return 1;
    if (m->job_running)
        return 0;
    // Installed tools suffice unless an update is pending and not skipped. Otherwise a source is
    // needed: automatic download or a chosen zip.
    if (m->toolchain_ok && (!m->toolchain_update_pending || m->toolchain_update_skipped))
        return 1;
    return m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
    if (!m || !m->offer_toolchain || !m->toolchain_ok || !m->toolchain_update_pending)
        return;
    m->toolchain_update_skipped = true;
    m->setup_wizard_step = 1;
    m->error_text[0] = '\0';
    lm::copy(m->status_text, "Keeping current toolchain — continue with BIOS and disc.");
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->job_running || record_busy())
        return;
    if (!m->offer_toolchain) {
        m->toolchain_ok = true;
        m->setup_wizard_step = 1;
        return;
    }
    const auto tools_ready = [m] { return m->toolchain_ready && m->toolchain_ready(); };
    bool update = false, suffice = false;
    // With an update pending and not skipped, update is true and suffice is false, so it installs.
    // Pending but skipped: it suffices when the tools were ok, otherwise toolchain_ready decides.
    // With nothing pending: already ok, or toolchain_ready.
    if (m->toolchain_update_pending) {
        update = !m->toolchain_update_skipped;
        suffice = m->toolchain_ok ? m->toolchain_update_skipped : !update && tools_ready();
    } else {
        suffice = m->toolchain_ok || tools_ready();
    }
    if (suffice) {
        m->toolchain_ok = true;
        m->setup_wizard_step = 1;
        m->error_text[0] = '\0';
        lm::copy(m->status_text, "Using existing portable toolchain.");
        return;
    }
    if (!m->ensure_toolchain) {
        lm::copy(m->error_text, "Toolchain install is not available in this build.");
        return;
    }
    if (!launcher_model_can_advance_toolchain(m)) {
        lm::copy(m->error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    const bool download = m->toolchain_auto_download;
    // 2 downloads an update, 1 makes a fresh download, and 0 installs from the zip. The zip path
    // is passed only when not downloading.
    const int argument = download ? (update ? 2 : 1) : 0;
    const char* zip = !download && m->toolchain_zip_path[0] ? m->toolchain_zip_path : nullptr;
    const char* status = !download ? "Installing toolchain from zip…"
                         : update  ? "Downloading toolchain update…"
                                   : "Downloading portable cmake/clang…";
    start_job(m, LAUNCHER_JOB_TOOLCHAIN, argument, nullptr, zip,
              update ? "Updating build tools…" : "Installing build tools…", status);
}

void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->job_running)
        return;
    // Advances 0.02 per poll and wraps after 1.0, which is about 50 polls per turn.
    m->job_spinner += 0.02f;
    if (m->job_spinner > 1.0f)
        m->job_spinner = 0.0f;
    int kind = 0;
    bool ok = false;
    char output[512], error[256];
    {
        std::lock_guard<std::mutex> hold(g_prep_lock);
        LauncherPrepJob& job = g_prep_job;
        // Progress is copied only for this model's job. A negative fraction keeps the value
        // already shown.
        if (job.model == m && job.updated) {
            if (job.fraction >= 0.0f)
                m->job_fraction = job.fraction;
            if (job.progress_text[0])
                lm::copy(m->status_text, job.progress_text);
            job.updated = 0;
        }
        // Returns while the job still runs or belongs to another model.
        if (!job.done || job.model != m)
            return;
        kind = job.kind;
        ok = job.ok != 0;
        lm::copy(output, job.output_path);
        lm::copy(error, job.error);
        // Output and error are copied out and the record is released under the lock. The finish
        // steps run without it.
        job.model = nullptr;
    }
    m->job_running = false;
    m->job_fraction = -1.0f;
    // Dispatches by kind: toolchain, the three build kinds, and anything else as a prepare. If a
    // chained rebuild started, job_running is true again, so the owed persist waits for that
    // rebuild's end.
    if (kind == LAUNCHER_JOB_TOOLCHAIN)
        finish_toolchain(m, ok, error);
    else if (kind == LAUNCHER_JOB_REBUILD || kind == LAUNCHER_JOB_PGO || kind == LAUNCHER_JOB_FMV_TIMING)
        finish_build(m, kind, ok, output, error);
    else
        finish_prepare(m, ok, output, error);
    // The host heard nothing of changes made while the job ran.
    if (!m->job_running && lm::host_persist_owed())
        lm_persist_setup_sidecars(m);
}

} // extern "C"
