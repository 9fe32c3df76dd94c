// The first-run setup host started with a display but told to skip the
// launcher: the start ends as without a display.
#include "tests/host/main_run.h"
#include "tests/support/last_run_report.h"

#include <gtest/gtest.h>

TEST(ProductMainDisplay, FirstRunWithDisplayExplainsTheSetupHost) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X display";
    main_run::Options o;
    o.keep_display = true;
    o.env = {{"PSX_NO_LAUNCHER", "1"}};
    const main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, o);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind("tarnis: main() entered\n", 0), 0u) << r.out;
    EXPECT_TRUE(main_run::ends_with(r.out, main_run::kSetupHostEnd)) << r.out;
    EXPECT_EQ(test_support::last_run_report_reason(r.dir + "/psx_last_run_report.json"), "atexit");
    for (const char* name : {"settings.toml", "bios.cfg", "disc.cfg"})
        EXPECT_FALSE(r.has_file(name)) << name << " was written";
}
