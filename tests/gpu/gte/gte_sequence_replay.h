// Host side of the shared GTE program (gte_sequence.h): the same loads and
// commands through the C entry points on a CPUState, recorded the way the
// guest program stores them, so that an interpreter run of the guest program
// can be compared word for word.
#pragma once

#include <array>
#include <stdint.h>
#include <vector>

namespace gte_test {

// One record: data registers 0..31, then control registers 0..31.
using GteWords = std::array<uint32_t, 64>;

// The record after each command of the program, in order.
std::vector<GteWords> gte_sequence_replay();

// The program's command words (bits 0-24), in order.
std::vector<uint32_t> gte_sequence_commands();

} // namespace gte_test
