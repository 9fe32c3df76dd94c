// Autocapture: the per-vblank tick, the capture writer thread and the hand-off
// of written captures to the code provider with retries and back-off.
#include "loader/overlay_autocapture.h"

#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/thread_start.h"
#include "host/present.h"
#include "loader/code_provider.h"
#include "loader/overlay_capture.h"
#include "loader/overlay_loader.h"
#include "media/cdrom.h"

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Sampling runs at most once per 120 frames or 2000 ms, whichever comes first: the tick skips only
// while both are still short.
constexpr uint64_t kSampleFrames = 120;
constexpr uint64_t kSampleMs = 2000;
// Base spacing between captures, multiplied by s_backoff after futile requests: with a backoff of
// 4 the next capture waits 1200 frames or 20000 ms, whichever elapses first.
constexpr uint64_t kCaptureFrames = 300;
constexpr uint64_t kCaptureMs = 5000;
// A sample starts a capture when either counter grew by at least its threshold since the previous
// sample.
constexpr uint64_t kDispatchThreshold = 128;
constexpr uint64_t kInsnThreshold = 100000;
// s_backoff doubles only while it is at most 63, so it climbs 1, 2, 4 and so on up to 64 and stays
// there.
constexpr uint32_t kBackoffCap = 64;

// Why the last tick stopped, read only by overlay_autocapture_gate_name; kSampled shares index 0
// with the name "none".
enum Gate { kSampled = 0, kWriteJoin, kWriteRetry, kProviderPending, kDisabled, kWriteBusy, kInterval };

bool s_enabled = false;
std::atomic<int> s_writer_state{0}; // 0 idle, 1 writing, 2 finished
// The snapshot being written or waiting for a write retry; owned here until its hash is handed
// off, it is taken, or shutdown frees it.
OverlayCaptureSnapshot* s_job = nullptr;
// Never destroyed: an exit without the shut-down hand-off must not meet a
// joinable thread's destructor.
std::thread& s_writer = *new std::thread;

bool s_sampled = false;
uint64_t s_sample_frame = 0, s_sample_tick = 0;
// Counter totals at the previous sample; the deltas are the growth since then and stay readable
// through the status getters.
uint64_t s_dispatch_total = 0, s_insn_total = 0;
uint64_t s_dispatch_delta = 0, s_insn_delta = 0;
uint64_t s_next_frame = 0, s_next_tick = 0;

// Hash of a written capture not yet accepted by the provider; zero means none, which is why a zero
// hash counts as a failed write.
uint64_t s_pending_signature = 0;
uint64_t s_retry_frame = 0;
uint32_t s_provider_attempts = 0;
uint64_t s_accepted_signature = 0;
// Starts at -1 so the first request can never look futile, because the registered count is never
// negative.
int64_t s_accepted_valid = -1;
uint32_t s_backoff = 1;
// s_futile counts requests skipped as repeats; s_triggers counts requests the provider accepted.
uint32_t s_futile = 0;
uint32_t s_triggers = 0;
int s_gate = kSampled;

uint64_t now_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Frames to wait after a failed attempt: 6 per attempt up to 60, so 3 attempts give 18 and 10 or
// more give 60.
uint64_t retry_delay(uint32_t attempts) {
    const uint64_t d = 6ull * attempts;
    return d < 60 ? d : 60;
}

// Runs on the writer thread; the tick reads job->hash only after it sees state 2 and joins this
// thread.
void writer_main(OverlayCaptureSnapshot* job) {
    pthread_setname_np(pthread_self(), "overlay-capture");
    (void)!nice(5); // below the emulation thread
    job->hash = write_and_commit_snapshot(job->page_words, job->pages, job->dispatch, job->executed, job->ram,
                                          "autocap", job->sequence);
    s_writer_state.store(2);
}

// Clears the hash so a stale value cannot read as success, and sets state 1 before the thread
// exists so the tick never sees idle while a write starts; if thread creation throws, the state
// returns to idle and the caller keeps the job.
bool start_writer(OverlayCaptureSnapshot* job) {
    job->hash = 0;
    s_writer_state.store(1);
    try {
        s_writer = psx_thread_start([job] { writer_main(job); });
    } catch (...) {
        s_writer_state.store(0);
        return false;
    }
    return true;
}

