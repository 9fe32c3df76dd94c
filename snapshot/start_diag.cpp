// Start-button diagnostics: PSX_START_BISECT prints one line per Start sample
// the pad sampling takes, with the Start bit at each stage of the input path;
// PSX_START_CONSUMER prints one line per sampled frame with the Start bit as
// applied to the serial port, flagging its edges. Lines of an offline run
// compare with those of a netplay run line by line. The NO_* switches are
// for the netplay barrier's bisection; without a session they change nothing.
#include "host/pacing.h"
#include "snapshot/snapshot_services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Read at the first query; on only for exactly "1".
struct Switch {
    const char* variable;
    const char* banner; // written the first time it reads as on; may be null
    int state = -1;

    bool on() {
        if (state < 0) {
            const char* v = getenv(variable);
            state = v && strcmp(v, "1") == 0;
            if (state && banner)
                fputs(banner, stderr);
        }
        return state == 1;
    }
};

Switch s_bisect{"PSX_START_BISECT", "tarnis: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start "
                                    "sample; hold Start 1s offline + online; compare streams)\n"};
Switch s_no_gc_update{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                      "tarnis: start-bisect NO GameControllerUpdate in admit spin\n"};
Switch s_no_tiphold{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "tarnis: start-bisect NO TipHold capture refresh\n"};
Switch s_no_catchup{"PSX_START_BISECT_NO_CATCHUP", "tarnis: start-bisect NO catch-up budget\n"};
Switch s_no_replay{"PSX_START_BISECT_NO_REPLAY_PRODUCE", "tarnis: start-bisect NO Replay tip produce\n"};
Switch s_spin{"PSX_START_BISECT_SPIN", nullptr};
Switch s_consumer{"PSX_START_CONSUMER", "tarnis: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO "
                                        "apply; hold Start offline + online; compare game-visible timelines)\n"};

uint32_t s_bisect_lines, s_consumer_lines;
uint32_t g_start_consumer_offline_frame;
uint32_t s_last_sim;
uint8_t s_last_start, s_written;

const char* stage(int v) {
    return v < 0 ? "na" : v ? "1" : "0";
}

} // namespace

extern "C" {

int psx_start_bisect_enabled(void) {
    return s_bisect.on();
}
int psx_start_bisect_no_gc_update_in_admit(void) {
    return s_no_gc_update.on();
}
int psx_start_bisect_no_tiphold_capture(void) {
    return s_no_tiphold.on();
}
int psx_start_bisect_no_catchup(void) {
    return s_no_catchup.on();
}
int psx_start_bisect_no_replay_produce(void) {
    return s_no_replay.on();
}
int psx_start_bisect_spin_log(void) {
    return s_spin.on();
}
int psx_start_consumer_enabled(void) {
    return s_consumer.on();
}

void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
    if (!s_bisect.on())
        return;
    s_bisect_lines++;
    fprintf(stderr,
            "tarnis: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
            "tip_hold=%d resim=%d\n",
            s_bisect_lines, "offline", path ? path : "?", unsigned(psx_host_mono_ms()), sim, stage(sdl), stage(cap),
            stage(deb), stage(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
}

uint32_t psx_start_consumer_offline_frame(void) {
    return s_consumer.on() ? ++g_start_consumer_offline_frame : 0;
}

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons) {
    if (!s_consumer.on() || slot != 0)
        return;
    const uint8_t start = (buttons & 0x0008) ? 0 : 1;
    if (s_written && s_last_sim == sim && s_last_start == start)
        return;
    const char* edge = !s_written || start == s_last_start ? "-" : start ? "↓" : "↑";
    s_consumer_lines++;
    fprintf(stderr,
            "tarnis: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u resim=%d\n",
            s_consumer_lines, "offline", sim, 0, start, edge, buttons, unsigned(psx_host_mono_ms()), 0);
    s_last_sim = sim;
    s_last_start = start;
    s_written = 1;
}

} // extern "C"
