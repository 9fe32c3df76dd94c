/*
 * Runs the shared GTE program on the host GTE with a zeroed CPUState. After each command it
 * records data registers 0..31 and then control registers 0..31, the same layout the guest stores.
 * A second expansion drops every load and keeps only the command words, in order.
 */
#include "gte_sequence_replay.h"

#include "gpu/gte/gte.h"
#include "gte_sequence.h"

namespace gte_test {

std::vector<GteWords> gte_sequence_replay() {
    CPUState cpu{};
    std::vector<GteWords> records;
    auto record = [&] {
        GteWords w;
        for (uint32_t i = 0; i < 32; i++) {
            w[i] = gte_read_data(&cpu, i);
            w[32 + i] = gte_read_ctrl(&cpu, i);
        }
        records.push_back(w);
    };
#define CTRL(i, v) gte_write_ctrl(&cpu, i, v);
#define DATA(i, v) gte_write_data(&cpu, i, v);
// There is no RAM here, so an LWC2 becomes a direct data write of the same word.
#define LOAD(i, v) gte_write_data(&cpu, i, v);
#define CMD(c)                                                                                                         \
    gte_execute(&cpu, c);                                                                                              \
    record();
    GTE_SEQUENCE(CTRL, DATA, LOAD, CMD)
#undef CTRL
#undef DATA
#undef LOAD
#undef CMD
    return records;
}

std::vector<uint32_t> gte_sequence_commands() {
    std::vector<uint32_t> commands;
#define IGNORE(i, v)
#define CMD(c) commands.push_back(c);
    GTE_SEQUENCE(IGNORE, IGNORE, IGNORE, CMD)
#undef IGNORE
#undef CMD
    return commands;
}

} // namespace gte_test
