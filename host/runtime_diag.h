// Opt-in diagnostics of the host frame: where host time goes and how fast
// the guest runs, without a profiler. A periodic "runtime cadence" line and
// a benchmark window (PSX_RUNTIME_PERF_DIAG), an FPS readout in the window
// title, on the OSD and on standard error (PSX_FPS_TELEMETRY or the
// DisplayPerf hotkey), the stack-profile ring the debug server reads, and a
// probe that traces 300 vblanks after a savestate load
// (PSX_POST_LOAD_PROBE). Emulation thread only; each costs one cached flag
// test per frame when off, and each variable is read once.
#pragma once

#include <stdint.h>

struct FramePacer;

// ---- performance diagnostics ----------------------------------------------------

// Step 2 of the frame body: reads the switches on the first call, then adds
// the guest's time since the last body end, runs the benchmark window and
// prints the cadence line when its interval has passed.
void runtime_perf_tick(void);
bool runtime_perf_enabled(void);
// frame_pacer_wait, its time counted as pacer time while diagnostics run.
void runtime_perf_pacer_wait(FramePacer* pacer, double period_ms);
// Runs `step` (the autocapture tick, the code provider's poll), its time
// counted while diagnostics run.
enum RuntimePerfWork { RUNTIME_PERF_AUTOCAPTURE, RUNTIME_PERF_PROVIDER_POLL };
void runtime_perf_timed(RuntimePerfWork work, void (*step)(void));

// On leaving the body by any path: the last body end is stamped.
struct RuntimePerfFrameScope {
    RuntimePerfFrameScope() = default;
    RuntimePerfFrameScope(const RuntimePerfFrameScope&) = delete;
    RuntimePerfFrameScope& operator=(const RuntimePerfFrameScope&) = delete;
    ~RuntimePerfFrameScope();
};

// ---- FPS telemetry --------------------------------------------------------------

// Step 3 of the frame body (the body skips it in the netplay load barrier).
void fps_telemetry_step(void);
// The DisplayPerf hotkey: flips the readout; switching off restores the
// window title and clears the OSD status line.
void fps_telemetry_toggle(void);
bool fps_telemetry_enabled(void);

// ---- stack profile ----------------------------------------------------------------

// Step 4: the current frame, and a sample on frames whose low 7 bits are 0.
void stack_profile_note_frame(uint64_t frame);

// ---- post-load probe ----------------------------------------------------------------

// Arms the probe after a savestate load when PSX_POST_LOAD_PROBE starts
// with "1": 300 frame bodies are traced from here on.
void post_load_probe_arm(void);

// One probe step when the body is left while the probe is armed.
struct PostLoadProbeScope {
    explicit PostLoadProbeScope(bool turbo) : turbo_(turbo) {}
    PostLoadProbeScope(const PostLoadProbeScope&) = delete;
    PostLoadProbeScope& operator=(const PostLoadProbeScope&) = delete;
    ~PostLoadProbeScope();
    void set_turbo(bool turbo) { turbo_ = turbo; }
    void reached_present() { reached_ = true; }

  private:
    bool turbo_;
    bool reached_ = false;
};

// Tests: every switch is read again and every counter forgotten.
void runtime_diag_reset_for_test(void);