// Offers s_pending_signature to the provider once its retry frame has come. A repeat of the last
// accepted signature with an unchanged registered count is futile: the signature is dropped,
// backoff doubles and the next capture is pushed back. An accepted request resets backoff and
// records what was accepted; a refused request, or no provider, schedules another try after
// retry_delay frames.
void provider_request_try(const CodeProvider* provider) {
    const uint64_t frame = s_frame_count;
    if (!s_pending_signature || frame < s_retry_frame)
        return;
    // Waits in 1 ms steps while the provider reports busy, before the registered count is read.
    if (provider && provider->busy)
        while (provider->busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int64_t valid = int64_t(overlay_loader_registered_count());
    if (s_pending_signature == s_accepted_signature && valid == s_accepted_valid) {
        s_futile++;
        if (s_backoff <= kBackoffCap - 1)
            s_backoff *= 2;
        s_next_frame = frame + uint64_t(s_backoff) * kCaptureFrames;
        s_next_tick = now_ms() + uint64_t(s_backoff) * kCaptureMs;
        s_pending_signature = 0;
        s_retry_frame = 0;
        s_provider_attempts = 0;
        return;
    }
    if (provider && provider->request && provider->request()) {
        s_backoff = 1;
        s_accepted_signature = s_pending_signature;
        s_accepted_valid = valid;
        s_triggers++;
        s_pending_signature = 0;
        s_retry_frame = 0;
        s_provider_attempts = 0;
        return;
    }
    // A third refusal, for example, sets the retry 18 frames ahead.
    s_provider_attempts++;
    s_retry_frame = frame + retry_delay(s_provider_attempts);
}

// Called only right after a snapshot has copied the bitmaps, so the next capture holds only
// evidence gathered since.
void clear_evidence() {
    memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

} // namespace

extern "C" {

void overlay_autocapture_set_enabled(int on) {
    s_enabled = on != 0;
}

// Each call takes one step in priority order: finish a written job, retry a failed write, retry a
// pending provider request, and only then sample and maybe start a new capture; each earlier step
// ends the tick.
void overlay_autocapture_tick(void) {
    const CodeProvider* provider = code_provider_active();
    const uint64_t frame = s_frame_count;
    const int state = s_writer_state.load();
    // The writer has finished; joining here reclaims the thread before any new start.
    if (state == 2) {
        s_gate = kWriteJoin;
        if (s_writer.joinable())
            s_writer.join();
        s_writer_state.store(0);
        if (!s_job)
            return;
        // A nonzero hash is a committed capture: its signature goes to the provider at once and
        // the snapshot is freed, as only the hash is needed now.
        if (s_job->hash) {
            OverlayCaptureSnapshot* job = s_job;
            s_job = nullptr;
            s_pending_signature = job->hash;
            s_retry_frame = frame;
            s_provider_attempts = 0;
            provider_request_try(provider);
            capture_snapshot_free(job);
        } else {
            // A failed write keeps the job for another try after retry_delay frames.
            s_job->attempts++;
            s_job->next_retry_frame = frame + retry_delay(s_job->attempts);
        }
        return;
    }
    // A kept job is rewritten only when the writer is idle and its retry frame has come; while it
    // exists, no new capture is sampled.
    if (s_job) {
        s_gate = kWriteRetry;
        if (state != 0 || frame < s_job->next_retry_frame)
            return;
        if (!start_writer(s_job)) {
            s_job->attempts++;
            s_job->next_retry_frame = frame + retry_delay(s_job->attempts);
        }
        return;
    }
    if (s_pending_signature) {
        s_gate = kProviderPending;
        provider_request_try(provider);
        return;
    }
    int store_active = 0;
    // Only the store's activity is needed here; the other outputs stay null.
    overlay_autocapture_get_gates(&store_active, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!s_enabled || !store_active) {
        s_gate = kDisabled;
        return;
    }
    if (state != 0) {
        s_gate = kWriteBusy;
        return;
    }
    const uint64_t tick = now_ms();
    if (s_sampled && frame - s_sample_frame < kSampleFrames && tick - s_sample_tick < kSampleMs) {
        s_gate = kInterval;
        return;
    }
    s_sampled = true;
    s_sample_frame = frame;
    s_sample_tick = tick;
    s_gate = kSampled;
    // Totals of 1000 and then 1200 dispatches, for example, give a delta of 200, over the
    // threshold of 128.
    s_dispatch_delta = g_dirty_window_dispatches - s_dispatch_total;
    s_insn_delta = g_dirty_ram_insns_run - s_insn_total;
    s_dispatch_total = g_dirty_window_dispatches;
    s_insn_total = g_dirty_ram_insns_run;
    if (s_dispatch_delta < kDispatchThreshold && s_insn_delta < kInsnThreshold)
        return;
    if (cdrom_load_in_progress())
        return;
    if (provider && provider->busy && provider->busy())
        return;
    // Capture spacing: a passed frame deadline or a passed clock deadline is each enough to allow
    // it.
    if (frame < s_next_frame && tick < s_next_tick)
        return;
    // Deadlines move before the snapshot is made, so a failed allocation also waits a full
    // interval.
    s_next_frame = frame + kCaptureFrames;
    s_next_tick = tick + kCaptureMs;
    // Copies all of RAM and both PC bitmaps now, so the write can proceed off this thread while
    // emulation continues.
    OverlayCaptureSnapshot* job = capture_snapshot_create(0, 0x200000);
    if (!job)
        return;
    s_job = job;
    // A job whose thread cannot start is dropped rather than kept for retry.
    if (!start_writer(job)) {
        s_job = nullptr;
        capture_snapshot_free(job);
        return;
    }
    clear_evidence();
}

// Joins a writer in progress and frees its job; when the writer is idle it returns at once, even
// with a job waiting for a retry.
void overlay_autocapture_shutdown(void) {
    if (s_writer_state.load() == 0)
        return;
    if (s_writer.joinable())
        s_writer.join();
    capture_snapshot_free(s_job);
    s_job = nullptr;
    s_writer_state.store(0);
}

// Joins whenever the thread is joinable, so a write in progress finishes before the job changes
// hands; written is 1 only when that job's hash is nonzero.
OverlayCaptureSnapshot* overlay_autocapture_take_job(int* out_written) {
    if (s_writer.joinable())
        s_writer.join();
    s_writer_state.store(0);
    OverlayCaptureSnapshot* job = s_job;
    s_job = nullptr;
    if (out_written)
        *out_written = job && job->hash ? 1 : 0;
    return job;
}

void overlay_autocapture_get_status(int* out_enabled, uint32_t* out_triggers, uint64_t* out_last_dispatch_delta) {
    if (out_enabled)
        *out_enabled = s_enabled ? 1 : 0;
    if (out_triggers)
        *out_triggers = s_triggers;
    if (out_last_dispatch_delta)
        *out_last_dispatch_delta = s_dispatch_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) {
    return s_insn_delta;
}

void overlay_autocapture_get_futility(uint32_t* out_backoff, uint32_t* out_futile) {
    if (out_backoff)
        *out_backoff = s_backoff;
    if (out_futile)
        *out_futile = s_futile;
}

const char* overlay_autocapture_gate_name(void) {
    static const char* const kNames[] = {"none",     "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    // Index 0 and any out-of-range value read as "none".
    return s_gate >= 1 && s_gate <= 6 ? kNames[s_gate] : "none";
}

uint32_t overlay_autocapture_ms_since_sample(void) {
    if (!s_sampled)
        return 0;
    const uint64_t now = now_ms();
    // Zero before the first sample, or when the clock has not moved past it.
    return now > s_sample_tick ? uint32_t(now - s_sample_tick) : 0;
}

void overlay_autocapture_get_gates(int* out_store_active, int* out_writer_state, int* out_job_present,
                                   uint32_t* out_job_attempts, uint64_t* out_signature_pending,
                                   uint32_t* out_provider_attempts) {
    if (out_store_active)
        *out_store_active = overlay_capture_store_active();
    if (out_writer_state)
        *out_writer_state = s_writer_state.load();
    if (out_job_present)
        *out_job_present = s_job ? 1 : 0;
    if (out_job_attempts)
        *out_job_attempts = s_job ? s_job->attempts : 0;
    if (out_signature_pending)
        *out_signature_pending = s_pending_signature;
    if (out_provider_attempts)
        *out_provider_attempts = s_provider_attempts;
}

} // extern "C"
