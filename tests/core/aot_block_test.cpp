// PSX_AOT_BLOCK is parsed once per process, on the first exact range test:
// this binary runs with it set.
#include "core/bus.h"
#include "core/dirty_ram.h"
#include "tests/core/machine_fixture.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The variable is installed for the whole binary before any test runs, since the value is parsed
// only once. It lists one range and one single address.
[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_AOT_BLOCK", "0x80010000-0x80010fff, 0x80020000"}});

class AotBlock : public machine_test::Machine {};

TEST_F(AotBlock, ArmsTwoRangesAndRefusesTheirFunctions) {
    static uint8_t reference[0x20000];
    // The 0x20000 bytes of RAM from offset 0x10000 are registered as the reference text image,
    // covering both blocked addresses.
    memcpy(reference, memory_get_ram_ptr() + 0x10000, sizeof reference);
    dirty_ram_register_text_image(0x10000, reference, sizeof reference);
    const DirtyRamRange range[] = {{0x80010800u, 0x10}};

    testing::internal::CaptureStderr();
    // This first call parses the variable, so stderr is captured around it to catch the single
    // "armed" line.
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(range, 1, 0x80010800u), 0) << "inside the pair";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarnis: PSX_AOT_BLOCK armed with 2 ranges\n");

    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(range, 1, 0x80010FFFu), 0) << "high end inclusive";
    // 0x00020000 is refused like 0x80020000, so a match ignores the top address bits.
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(range, 1, 0x00020000u), 0) << "the single address";
    // 0x80020004 lies past the single address and 0x80011000 one past the first range's high end,
    // so both are allowed.
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(range, 1, 0x80020004u), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(range, 1, 0x80011000u), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(range, 1), 0) << "entry 0: the first range's address is the key";
}

} // namespace
