// The loader's start-up switches, one binary per setting (the environment is
// read once per process): the message each writes and its effect.
#include "loader/overlay_loader.h"

#include "tests/loader/library_builder.h"

#include "config/codegen_hash.h"

#include <stdio.h>
#include <unistd.h>

using namespace loader_test;

namespace {

class LoaderEnvironment : public RamFixture {
  protected:
    TempDir root;
    void init() { overlay_loader_init(root.path().c_str(), "game", 0); }
};

// The branch is chosen by which variable the process was started with, tested in this order, so
// with several set only the first counts. Each expected message also pins the value the variable
// must hold.
TEST_F(LoaderEnvironment, SwitchTakesEffect) {
    if (getenv("PSX_NATIVE_BLOCK")) {
        init();
        // Two forms of one address, 0x80012345 and 0x12345, give a single entry: 0x80012345 &
        // 0x1FFFFFFF is 0x12345, the value the list then holds.
        EXPECT_EQ(last_msg(), "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80012345 0x12345'");
        uint32_t list[4] = {};
        // The list has room for 4 entries; the return value is the count actually copied.
        ASSERT_EQ(overlay_loader_native_block_list(list, 4), 1);
        EXPECT_EQ(list[0], 0x12345u);
    } else if (getenv("PSX_OVERLAY_IRQ_RATELIMIT")) {
        init();
        EXPECT_EQ(last_msg(), "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)");
        int32_t flag = 0;
        uint32_t limit = 0;
        overlay_loader_get_irq_suppress(&flag, &limit, nullptr);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(limit, 1u);
    } else if (getenv("PSX_OVERLAY_CACHE_INVENTORY")) {
        // The library is built before init, so the scan that init runs finds it; its name gives
        // region 0x00010000 and key deadbeef.
        const std::string gcc = TarnisV4::overlay_cache_directories(root.path(), "game", 0).gcc;
        make_dirs(gcc);
        Library lib;
        lib.functions = {{0x80010000, {0x03E00008, 0}, "cpu->pc = cpu->gpr[31];"},
                         {0x80010010, {0x03E00008, 0}, "cpu->pc = cpu->gpr[31];"}};
        ASSERT_TRUE(build_library(lib, gcc + "/00010000_deadbeef.so"));
        // stderr goes to a file for the length of the scan.
        const std::string capture = root.path() + "/stderr.txt";
        // Flushing before the redirect keeps earlier buffered output out of the capture, and the
        // dup keeps the real descriptor 2 so it can be put back.
        fflush(stderr);
        const int saved = dup(2);
        FILE* f = freopen(capture.c_str(), "w", stderr);
        ASSERT_NE(f, nullptr);
        init();
        // This flush pushes everything the scan wrote into the file before descriptor 2 is
        // restored and the file is read.
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::ifstream in(capture);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The region comes from the file name and functions=2 from the two F lines in the
        // manifest.
        EXPECT_EQ(text, "overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"
                        "  [0] 00010000_deadbeef.so (region=0x00010000, functions=2)\n");
    } else {
        GTEST_SKIP() << "run through one of the setting entries";
    }
}

} // namespace
