// The resampling ring between the emulation thread, which pushes 44,100 Hz
// frames, and the audio device thread, which pulls at the device's own rate.
// It stays silent until the fill first reaches its target, then steers the
// resampling ratio by at most a fraction of a percent to hold the fill there.
// No lock of its own: the caller serialises push and pull.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RabConfig {
    int32_t channels; // 1 or 2
    double in_rate;   // Hz
    double out_rate;  // Hz
    int32_t taps;     // even, >= 4
    int32_t phases;   // >= 16
    double target_ms;
    double ceiling_ms; // sizes the ring
    double kp;
    double ki;
    double max_adjust; // fraction of the ratio
    double filter_ms;  // error filter time constant
    double slew_pct;   // percent of the ratio per second
    double deadband_ms;
} RabConfig;

typedef struct RabStats {
    uint64_t pushed;
    uint64_t pulled;
    uint64_t underruns; // output frames that lacked data after priming
    uint64_t overflows; // input frames dropped from a full ring
    double last_fill_ms;
    double last_adjust;
} RabStats;

typedef struct RabRing {
    RabConfig cfg;
    int32_t half;
    float* bank; // phases x taps
    float* ring; // capacity x channels
    uint64_t capacity;
    uint64_t write_pos;
    double read_pos;
    double ratio;
    double err_filtered;
    double adjust;
    double integral;
    double gain;
    int32_t primed;
    float held[2];
    RabStats stats;
} RabRing;

void rab_config_defaults(RabConfig* cfg);
// 0 on success; 1 null pointer, 2 channels, 3 taps, 4 phases, 5 rate,
// 6 and 7 out of memory.
int rab_init(RabRing* ring, const RabConfig* cfg);
void rab_free(RabRing* ring);
double rab_fill_ms(const RabRing* ring);
void rab_push(RabRing* ring, const int16_t* frames, int count);
void rab_pull(RabRing* ring, int16_t* out, int count);
void rab_get_stats(const RabRing* ring, RabStats* out);

#ifdef __cplusplus
}
#endif
