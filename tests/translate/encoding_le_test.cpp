// The dispatch encoder's byte order is read once per process: this binary
// runs with PSX_XLATE_LE=1.
#include "tests/support/scoped_env.h"
#include "translate/sjis_text.h"

#include <gtest/gtest.h>

#include <vector>

[[maybe_unused]] ::testing::Environment* const g_environment =
    test_support::binary_environment({{"PSX_XLATE_LE", "1"}});

TEST(FullWidthEncodersLittleEndian, DispatchEncoderWritesLowByteFirst) {
    std::vector<uint8_t> out;
    sj_transcode("Hi!\n", &out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x67, 0x82, 0x89, 0x82, 0x49, 0x81, 0x0A}));
}
