// SPU sound processor: the register window, 512 KiB of sound RAM, 24 ADPCM
// voices with Gaussian interpolation, ADSR envelopes and volume sweeps, the
// noise generator, CD audio from the ring the drive fills, the four capture
// buffers, the half-rate reverb unit, and the main-volume output stage. Around
// the core sit the paths by which data enters and leaves it: the transfer
// port and DMA channel 4, the CD-audio ring, the snapshot section and the
// debug getters.
//
// The hottest operation is `spu_render`, run by the audio pump for every
// 768 guest cycles: one output frame is a pass over the 24 voices on fixed
// static state with integer arithmetic only. It allocates nothing, takes no
// lock and makes no indirect call; an SPU with no active voice takes a
// reduced loop that skips the voices and gives the same output.
//
// Everything here runs on the emulation thread. Every address that guest
// registers or a snapshot can set is masked or range-checked before it
// indexes sound RAM, a decoded block or the capture buffers.
#include "media/spu.h"
#include "core/table_map.h"
#include "media/spu_shadow.h"

#include "core/checksum.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "debug/audio_trace.h"
#include "host/present.h"

#include <string.h>

#include <array>

namespace {

// ---- Constants -------------------------------------------------------------

constexpr uint32_t kWindowBase = 0x1F801C00u;
constexpr uint32_t kWriteEnd = 0x1F801DFFu;
constexpr uint32_t kReadEnd = 0x1F801E5Fu;
constexpr uint32_t kRamMask = SPU_RAM_BYTES - 1;
constexpr int kVoices = 24;
constexpr uint32_t kVoiceMask = 0xFFFFFFu;
constexpr int kBlockSamples = 28;
constexpr uint32_t kLastBlock = 0x7FFF0u;
constexpr int kMaxBlockFrames = 2048; // voice-sum frames per call sent to tap 3
constexpr uint32_t kEventMask = SPU_EVENT_CAPACITY - 1;

// Register offsets from 0x1F801C00. Voice v's registers start at 16 v.
enum : uint32_t {
    VOICE_VOLUME_LEFT = 0x0,
    VOICE_VOLUME_RIGHT = 0x2,
    VOICE_PITCH = 0x4,
    VOICE_START = 0x6,
    VOICE_ADSR_LOW = 0x8,
    VOICE_ADSR_HIGH = 0xA,
    VOICE_ENVELOPE = 0xC,
    VOICE_REPEAT = 0xE,

    MAIN_VOLUME_LEFT = 0x180,
    MAIN_VOLUME_RIGHT = 0x182,
    KON_LOW = 0x188,
    KON_HIGH = 0x18A,
    KOFF_LOW = 0x18C,
    KOFF_HIGH = 0x18E,
    PMON_LOW = 0x190,
    NON_LOW = 0x194,
    EON_LOW = 0x198,
    ENDX_LOW = 0x19C,
    ENDX_HIGH = 0x19E,
    REVERB_BASE = 0x1A2,
    IRQ_ADDRESS = 0x1A4,
    TRANSFER_ADDRESS = 0x1A6,
    TRANSFER_DATA = 0x1A8,
    CONTROL = 0x1AA,
    STATUS = 0x1AE,
    CD_VOLUME_LEFT = 0x1B0,
    CD_VOLUME_RIGHT = 0x1B2,
    CURRENT_MAIN_LEFT = 0x1B8,
    CURRENT_MAIN_RIGHT = 0x1BA,
    CURRENT_VOLUMES = 0x200, // read only: 4 bytes per voice
    CURRENT_VOLUMES_END = 0x260,

