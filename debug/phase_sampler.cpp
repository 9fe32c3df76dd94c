// The phase sampler. One sample costs a few relaxed counter updates and at
// most 16 probes of a hot table, so a 1 ms period disturbs the emulation
// thread (which it never touches) as little as possible: nothing is
// allocated and no lock is taken. The sampler thread is the only writer;
// a command may see a bucket mid-update (a sample in the total but not yet
// in its phase), which a statistical profile tolerates.
#include "debug/phase_sampler.h"

#include "core/exec_phase.h"
#include "core/interrupts.h"
#include "core/thread_start.h"
#include "debug/debug_hooks.h"
#include "loader/overlay_loader.h"

#include <time.h>

#include <system_error>

namespace {

// One second's counts in a 64-slot ring indexed by second & 63; `second` tags which second the
// slot holds, so reused and stale slots can be told apart.
struct Bucket {
    RelaxedAtomic<uint64_t> second;
    RelaxedAtomic<uint32_t> total, interp, native, translated, gpu, exception;
};

Bucket s_buckets[PHASE_BUCKETS];
// Lifetime counts, untouched when buckets are reused.
RelaxedAtomic<uint64_t> s_samples_all{0}, s_interp_all{0};
// Bumped for every native or translated sample, including ones phot_add_to ignores or drops, so
// they can exceed a table's summed samples.
RelaxedAtomic<uint64_t> s_native_total{0}, s_static_total{0};
PhaseHotTable s_native_table;
PhaseHotTable s_static_table;

// Used only by phase_sampler_now_second; sampling reads source->now_ms instead.
uint64_t (*s_clock)(void) = nullptr;
bool s_thread_started = false;

uint64_t monotonic_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 5 s and 250000000 ns give 5250 ms.
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

int machine_phase(void) {
    return psx_exec_phase();
}

int machine_in_exception(void) {
    return psx_get_in_exception();
}

uint32_t machine_native_function(void) {
    return overlay_loader_native_inprogress();
}

uint32_t machine_static_function(void) {
    return g_psx_last_fn_entry;
}

const PhaseSampleSource kMachine = {monotonic_ms, machine_phase, machine_in_exception, machine_native_function,
                                    machine_static_function};

void sampler_main() {
    for (;;) {
        // Sleeps at least 1 ms per sample, so the period stretches by the sampling time; the loop
        // never ends.
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
        phase_sampler_sample(&kMachine);
    }
}

} // namespace

extern "C" {

void phot_add_to(PhaseHotTable* table, uint32_t address) {
    if (!table || address == 0)
        return;
    // Linear probing over at most 16 slots from a multiplicative hash of the word index; address
    // 0x1000 gives 1024 * 2481, which masks to slot 1024.
    const uint32_t h = (address >> 2) * 2481u;
    for (uint32_t k = 0; k < 16; k++) {
        const uint32_t slot = (h + k) & (PHASE_HOT_SLOTS - 1);
        const uint32_t held = table->address[slot];
        if (held == address) {
            table->samples[slot].bump();
            return;
        }
        // Slots are freed only by reset, so an empty slot ends the search: the address is absent
        // and is claimed with plain stores, which relies on a single writer.
        if (held == 0) {
            table->address[slot] = address;
            table->samples[slot] = 1;
            return;
        }
    }
    // All 16 probed slots held other addresses.
    table->drops.bump();
}

void phase_sampler_sample(const PhaseSampleSource* source) {
    if (!source)
        source = &kMachine;
    const uint64_t second = source->now_ms() / 1000u;
    Bucket& b = s_buckets[second & (PHASE_BUCKETS - 1)];
    // A slot still tagged with an older second is cleared first; second 130 uses slot 2 and wipes
    // what second 66 left there.
    if (b.second != second) {
        b.second = second;
        b.total = b.interp = b.native = b.translated = b.gpu = b.exception = 0;
    }
    b.total.bump();
    s_samples_all.bump();
    // Phase codes follow PhaseSampleSource; any other value counts only in the total, and GPU
    // samples have no hot table.
    switch (source->phase()) {
    case 1:
        b.interp.bump();
        s_interp_all.bump();
        break;
    case 2:
        b.native.bump();
        s_native_total.bump();
        phot_add_to(&s_native_table, source->native_function());
        break;
    case 3:
        b.translated.bump();
        s_static_total.bump();
        phot_add_to(&s_static_table, source->static_function());
        break;
    case 4:
        b.gpu.bump();
        break;
    default:
        break;
    }
    // Checked apart from the phase, so an exception sample also counts under its phase.
    if (source->in_exception())
        b.exception.bump();
}

int phase_sampler_start(void) {
    if (s_thread_started)
        return 1;
    // Without a sampler the system runs on; every count stays 0.
    try {
        psx_thread_start(sampler_main).detach();
        s_thread_started = true;
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

uint64_t phase_sampler_now_second(void) {
    return (s_clock ? s_clock() : monotonic_ms()) / 1000u;
}

void phase_sampler_set_clock(uint64_t (*now_ms)(void)) {
    s_clock = now_ms;
}

void phase_sampler_window(uint64_t now_second, int window, PhaseWindowSums* out) {
    *out = PhaseWindowSums{};
    // The current, incomplete second is left out.
    for (int back = 1; back <= window && uint64_t(back) <= now_second; back++) {
        // back never passes now_second, so the subtraction cannot wrap; now 100 and window 3 sum
        // seconds 99, 98 and 97.
        const uint64_t second = now_second - uint64_t(back);
        const Bucket& b = s_buckets[second & (PHASE_BUCKETS - 1)];
        // Skips seconds never sampled or already overwritten; with a window over 64 at now 100,
        // second 36 maps to the slot holding 100 and is skipped.
        if (b.second != second)
            continue;
        out->total += b.total;
        out->interp += b.interp;
        out->native += b.native;
        out->translated += b.translated;
        out->gpu += b.gpu;
        out->exception += b.exception;
    }
}

uint64_t phase_sampler_samples_all(void) {
    return s_samples_all;
}

uint64_t phase_sampler_interp_all(void) {
    return s_interp_all;
}

PhaseHotTable* phase_sampler_native_table(void) {
    return &s_native_table;
}

PhaseHotTable* phase_sampler_static_table(void) {
    return &s_static_table;
}

uint64_t phase_sampler_native_total(void) {
    return s_native_total;
}

uint64_t phase_sampler_static_total(void) {
    return s_static_total;
}

void phase_sampler_reset(void) {
    for (Bucket& b : s_buckets) {
        b.second = 0;
        b.total = b.interp = b.native = b.translated = b.gpu = b.exception = 0;
    }
    s_samples_all = s_interp_all = s_native_total = s_static_total = 0;
    for (PhaseHotTable* t : {&s_native_table, &s_static_table}) {
        for (uint32_t i = 0; i < PHASE_HOT_SLOTS; i++) {
            t->address[i] = 0;
            t->samples[i] = 0;
        }
        t->drops = 0;
    }
}

} // extern "C"