    // Reverb output volumes, then the configuration block.
    // clang-format off
    vLOUT = 0x184, vROUT = 0x186,
    dAPF1 = 0x1C0, dAPF2 = 0x1C2, vIIR = 0x1C4,
    vCOMB1 = 0x1C6, vCOMB2 = 0x1C8, vCOMB3 = 0x1CA, vCOMB4 = 0x1CC,
    vWALL = 0x1CE, vAPF1 = 0x1D0, vAPF2 = 0x1D2,
    mLSAME = 0x1D4, mRSAME = 0x1D6, mLCOMB1 = 0x1D8, mRCOMB1 = 0x1DA,
    mLCOMB2 = 0x1DC, mRCOMB2 = 0x1DE, dLSAME = 0x1E0, dRSAME = 0x1E2,
    mLDIFF = 0x1E4, mRDIFF = 0x1E6, mLCOMB3 = 0x1E8, mRCOMB3 = 0x1EA,
    mLCOMB4 = 0x1EC, mRCOMB4 = 0x1EE, dLDIFF = 0x1F0, dRDIFF = 0x1F2,
    mLAPF1 = 0x1F4, mRAPF1 = 0x1F6, mLAPF2 = 0x1F8, mRAPF2 = 0x1FA,
    vLIN = 0x1FC, vRIN = 0x1FE,
    // clang-format on
};

enum : uint16_t {
    CONTROL_ENABLE = 1u << 15,
    CONTROL_REVERB = 1u << 7,
    CONTROL_IRQ = 1u << 6,
    CONTROL_CD_REVERB = 1u << 2,
    CONTROL_CD_AUDIO = 1u << 0,
};

enum : uint8_t { FLAG_LOOP_END = 1, FLAG_REPEAT = 2, FLAG_LOOP_START = 4 };
enum : uint8_t { PHASE_ATTACK, PHASE_DECAY, PHASE_SUSTAIN, PHASE_RELEASE };

// Envelope rates that never move: attack, sustain and sweeps at 0x7F; release
// at shift 0x1F (rate 0x7C). Decay never reaches a zero increment.
constexpr int kFrozenRate = 0x7F;
constexpr int kFrozenReleaseRate = 0x7C;
constexpr int kNoFrozenRate = -1;

// The console's 4-point Gaussian interpolation table, from its hardware
// documentation. Weights for the oldest sample come from [0xFF - i], then
// [0x1FF - i], [0x100 + i] and [i] for the newest.
// clang-format off
constexpr int16_t kGauss[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7,
    8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24,
    25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56,
    58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111,
    116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199,
    205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328,
    338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512,
    525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761,
    779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089,
    1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508,
    1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031,
    2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
    2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427,
    3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315,
    4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332,
    5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475,
    6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735,
    7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097,
    9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542,
    10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045,
    12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577,
    13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104,
    15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592,
    16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001,
    18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295,
    19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439,
    20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399,
    21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148,
    22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662,
    22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927,
    22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};
// clang-format on

constexpr int32_t kAdpcmF0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kAdpcmF1[5] = {0, 0, -52, -55, -60};

// ---- State -----------------------------------------------------------------

struct SpuVoice {
    uint32_t active;
    uint32_t cur_addr;    // next block to decode
    uint32_t repeat_addr; // where a loop-end block jumps to
    // The last three samples of the previous block (oldest first), then the
    // 28 of the current one: interpolation reads four in a row across the
    // boundary without a branch.
    int16_t window[3 + kBlockSamples];
    int32_t sample_idx; // 0..28; 28 = decode the next block
    uint32_t phase;     // pitch counter, bits 0-11 the fraction
    int16_t s1, s2;     // ADPCM filter history, newest first
    uint8_t flags;
    uint16_t env;
    uint32_t env_counter;
    uint8_t env_phase;
};

struct SpuSweepEnv {
    int16_t level;
    uint32_t counter;
};

// Everything the snapshot section holds; the CD-audio ring, statistics and
// event ring live outside it.
struct SpuState {
    uint16_t regs[256];
    SpuVoice voices[kVoices];
    SpuSweepEnv voice_sweeps[kVoices][2];
    SpuSweepEnv main_sweeps[2];
    uint32_t transfer_addr;
    uint32_t key_on_count;
    uint32_t endx_latch;
    uint32_t kon_latch;
    uint32_t koff_latch;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase; // 0: the next frame holds, 1: it steps
    int32_t rev_in_hold_l, rev_in_hold_r;
    int32_t rev_out_l, rev_out_r;
    uint32_t capture_pos;
};

uint8_t spu_ram[SPU_RAM_BYTES];
SpuState spu;

struct SpuStats {
    uint64_t render_frames;
    uint64_t nonzero_frames;
    int32_t last_peak;
    int32_t peak;
};
SpuStats s_stats;

struct CdRing {
    uint32_t read_pos;
    uint32_t write_pos;
    uint32_t frame_count;
    uint64_t push_frames;
    uint64_t overflow_frames;
    uint64_t underflow_frames;
};
int16_t s_cd_ring[SPU_CD_RING_FRAMES * 2];
CdRing s_cd;

// 32 MiB, zero from the start; a clear zeroes only the entries written
// since the one before, so a reset after a short run costs next to nothing.
static_assert(sizeof(SpuEvent) == 32, "one event is one 32-byte store");
SpuEvent (&s_events)[SPU_EVENT_CAPACITY] = table_map_array<SpuEvent, SPU_EVENT_CAPACITY>();
uint32_t s_event_idx;
uint64_t s_event_seq;

int16_t s_voice_sum[kMaxBlockFrames * 2];
const int16_t s_silence[kMaxBlockFrames * 2] = {};

// ---- Small helpers ---------------------------------------------------------

inline uint16_t& reg(uint32_t offset) {
    return spu.regs[(offset >> 1) & 0xFF];
}

inline int16_t signed_reg(uint32_t offset) {
    return int16_t(reg(offset));
}

inline uint32_t reg_pair(uint32_t low_offset) {
    return (reg(low_offset) | uint32_t(reg(low_offset + 2)) << 16) & kVoiceMask;
}

inline int32_t clamp16(int32_t v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

inline int32_t clamp_wide16(int64_t v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : int32_t(v);
}

inline int32_t clamp_level(int32_t v) {
    return v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v;
}

inline void store16(uint32_t address, int32_t value) {
    spu_ram[address] = uint8_t(value);
    spu_ram[address + 1] = uint8_t(uint32_t(value) >> 8);
}

inline int16_t load16(uint32_t address) {
    return int16_t(spu_ram[address] | spu_ram[address + 1] << 8);
}

// The volume a register stands for: its sweep level in sweep mode, else
// the written value doubled.
inline int32_t effective_volume(uint16_t volume_register, const SpuSweepEnv& sweep) {
    return (volume_register & 0x8000) ? sweep.level : int16_t(uint16_t(volume_register << 1));
}

// ---- Events and the interrupt ----------------------------------------------

void record_event(uint8_t kind, uint8_t voice, uint32_t address) {
    SpuEvent& e = s_events[s_event_idx & kEventMask];
    e.seq = s_event_seq;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.voice = voice;
    e.address = address;
    if (voice < kVoices) {
        const uint32_t base = uint32_t(voice) * 16;
        e.pitch = reg(base + VOICE_PITCH);
        e.adsr = reg(base + VOICE_ADSR_LOW) | uint32_t(reg(base + VOICE_ADSR_HIGH)) << 16;
        e.volumes = reg(base + VOICE_VOLUME_LEFT) | uint32_t(reg(base + VOICE_VOLUME_RIGHT)) << 16;
    } else {
        e.pitch = 0;
        e.adsr = 0;
        e.volumes = 0;
    }
    e.reserved = 0;
    s_event_idx++;
    s_event_seq++;
    // The ring is far larger than the caches: fetch the next entry's line
    // now, so the next event does not wait for it.
    __builtin_prefetch(&s_events[(s_event_idx + 1) & kEventMask], 1);
}

void clear_events() {
    const uint64_t written = s_event_seq < SPU_EVENT_CAPACITY ? s_event_seq : SPU_EVENT_CAPACITY;
    memset(s_events, 0, size_t(written) * sizeof(SpuEvent));
    s_event_idx = 0;
    s_event_seq = 0;
}

// The SPU interrupt: raised when an access touches the 8-byte unit that the
// IRQ address names, once until the guest clears control bit 6. The range
// [a, b] may wrap past the end of sound RAM.
void irq_scan(uint32_t a, uint32_t b) {
    const uint32_t target = reg(IRQ_ADDRESS);
    const uint32_t last = (b & kRamMask) >> 3;
    for (uint32_t unit = (a & kRamMask) >> 3;; unit = (unit + 1) & 0xFFFF) {
        if (unit == target) {
            spu.irq_flag = 1;
            psx_irq_raise(9, int(unit * 8));
            record_event(SPU_EVENT_IRQ, 0xFF, unit * 8);
            return;
        }
        if (unit == last)
            return;
    }
}

// Every block fetch, capture write and reverb access asks; with the
// interrupt disabled or already latched the answer is one test.
inline void irq_test(uint32_t a, uint32_t b) {
    if ((reg(CONTROL) & CONTROL_IRQ) && !spu.irq_flag)
        irq_scan(a, b);
}

// ---- Envelopes -------------------------------------------------------------

// Per rate: the step up, the step down and the counter increment before the
// exponential adjustments, so a tick costs two loads instead of the shifts.
struct EnvelopeRate {
    int32_t step[2]; // increasing, decreasing
    uint32_t increment;
};

constexpr std::array<EnvelopeRate, 128> make_envelope_rates() {
    std::array<EnvelopeRate, 128> rates{};
    for (int rate = 0; rate < 128; rate++) {
        int32_t up = 7 - (rate & 3), down = -8 + (rate & 3);
        if (rate < 44) {
            up *= 1 << (11 - rate / 4);
            down *= 1 << (11 - rate / 4);
        }
        rates[size_t(rate)] = {{up, down}, rate < 48 ? 0x8000u : 0x8000u >> (rate / 4 - 11)};
    }
    return rates;
}
constexpr std::array<EnvelopeRate, 128> kEnvelopeRates = make_envelope_rates();

// One tick of the rule that ADSR phases and volume sweeps share. Returns
// whether a step was applied to `level`; the caller limits the result.
inline bool envelope_tick(uint32_t& counter, int32_t& level, int rate, bool decreasing, bool exponential,
                          int frozen_rate) {
    // The rate that never moves adds nothing to the counter: the common
    // held sustain costs one compare.
    if (rate == frozen_rate && !(counter & 0x8000))
        return false;
    const EnvelopeRate& r = kEnvelopeRates[size_t(rate)];
    int32_t step = r.step[decreasing];
    uint32_t increment = r.increment;
    if (exponential) {
        if (decreasing) {
            step = (step * level) >> 15;
        } else if (level >= 0x6000) {
            if (rate < 40) {
                step >>= 2;
            } else if (rate < 44) {
                step >>= 1;
                increment = 0x4000;
            } else {
                increment >>= 2;
            }
        }
    }
    if (increment == 0 && rate != frozen_rate)
        increment = 1;
    counter += increment;
    if (!(counter & 0x8000))
        return false;
    counter = 0;
    level += step;
    return true;
}

// A volume register in sweep mode moves its level once per frame; the tick
// works on the magnitude and the phase bit gives the sign back.
inline void sweep_env_tick(SpuSweepEnv* sweep, uint16_t volume_register) {
    const bool negative = volume_register & 0x1000;
    int32_t h = clamp_level(negative ? -int32_t(sweep->level) : sweep->level);
    envelope_tick(sweep->counter, h, volume_register & 0x7F, volume_register & 0x2000, volume_register & 0x4000,
                  kFrozenRate);
    h = clamp_level(h);
    sweep->level = int16_t(negative ? -h : h);
}

// Fixed volumes, by far the most common, cost one test.
inline void sweep_env_step(SpuSweepEnv* sweep, uint16_t volume_register) {
    if (volume_register & 0x8000)
        sweep_env_tick(sweep, volume_register);
}

void adsr_tick(SpuVoice& vc, uint16_t adsr_low, uint16_t adsr_high) {
    int32_t level = vc.env;
    switch (vc.env_phase) {
    case PHASE_ATTACK:
        if (level != 0x7FFF) {
            if (envelope_tick(vc.env_counter, level, (adsr_low >> 8) & 0x7F, false, adsr_low & 0x8000, kFrozenRate) &&
                level > 0x7FFF)
                level = 0x7FFF;
            break;
        }
        vc.env_phase = PHASE_DECAY;
        [[fallthrough]];
    case PHASE_DECAY:
        if (envelope_tick(vc.env_counter, level, ((adsr_low >> 4) & 0xF) * 4, true, true, kNoFrozenRate)) {
            if (level < 0)
                level = 0;
            if (level < ((adsr_low & 0xF) + 1) * 0x800)
                vc.env_phase = PHASE_SUSTAIN;
        }
        break;
    case PHASE_SUSTAIN:
        if (envelope_tick(vc.env_counter, level, (adsr_high >> 6) & 0x7F, adsr_high & 0x4000, adsr_high & 0x8000,
                          kFrozenRate))
            level = clamp_level(level);
        break;
    default:
        if (envelope_tick(vc.env_counter, level, (adsr_high & 0x1F) * 4, true, adsr_high & 0x20, kFrozenReleaseRate) &&
            level < 0)
            level = 0;
        if (level == 0)
            vc.active = 0;
        break;
    }
    vc.env = uint16_t(level);
}

// ---- Voices ----------------------------------------------------------------

void key_on(uint32_t mask) {
    mask &= kVoiceMask;
    for (int v = 0; v < kVoices; v++) {
        if (!(mask >> v & 1))
            continue;
        const uint32_t base = uint32_t(v) * 16;
        SpuVoice& vc = spu.voices[v];
        vc = SpuVoice{};
        vc.active = 1;
        vc.cur_addr = uint32_t(reg(base + VOICE_START) & 0xFFFE) * 8;
        vc.repeat_addr = uint32_t(reg(base + VOICE_REPEAT) & 0xFFFE) * 8;
        vc.sample_idx = kBlockSamples;
        vc.env_phase = PHASE_ATTACK;
        spu.key_on_count++;
        spu.endx_latch &= ~(1u << v);
        record_event(SPU_EVENT_KEYON, uint8_t(v), vc.cur_addr);
    }
}

void key_off(uint32_t mask) {
    mask &= kVoiceMask;
    for (int v = 0; v < kVoices; v++) {
        SpuVoice& vc = spu.voices[v];
        if (!(mask >> v & 1) || !vc.active)
            continue;
        record_event(SPU_EVENT_KEYOFF, uint8_t(v), vc.cur_addr);
        vc.env_phase = PHASE_RELEASE;
        vc.env_counter = 0;
    }
}

// The block just played decides where the next one comes from; then the
// next 16-byte block is decoded into the voice's window.
void fetch_block(int v) {
    SpuVoice& vc = spu.voices[v];
    if (vc.flags & FLAG_LOOP_END) {
        vc.cur_addr = vc.repeat_addr & kRamMask;
        if (vc.flags & FLAG_REPEAT) {
            record_event(SPU_EVENT_END_LOOP, uint8_t(v), vc.repeat_addr);
        } else {
            record_event(SPU_EVENT_END_STOP, uint8_t(v), vc.cur_addr);
            vc.env_phase = PHASE_RELEASE;
            vc.env = 0;
            vc.env_counter = 0;
        }
    }
    uint32_t address = vc.cur_addr & kRamMask;
    if (address > kLastBlock)
        address = 0;
    irq_test(address, address + 15);

    const uint8_t* block = spu_ram + address;
    const uint8_t header = block[0];
    const int shift = (header & 0xF) > 12 ? 12 : header & 0xF;
    const int filter = header >= 0x50 ? 0 : header >> 4;
    const uint8_t flags = block[1];
    const int32_t f0 = kAdpcmF0[filter], f1 = kAdpcmF1[filter];

    vc.window[0] = vc.window[3 + 25];
    vc.window[1] = vc.window[3 + 26];
    vc.window[2] = vc.window[3 + 27];
    int16_t* out = vc.window + 3;
    if (filter == 0) {
        // No prediction: the samples do not depend on each other, and the
        // rounding term (32 >> 6) is 0.
        for (int i = 0; i < kBlockSamples; i += 2) {
            const uint8_t byte = block[2 + i / 2];
            out[i] = int16_t(int16_t(uint16_t(byte << 12)) >> shift);
            out[i + 1] = int16_t(int16_t(uint16_t((byte & 0xF0) << 8)) >> shift);
        }
        vc.s1 = out[27];
        vc.s2 = out[26];
    } else {
        // Each sample depends on the one before: the limit is a branch that
        // almost never goes, which keeps it off that chain.
        int32_t s1 = vc.s1, s2 = vc.s2;
        for (int i = 0; i < kBlockSamples; i++) {
            const uint32_t nibble = (block[2 + i / 2] >> ((i & 1) * 4)) & 0xF;
            int32_t sample = (int16_t(uint16_t(nibble << 12)) >> shift) + ((f0 * s1 + f1 * s2 + 32) >> 6);
            if (__builtin_expect(uint32_t(sample + 32768) > 0xFFFFu, 0))
                sample = sample < 0 ? -32768 : 32767;
            s2 = s1;
            s1 = sample;
            out[i] = int16_t(sample);
        }
        vc.s1 = int16_t(s1);
        vc.s2 = int16_t(s2);
    }

    if (flags & FLAG_LOOP_START) {
        vc.repeat_addr = address;
        reg(uint32_t(v) * 16 + VOICE_REPEAT) = uint16_t(address >> 3);
    }
    vc.flags = flags;
    vc.sample_idx = 0;
    vc.cur_addr = (address + 16) & kRamMask;
    if (flags & FLAG_LOOP_END)
        spu.endx_latch |= 1u << v;
}

// What the shadow mix needs of a voice's frame: the block around its
// position (no history across blocks), the fraction and the envelope used.
inline void shadow_record(const SpuVoice& vc, SpuShadowVoice* rec) {
    const int32_t index = vc.sample_idx;
    for (int k = 0; k < 4; k++) {
        int32_t i = index - 1 + k;
        i = i < 0 ? 0 : i > kBlockSamples - 1 ? kBlockSamples - 1 : i;
        rec->samples[k] = vc.window[3 + i];
    }
    rec->t = float(vc.phase) / 4096.0f;
    rec->envelope = vc.env;
    rec->valid = 1;
}

// One frame of an active voice: its sample (with the envelope from before
// this frame's tick), then the envelope tick and the pitch advance. `rec`
// is null unless the shadow mix is recording this frame.
inline int32_t voice_frame(int v, bool noise, SpuShadowVoice* rec) {
    SpuVoice& vc = spu.voices[v];
    if (vc.sample_idx >= kBlockSamples)
        fetch_block(v);
    if (rec)
        shadow_record(vc, rec);
    int32_t raw;
    if (noise) {
        raw = int16_t(spu.noise_lfsr);
    } else {
        const uint32_t i = (vc.phase >> 4) & 0xFF;
        const int16_t* w = vc.window + vc.sample_idx; // w[3] is the current sample
        raw = int16_t(
            (kGauss[0xFF - i] * w[0] + kGauss[0x1FF - i] * w[1] + kGauss[0x100 + i] * w[2] + kGauss[i] * w[3]) >> 15);
    }
    // A 16-bit sample times a level of at most 0x7FFF, shifted by 15, stays
    // inside 16 bits: the limit this stage names never applies.
    const int32_t output = (raw * int32_t(vc.env)) >> 15;

    const uint32_t base = uint32_t(v) * 16;
    adsr_tick(vc, reg(base + VOICE_ADSR_LOW), reg(base + VOICE_ADSR_HIGH));
    vc.phase += reg(base + VOICE_PITCH) & 0x3FFF;
    const uint32_t whole = vc.phase >> 12;
    const uint32_t room = uint32_t(kBlockSamples - vc.sample_idx);
    const uint32_t steps = whole < room ? whole : room; // the rest waits for the next block
    vc.phase -= steps << 12;
    vc.sample_idx += int32_t(steps);
    return output;
}

// ---- Noise and capture -----------------------------------------------------

// The timer counts in wrapping arithmetic: a snapshot may hold any value.
void noise_step(uint16_t control) {
    spu.noise_timer = int32_t(uint32_t(spu.noise_timer) - (4 + ((control >> 8) & 3)));
    if (spu.noise_timer >= 0)
        return;
    const uint16_t lfsr = spu.noise_lfsr;
    const uint32_t parity = ((lfsr >> 15) ^ (lfsr >> 12) ^ (lfsr >> 11) ^ (lfsr >> 10)) & 1;
    spu.noise_lfsr = uint16_t((lfsr << 1) | (parity ^ 1));
    const uint32_t period = 0x20000u >> ((control >> 10) & 0xF);
    spu.noise_timer = int32_t(uint32_t(spu.noise_timer) + period);
    if (spu.noise_timer < 0)
        spu.noise_timer = int32_t(uint32_t(spu.noise_timer) + period);
}

inline void capture_write(uint32_t address, int32_t sample) {
    irq_test(address, address + 1);
    store16(address, sample);
}

// ---- Reverb ----------------------------------------------------------------

// The work area runs from the start register x 8 to the end of sound RAM;
// every address the unit forms wraps inside it.
uint32_t rev_address(uint32_t units, int32_t delta_bytes) {
    const uint32_t base = uint32_t(reg(REVERB_BASE)) * 8;
    const int32_t size = int32_t(SPU_RAM_BYTES - base);
    // Within +-0x100000: one add or subtract of the size wraps the usual
    // offsets; the division is left for a work area smaller than them.
    int32_t offset = int32_t(spu.rev_cur) - int32_t(base) + int32_t(units * 8) + delta_bytes;
    if (uint32_t(offset) >= uint32_t(size)) {
        offset += offset < 0 ? size : -size;
        if (uint32_t(offset) >= uint32_t(size)) {
            offset %= size;
            if (offset < 0)
                offset += size;
        }
    }
    return (base + uint32_t(offset)) & ~1u;
}

int32_t rev_read(uint32_t register_offset, int32_t delta_bytes) {
    const uint32_t address = rev_address(reg(register_offset), delta_bytes);
    irq_test(address, address);
    return load16(address);
}

void rev_write(uint32_t register_offset, int32_t value, int enable) {
    if (!enable)
        return;
    const uint32_t address = rev_address(reg(register_offset), 0);
    irq_test(address, address);
    store16(address, clamp16(value));
}

// One same-side or cross-side reflection: [m] follows the input and the
// wall reflection from [d] through the IIR filter on [m - 2].
void rev_reflect(uint32_t m, uint32_t d, int32_t in, int enable) {
    const int32_t wall = (rev_read(d, 0) * signed_reg(vWALL)) >> 15;
    const int32_t previous = rev_read(m, -2);
    const int64_t filtered = (int64_t(in + wall - previous) * signed_reg(vIIR)) >> 15;
    rev_write(m, int32_t(filtered) + previous, enable);
}

int32_t rev_comb(uint32_t m1, uint32_t m2, uint32_t m3, uint32_t m4) {
    return ((rev_read(m1, 0) * signed_reg(vCOMB1)) >> 15) + ((rev_read(m2, 0) * signed_reg(vCOMB2)) >> 15) +
           ((rev_read(m3, 0) * signed_reg(vCOMB3)) >> 15) + ((rev_read(m4, 0) * signed_reg(vCOMB4)) >> 15);
}

// The delayed sample is read again after the write: with a zero delay it
// is the value just written.
int32_t rev_all_pass(int32_t x, uint32_t m, uint32_t d, uint32_t v, int enable) {
    const int32_t delta = -int32_t(reg(d)) * 8;
    const int32_t coefficient = signed_reg(v);
    const int32_t x1 = x - ((rev_read(m, delta) * coefficient) >> 15);
    rev_write(m, x1, enable);
    return rev_read(m, delta) + ((clamp16(x1) * coefficient) >> 15);
}

void reverb_step(int in_l, int in_r, int enable) {
    const int32_t lin = (signed_reg(vLIN) * in_l) >> 15;
    const int32_t rin = (signed_reg(vRIN) * in_r) >> 15;
    rev_reflect(mLSAME, dLSAME, lin, enable);
    rev_reflect(mRSAME, dRSAME, rin, enable);
    rev_reflect(mLDIFF, dRDIFF, lin, enable);
    rev_reflect(mRDIFF, dLDIFF, rin, enable);
    int32_t l = rev_comb(mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4);
    int32_t r = rev_comb(mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4);
    l = rev_all_pass(l, mLAPF1, dAPF1, vAPF1, enable);
    r = rev_all_pass(r, mRAPF1, dAPF1, vAPF1, enable);
    l = rev_all_pass(l, mLAPF2, dAPF2, vAPF2, enable);
    r = rev_all_pass(r, mRAPF2, dAPF2, vAPF2, enable);
    spu.rev_out_l = (clamp16(l) * signed_reg(vLOUT)) >> 15;
    spu.rev_out_r = (clamp16(r) * signed_reg(vROUT)) >> 15;

    const uint32_t base = uint32_t(reg(REVERB_BASE)) * 8;
    const uint32_t next = (spu.rev_cur + 2) & 0x7FFFEu;
    spu.rev_cur = next <= base ? base : next;
}

// The unit steps at 22,050 Hz on the average of two input frames; its
// output is interpolated back to the full rate.
inline void reverb_frame(int32_t acc_l, int32_t acc_r, uint16_t control, int32_t* out_l, int32_t* out_r) {
    if (spu.rev_phase == 0) {
        spu.rev_in_hold_l = acc_l;
        spu.rev_in_hold_r = acc_r;
        *out_l = spu.rev_out_l;
        *out_r = spu.rev_out_r;
        spu.rev_phase = 1;
        return;
    }
    const int32_t in_l = clamp16(int32_t((int64_t(acc_l) + spu.rev_in_hold_l) >> 1));
    const int32_t in_r = clamp16(int32_t((int64_t(acc_r) + spu.rev_in_hold_r) >> 1));
    const int32_t previous_l = spu.rev_out_l, previous_r = spu.rev_out_r;
    reverb_step(in_l, in_r, (control & CONTROL_REVERB) ? 1 : 0);
    *out_l = int32_t((int64_t(previous_l) + spu.rev_out_l) >> 1);
    *out_r = int32_t((int64_t(previous_r) + spu.rev_out_r) >> 1);
    spu.rev_phase = 0;
}

// ---- CD-audio ring ---------------------------------------------------------

// Takes the oldest frame; false when the ring is empty.
inline bool cd_pop(int16_t* left, int16_t* right) {
    if (s_cd.frame_count == 0)
        return false;
    *left = s_cd_ring[s_cd.read_pos * 2];
    *right = s_cd_ring[s_cd.read_pos * 2 + 1];
    if (++s_cd.read_pos == SPU_CD_RING_FRAMES)
        s_cd.read_pos = 0;
    s_cd.frame_count--;
    return true;
}

// ---- The mix ---------------------------------------------------------------

// One call's frames with the SPU enabled. kWithVoices is false when no voice
// was active at the start of the call: the voice sweeps and the voice loop
// are skipped, which changes nothing else. kTap fills the shadow mix's
// records of the call's first 2,048 frames.
template <bool kWithVoices, bool kTap> int32_t mix_frames(int16_t* out, int frames, SpuShadowFrame* tap) {
    const uint16_t control = reg(CONTROL);
    const uint32_t noise_mask = reg_pair(NON_LOW);
    const uint32_t reverb_mask = reg_pair(EON_LOW);
    const int32_t cd_volume_l = signed_reg(CD_VOLUME_LEFT);
    const int32_t cd_volume_r = signed_reg(CD_VOLUME_RIGHT);
    // Registers do not change during a call: the voice volumes in sweep
    // mode, bit 2v left and 2v + 1 right, in the order they tick.
    uint64_t voice_sweeps = 0;
    for (uint32_t v = 0; v < kVoices; v++) {
        if (reg(v * 16 + VOICE_VOLUME_LEFT) & 0x8000)
            voice_sweeps |= uint64_t(1) << (2 * v);
        if (reg(v * 16 + VOICE_VOLUME_RIGHT) & 0x8000)
            voice_sweeps |= uint64_t(1) << (2 * v + 1);
    }
    int32_t peak = 0;
    for (int f = 0; f < frames; f++) {
        const int32_t main_l = effective_volume(reg(MAIN_VOLUME_LEFT), spu.main_sweeps[0]);
        const int32_t main_r = effective_volume(reg(MAIN_VOLUME_RIGHT), spu.main_sweeps[1]);
        sweep_env_step(&spu.main_sweeps[0], reg(MAIN_VOLUME_LEFT));
        sweep_env_step(&spu.main_sweeps[1], reg(MAIN_VOLUME_RIGHT));
        SpuShadowFrame* record = kTap && f < kShadowTapFrames ? &tap[f] : nullptr;
        if (kTap && record) {
            record->main_left = int16_t(main_l / 2);
            record->main_right = int16_t(main_r / 2);
            record->enabled = 1;
        }

        int32_t dry_l = 0, dry_r = 0, wet_l = 0, wet_r = 0;
        int32_t capture1 = 0, capture3 = 0;
        if (kWithVoices) {
            for (uint64_t pending = voice_sweeps; pending; pending &= pending - 1) {
                const uint32_t bit = uint32_t(__builtin_ctzll(pending));
                sweep_env_tick(&spu.voice_sweeps[bit >> 1][bit & 1], reg((bit >> 1) * 16 + (bit & 1) * 2));
            }
            for (int v = 0; v < kVoices; v++) {
                if (!spu.voices[v].active)
                    continue;
                SpuShadowVoice* voice_record = kTap && record ? &record->voices[v] : nullptr;
                const int32_t sample = voice_frame(v, noise_mask >> v & 1, voice_record);
                const uint32_t base = uint32_t(v) * 16;
                const int32_t volume_l = effective_volume(reg(base + VOICE_VOLUME_LEFT), spu.voice_sweeps[v][0]);
                const int32_t volume_r = effective_volume(reg(base + VOICE_VOLUME_RIGHT), spu.voice_sweeps[v][1]);
                if (kTap && voice_record) {
                    voice_record->volume_left = int16_t(volume_l / 2);
                    voice_record->volume_right = int16_t(volume_r / 2);
                }
                const int32_t l = (sample * volume_l) >> 15;
                const int32_t r = (sample * volume_r) >> 15;
                dry_l += l;
                dry_r += r;
                if (reverb_mask >> v & 1) {
                    wet_l += l;
                    wet_r += r;
                }
                if (v == 1)
                    capture1 = sample;
                else if (v == 3)
                    capture3 = sample;
            }
            if (f < kMaxBlockFrames) {
                s_voice_sum[f * 2] = int16_t(clamp16(dry_l));
                s_voice_sum[f * 2 + 1] = int16_t(clamp16(dry_r));
            }
        }

        int16_t cd_l = 0, cd_r = 0;
        const bool have_cd = cd_pop(&cd_l, &cd_r);
        if (control & CONTROL_CD_AUDIO) {
            if (have_cd) {
                const int32_t l = (cd_l * cd_volume_l) >> 15;
                const int32_t r = (cd_r * cd_volume_r) >> 15;
                dry_l += l;
                dry_r += r;
                if (control & CONTROL_CD_REVERB) {
                    wet_l += l;
                    wet_r += r;
                }
            } else if (s_cd.push_frames) {
                s_cd.underflow_frames++;
            }
        }

        const uint32_t capture = spu.capture_pos;
        capture_write(capture, cd_l);
        capture_write(capture + 0x400, cd_r);
        capture_write(capture + 0x800, capture1);
        capture_write(capture + 0xC00, capture3);
        spu.capture_pos = (capture + 2) & 0x3FF;

        noise_step(control);

        int32_t reverb_l, reverb_r;
        reverb_frame(wet_l, wet_r, control, &reverb_l, &reverb_r);

        // The reverb pair is restored unchecked from a snapshot: the sum is
        // formed wide so no value there can overflow it.
        int32_t left = (clamp_wide16(int64_t(dry_l) + reverb_l) * main_l) >> 15;
        int32_t right = (clamp_wide16(int64_t(dry_r) + reverb_r) * main_r) >> 15;
        if (left > 32767)
            left = 32767;
        if (right > 32767)
            right = 32767;
        out[f * 2] = int16_t(left);
        out[f * 2 + 1] = int16_t(right);
        if (left | right) {
            s_stats.nonzero_frames++;
            const int32_t magnitude_l = left < 0 ? -left : left;
            const int32_t magnitude_r = right < 0 ? -right : right;
            if (magnitude_l > peak)
                peak = magnitude_l;
            if (magnitude_r > peak)
                peak = magnitude_r;
        }
    }
    return peak;
}

// Tap 3 takes the voice sums of a call's first 2,048 frames and silence for
// the rest.
void send_voice_sum(int frames, bool with_voices) {
    int sent = 0;
    if (with_voices) {
        sent = frames < kMaxBlockFrames ? frames : kMaxBlockFrames;
        audio_trace_pcm(AUDIO_TAP_VOICE_SUM, s_voice_sum, sent);
    }
    while (sent < frames) {
        const int piece = frames - sent < kMaxBlockFrames ? frames - sent : kMaxBlockFrames;
        audio_trace_pcm(AUDIO_TAP_VOICE_SUM, s_silence, piece);
        sent += piece;
    }
}

// ---- Snapshot section ------------------------------------------------------

// The section's fields in order, for both directions: one list keeps the
// writer and the reader in step.
struct SectionWriter {
    uint8_t* p;
    void operator()(uint8_t v) { *p++ = v; }
    void operator()(uint16_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p += 2;
    }
    void operator()(int16_t v) { (*this)(uint16_t(v)); }
    void operator()(uint32_t v) {
        for (int i = 0; i < 4; i++)
            *p++ = uint8_t(v >> (8 * i));
    }
    void operator()(int32_t v) { (*this)(uint32_t(v)); }
};

struct SectionReader {
    const uint8_t* p;
    void operator()(uint8_t& v) { v = *p++; }
    void operator()(uint16_t& v) {
        v = uint16_t(p[0] | p[1] << 8);
        p += 2;
    }
    void operator()(int16_t& v) {
        uint16_t u;
        (*this)(u);
        v = int16_t(u);
    }
    void operator()(uint32_t& v) {
        v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
    }
    void operator()(int32_t& v) {
        uint32_t u;
        (*this)(u);
        v = int32_t(u);
    }
};

template <class Io, class State> void section_fields(Io& io, State& s) {
    for (uint16_t& r : s.regs)
        io(r);
    for (int v = 0; v < kVoices; v++) {
        auto& vc = s.voices[v];
        io(vc.active);
        io(vc.cur_addr);
        io(vc.repeat_addr);
        for (int i = 0; i < kBlockSamples; i++)
            io(vc.window[3 + i]);
        for (int i = 0; i < 3; i++)
            io(vc.window[i]);
        io(vc.sample_idx);
        io(vc.phase);
        io(vc.s1);
        io(vc.s2);
        io(vc.flags);
        io(vc.env);
        io(vc.env_counter);
        io(vc.env_phase);
        for (auto& sweep : s.voice_sweeps[v]) {
            io(sweep.level);
            io(sweep.counter);
        }
    }
    io(s.transfer_addr);
    io(s.key_on_count);
    io(s.endx_latch);
    io(s.kon_latch);
    io(s.koff_latch);
    io(s.irq_flag);
    io(s.noise_lfsr);
    io(s.noise_timer);
    io(s.rev_cur);
    io(s.rev_phase);
    io(s.rev_in_hold_l);
    io(s.rev_in_hold_r);
    io(s.rev_out_l);
    io(s.rev_out_r);
    io(s.capture_pos);
    for (auto& sweep : s.main_sweeps) {
        io(sweep.level);
        io(sweep.counter);
    }
}

// A shared savestate is outside input: every index and address it sets
// must keep the mix inside the decoded block, the capture buffers and
// sound RAM.
bool section_valid(const SpuState& s) {
    for (const SpuVoice& vc : s.voices) {
        if (vc.active > 1 || vc.sample_idx < 0 || vc.sample_idx > kBlockSamples || vc.env > 0x7FFF ||
            vc.env_phase > PHASE_RELEASE || vc.cur_addr > kRamMask || vc.repeat_addr > kRamMask)
            return false;
    }
    return s.transfer_addr <= kRamMask && (s.capture_pos & 1) == 0 && s.capture_pos <= 0x3FE && (s.rev_cur & 1) == 0 &&
           s.rev_cur <= 0x7FFFE && s.rev_phase <= 1 && s.irq_flag <= 1;
}

uint8_t s_digest_scratch[SPU_SNAPSHOT_BYTES];

uint32_t active_mask() {
    uint32_t mask = 0;
    for (int v = 0; v < kVoices; v++)
        if (spu.voices[v].active)
            mask |= 1u << v;
    return mask;
}

} // namespace

extern "C" {

// ---- Lifecycle -------------------------------------------------------------

void spu_init(void) {
    memset(spu_ram, 0, sizeof spu_ram);
    spu = SpuState{};
    s_stats = SpuStats{};
    clear_events();
    spu_cd_audio_reset();
    spu_shadow_reset();
}

// ---- Registers -------------------------------------------------------------

uint32_t spu_read(uint32_t address) {
    if (address < kWindowBase || address > kReadEnd)
        return 0;
    const uint32_t offset = (address - kWindowBase) & ~1u;
    if (offset >= CURRENT_VOLUMES_END)
        return 0;
    if (offset >= CURRENT_VOLUMES) {
        const uint32_t v = (offset - CURRENT_VOLUMES) >> 2;
        const uint32_t side = (offset >> 1) & 1;
        return uint16_t(effective_volume(reg(v * 16 + side * 2), spu.voice_sweeps[v][side]));
    }
    if (offset < MAIN_VOLUME_LEFT) {
        const uint32_t v = offset >> 4;
        switch (offset & 0xF) {
        case VOICE_VOLUME_LEFT:
        case VOICE_VOLUME_RIGHT: {
            const uint32_t side = (offset >> 1) & 1;
            return (reg(offset) & 0x8000) ? uint16_t(spu.voice_sweeps[v][side].level) : reg(offset);
        }
        case VOICE_ENVELOPE:
            return spu.voices[v].env;
        default:
            return reg(offset);
        }
    }
    switch (offset) {
    case MAIN_VOLUME_LEFT:
    case MAIN_VOLUME_RIGHT:
    case CURRENT_MAIN_LEFT:
    case CURRENT_MAIN_RIGHT: {
        const uint32_t side = (offset >> 1) & 1;
        const uint32_t main = MAIN_VOLUME_LEFT + side * 2;
        return (reg(main) & 0x8000) ? uint16_t(spu.main_sweeps[side].level) : reg(main);
    }
    case ENDX_LOW:
        return spu.endx_latch & 0xFFFF;
    case ENDX_HIGH:
        return spu.endx_latch >> 16;
    case STATUS: {
        const uint16_t control = reg(CONTROL);
        return (control & 0x3F) | uint32_t(spu.irq_flag) << 6 | uint32_t((control >> 5) & 1) << 7 |
               ((spu.capture_pos >> 9) & 1) << 11;
    }
    default:
        return reg(offset);
    }
}

void spu_write(uint32_t address, uint32_t value) {
    const uint16_t v = uint16_t(value);
    audio_trace_event(AUDIO_EV_REG, address, v);
    if (address < kWindowBase || address > kWriteEnd)
        return;
    const uint32_t offset = (address - kWindowBase) & ~1u;
    reg(offset) = v;
    if (offset < MAIN_VOLUME_LEFT) {
        const uint32_t voice = offset >> 4;
        switch (offset & 0xF) {
        case VOICE_VOLUME_LEFT:
        case VOICE_VOLUME_RIGHT: {
            SpuSweepEnv& sweep = spu.voice_sweeps[voice][(offset >> 1) & 1];
            if (!(v & 0x8000))
                sweep.level = int16_t(uint16_t(v << 1));
            sweep.counter = 0;
            break;
        }
        case VOICE_REPEAT:
            spu.voices[voice].repeat_addr = (uint32_t(v) * 8) & kLastBlock;
            break;
        default:
            break;
        }
        return;
    }
    switch (offset) {
    case MAIN_VOLUME_LEFT:
    case MAIN_VOLUME_RIGHT: {
        SpuSweepEnv& sweep = spu.main_sweeps[(offset >> 1) & 1];
        if (!(v & 0x8000))
            sweep.level = int16_t(uint16_t(v << 1));
        sweep.counter = 0;
        break;
    }
    case KON_LOW:
        spu.kon_latch = (spu.kon_latch & 0xFFFF0000u) | v;
        key_on(v);
        break;
    case KON_HIGH:
        spu.kon_latch = (spu.kon_latch & 0xFFFFu) | uint32_t(v) << 16;
        key_on(uint32_t(v) << 16);
        break;
    case KOFF_LOW:
        spu.koff_latch = (spu.koff_latch & 0xFFFF0000u) | v;
        key_off(v);
        break;
    case KOFF_HIGH:
        spu.koff_latch = (spu.koff_latch & 0xFFFFu) | uint32_t(v) << 16;
        key_off(uint32_t(v) << 16);
        break;
    case REVERB_BASE:
        spu.rev_cur = uint32_t(v) * 8;
        break;
    case IRQ_ADDRESS:
        irq_test(spu.transfer_addr, spu.transfer_addr + 1);
        break;
    case TRANSFER_ADDRESS:
        spu.transfer_addr = uint32_t(v) * 8;
        irq_test(spu.transfer_addr, spu.transfer_addr);
        break;
    case TRANSFER_DATA:
        irq_test(spu.transfer_addr, spu.transfer_addr + 1);
        if (spu.transfer_addr + 1 <= kRamMask)
            store16(spu.transfer_addr, v);
        spu.transfer_addr = (spu.transfer_addr + 2) & kRamMask;
        break;
    case CONTROL:
        if (v & CONTROL_IRQ)
            irq_test(spu.transfer_addr, spu.transfer_addr + 1);
        else
            spu.irq_flag = 0;
        break;
    default:
        break;
    }
}

// ---- Rendering -------------------------------------------------------------

void spu_render(int16_t* out, int frames) {
    if (!out || frames <= 0)
        return;
    int32_t peak = 0;
    SpuShadowFrame* tap = spu_shadow_tap_begin(frames);
    if (reg(CONTROL) & CONTROL_ENABLE) {
        bool any_active = false;
        for (const SpuVoice& vc : spu.voices)
            any_active |= vc.active != 0;
        if (tap)
            peak = any_active ? mix_frames<true, true>(out, frames, tap) : mix_frames<false, true>(out, frames, tap);
        else
            peak = any_active ? mix_frames<true, false>(out, frames, nullptr)
                              : mix_frames<false, false>(out, frames, nullptr);
        send_voice_sum(frames, any_active);
    } else {
        memset(out, 0, size_t(frames) * 2 * sizeof(int16_t));
    }
    s_stats.render_frames += uint64_t(frames);
    s_stats.last_peak = peak;
    if (peak > s_stats.peak)
        s_stats.peak = peak;
    if (spu_shadow_enabled())
        spu_shadow_process(out, frames);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, out, frames);
}

// ---- RAM transfers ---------------------------------------------------------

void spu_dma_write(uint32_t word) {
    const uint32_t address = spu.transfer_addr;
    irq_test(address, address + 3);
    if (address + 3 <= kRamMask) {
        store16(address, int32_t(word & 0xFFFF));
        store16(address + 2, int32_t(word >> 16));
    }
    spu.transfer_addr = (address + 4) & kRamMask;
}

uint32_t spu_dma_read(void) {
    const uint32_t address = spu.transfer_addr;
    irq_test(address, address + 3);
    uint32_t word = 0;
    if (address + 3 <= kRamMask)
        word = uint32_t(spu_ram[address]) | uint32_t(spu_ram[address + 1]) << 8 | uint32_t(spu_ram[address + 2]) << 16 |
               uint32_t(spu_ram[address + 3]) << 24;
    spu.transfer_addr = (address + 4) & kRamMask;
    return word;
}

int spu_dma_ready(void) {
    return 1;
}

// ---- CD-audio ring ---------------------------------------------------------

void spu_cd_audio_push(const int16_t* frames, int count) {
    if (!frames || count <= 0)
        return;
    s_cd.push_frames += uint64_t(count);
    uint32_t n = uint32_t(count);
    if (n > SPU_CD_RING_FRAMES) {
        const uint32_t excess = n - SPU_CD_RING_FRAMES;
        s_cd.overflow_frames += excess;
        frames += size_t(excess) * 2;
        n = SPU_CD_RING_FRAMES;
    }
    if (s_cd.frame_count + n > SPU_CD_RING_FRAMES) {
        const uint32_t excess = s_cd.frame_count + n - SPU_CD_RING_FRAMES;
        s_cd.read_pos = (s_cd.read_pos + excess) % SPU_CD_RING_FRAMES;
        s_cd.frame_count -= excess;
        s_cd.overflow_frames += excess;
    }
    const uint32_t first = n < SPU_CD_RING_FRAMES - s_cd.write_pos ? n : SPU_CD_RING_FRAMES - s_cd.write_pos;
    memcpy(s_cd_ring + size_t(s_cd.write_pos) * 2, frames, size_t(first) * 4);
    memcpy(s_cd_ring, frames + size_t(first) * 2, size_t(n - first) * 4);
    s_cd.write_pos = (s_cd.write_pos + n) % SPU_CD_RING_FRAMES;
    s_cd.frame_count += n;
    audio_trace_pcm(AUDIO_TAP_CD_IN, frames, int(n));
    audio_trace_event(AUDIO_EV_CD_PUSH, uint32_t(psx_get_cycle_count()), s_cd.frame_count);
}

void spu_cd_audio_reset(void) {
    s_cd = CdRing{};
}

// ---- Snapshot section ------------------------------------------------------

int spu_snapshot_bytes(void) {
    return SPU_SNAPSHOT_BYTES;
}

void spu_snapshot_write(uint8_t* buffer) {
    if (!buffer)
        return;
    SectionWriter writer{buffer};
    section_fields(writer, spu);
}

int spu_snapshot_read(const uint8_t* buffer, int length) {
    if (!buffer || length != SPU_SNAPSHOT_BYTES)
        return 0;
    static SpuState incoming;
    SectionReader reader{buffer};
    section_fields(reader, incoming);
    if (!section_valid(incoming))
        return 0;
    spu = incoming;
    return 1;
}

void spu_snapshot_part_digests(SpuPartDigests* out) {
    if (!out)
        return;
    spu_snapshot_write(s_digest_scratch);
    out->registers = crc32_compute(s_digest_scratch, 512);
    out->voices = crc32_compute(s_digest_scratch + 512, 3056 - 512);
    out->rest = crc32_compute(s_digest_scratch + 3056, SPU_SNAPSHOT_BYTES - 3056);
}

uint8_t* spu_get_ram(void) {
    return spu_ram;
}

uint8_t* spu_get_ram_ptr(void) {
    return spu_ram;
}

int spu_get_ram_bytes(void) {
    return int(SPU_RAM_BYTES);
}

uint32_t spu_ram_peek(uint32_t address, void* out, uint32_t length) {
    if (!out || address > kRamMask)
        return 0;
    const uint32_t n = length < SPU_RAM_BYTES - address ? length : SPU_RAM_BYTES - address;
    memcpy(out, spu_ram + address, n);
    return n;
}

// ---- Debug access ----------------------------------------------------------

void spu_debug_info(SpuDebugInfo* out) {
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    out->control = reg(CONTROL);
    out->active_mask = active_mask();
    out->main_volume_left = int16_t(effective_volume(reg(MAIN_VOLUME_LEFT), spu.main_sweeps[0]) >> 1);
    out->main_volume_right = int16_t(effective_volume(reg(MAIN_VOLUME_RIGHT), spu.main_sweeps[1]) >> 1);
    out->cd_volume_left = signed_reg(CD_VOLUME_LEFT);
    out->cd_volume_right = signed_reg(CD_VOLUME_RIGHT);
    out->key_on_count = spu.key_on_count;
    out->render_frames = s_stats.render_frames;
    out->nonzero_frames = s_stats.nonzero_frames;
    out->last_peak = s_stats.last_peak;
    out->peak = s_stats.peak;
    out->cd_frame_count = s_cd.frame_count;
    out->cd_push_frames = s_cd.push_frames;
    out->cd_overflow_frames = s_cd.overflow_frames;
    out->cd_underflow_frames = s_cd.underflow_frames;
}

void spu_get_voice_state(uint32_t voice, SpuVoiceState* out) {
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    if (voice >= uint32_t(kVoices))
        return;
    const uint32_t base = voice * 16;
    const SpuVoice& vc = spu.voices[voice];
    out->active = vc.active;
    out->volume_left = reg(base + VOICE_VOLUME_LEFT);
    out->volume_right = reg(base + VOICE_VOLUME_RIGHT);
    out->pitch = reg(base + VOICE_PITCH);
    out->start_address = reg(base + VOICE_START);
    out->adsr_low = reg(base + VOICE_ADSR_LOW);
    out->adsr_high = reg(base + VOICE_ADSR_HIGH);
    out->repeat_address = reg(base + VOICE_REPEAT);
    out->cur_addr = vc.cur_addr;
    out->repeat_addr = vc.repeat_addr;
    out->flags = vc.flags;
    out->sample_idx = uint8_t(vc.sample_idx);
    out->phase = uint16_t(vc.phase);
    out->env = vc.env;
    out->env_phase = vc.env_phase;
    out->effective_left = int16_t(effective_volume(reg(base + VOICE_VOLUME_LEFT), spu.voice_sweeps[voice][0]));
    out->effective_right = int16_t(effective_volume(reg(base + VOICE_VOLUME_RIGHT), spu.voice_sweeps[voice][1]));
}

void spu_get_global_state(SpuGlobalState* out) {
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    out->control = reg(CONTROL);
    out->main_volume_left = reg(MAIN_VOLUME_LEFT);
    out->main_volume_right = reg(MAIN_VOLUME_RIGHT);
    out->kon_latch = spu.kon_latch;
    out->koff_latch = spu.koff_latch;
    out->pmon = reg(PMON_LOW) | uint32_t(reg(PMON_LOW + 2)) << 16;
    out->non = reg(NON_LOW) | uint32_t(reg(NON_LOW + 2)) << 16;
    out->eon = reg(EON_LOW) | uint32_t(reg(EON_LOW + 2)) << 16;
    out->endx = spu.endx_latch;
    out->active_mask = active_mask();
    out->irq_flag = spu.irq_flag;
    out->reverb_enable = (reg(CONTROL) & CONTROL_REVERB) ? 1 : 0;
    out->reverb_base = uint32_t(reg(REVERB_BASE)) * 8;
    out->irq_address = uint32_t(reg(IRQ_ADDRESS)) * 8;
    out->rev_cur = spu.rev_cur;
    out->capture_pos = spu.capture_pos;
    out->noise_lfsr = spu.noise_lfsr;
    for (int v = 0; v < kVoices; v++) {
        if (reg(uint32_t(v) * 16 + VOICE_VOLUME_LEFT) & 0x8000)
            out->left_sweep_mask |= 1u << v;
        if (reg(uint32_t(v) * 16 + VOICE_VOLUME_RIGHT) & 0x8000)
            out->right_sweep_mask |= 1u << v;
    }
    out->main_sweep_flags = ((reg(MAIN_VOLUME_LEFT) >> 15) & 1) | ((reg(MAIN_VOLUME_RIGHT) >> 15) & 1) << 1;
}

const int16_t* spu_gauss_table(void) {
    return kGauss;
}

uint64_t spu_event_total(void) {
    return s_event_seq;
}

uint32_t spu_event_get(SpuEvent* out, uint32_t max) {
    if (!out || max == 0)
        return 0;
    uint64_t n = s_event_seq < SPU_EVENT_CAPACITY ? s_event_seq : SPU_EVENT_CAPACITY;
    if (n > max)
        n = max;
    const uint32_t first = (s_event_idx - uint32_t(n)) & kEventMask;
    for (uint32_t i = 0; i < uint32_t(n); i++)
        out[i] = s_events[(first + i) & kEventMask];
    return uint32_t(n);
}

void spu_event_reset(void) {
    clear_events();
}

} // extern "C"
