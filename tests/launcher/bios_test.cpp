// The BIOS status of the launcher model, from the host's check or, without
// one, from the file itself.
#include "tests/launcher/model_fixture.h"

namespace {

using namespace model_test;

// Each case starts from a fresh fake host, tells it how to answer through bios_answer and the bios
// fields, and builds a model from the case's settings and config. It then checks the three
// outputs: usable, needs-generate and message. The OpenBIOS rows use an empty bios_path and show
// two rules. Such a path is never marked as needing a build, even when the host asks for one. An
// empty host message becomes "Using OpenBIOS." only while the BIOS is usable; "OpenBIOS refused"
// keeps the empty text.
TEST(LauncherBios, Status) {
    test_support::TempDir dir;
    const std::string present = dir.path + "/scph.bin";
    write_text(present, std::string(16, 'b'));
    std::filesystem::create_directories(dir.path + "/folder.bin");
    // None leaves config.bios_verify null. Silent installs the fake callback, but the host has no
    // answer to give, so the model reports "BIOS verification failed." Answers passes the row's
    // usable, needs_generate and message through.
    enum Callback { None, Answers, Silent };
    struct Case {
        const char* what;
        bool offer_bios;
        std::string path;
        Callback callback;
        int usable, needs_generate; // what the callback says
        const char* callback_message;
        bool want_usable, want_needs_generate;
        const char* want_message;
    } cases[] = {
        {"not offered", false, dir.path + "/missing.bin", Silent, 0, 0, "", true, false, ""},
        {"a missing file, no check", true, dir.path + "/missing.bin", None, 0, 0, "", false, false,
         "BIOS file not found."},
        {"a folder, no check", true, dir.path + "/folder.bin", None, 0, 0, "", false, false, "BIOS file not found."},
        {"a file, no check", true, present, None, 0, 0, "", true, false, ""},
        {"OpenBIOS, no check", true, "", None, 0, 0, "", true, false, "Using OpenBIOS."},
        {"a check that does not answer", true, present, Silent, 1, 0, "", false, false, "BIOS verification failed."},
        {"OpenBIOS, a check that does not answer", true, "", Silent, 1, 0, "", false, false,
         "BIOS verification failed."},
        {"a check that wants a build", true, present, Answers, 1, 1, "Generate first.", true, true, "Generate first."},
        {"OpenBIOS never needs a build", true, "", Answers, 1, 1, "", true, false, "Using OpenBIOS."},
        {"OpenBIOS refused", true, "", Answers, 0, 0, "", false, false, ""},
        {"OpenBIOS with the host's words", true, "", Answers, 1, 0, "Using bundled OpenBIOS.", true, false,
         "Using bundled OpenBIOS."},
    };
    for (const Case& c : cases) {
        // A fresh host per case keeps bios_asked holding only this case's request, which the check
        // at the end of the loop depends on.
        FreshHost fresh;
        host().bios_answer = c.callback == Answers;
        host().bios.usable = c.usable;
        host().bios.needs_generate = c.needs_generate;
        // crc_mismatch is 1 in every row, so no expectation here depends on it changing.
        host().bios.crc_mismatch = 1;
        snprintf(host().bios.message, sizeof host().bios.message, "%s", c.callback_message);
        SelkaLauncherCConfig config = psx_config();
        config.offer_bios = c.offer_bios;
        // Without a callback the model checks the file itself. A missing path and a directory both
        // give "BIOS file not found.", and a regular file is usable with no message.
        config.bios_verify = c.callback == None ? nullptr : fake_bios_verify;
        SelkaLauncherCSettings s = sane_settings();
        snprintf(s.bios_path, sizeof s.bios_path, "%s", c.path.c_str());
        LauncherModel m;
        launcher_model_init(&m, &s, &config, nullptr);
        // The trace is set after init, but it still labels every expectation below with the row's
        // name.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m.bios_usable, c.want_usable);
        EXPECT_EQ(m.bios_needs_generate, c.want_needs_generate);
        EXPECT_STREQ(m.bios_message, c.want_message);
        if (c.callback == Answers) {
            // Whenever the host answered, bios_known must be set, including when it refused the
            // BIOS.
            EXPECT_TRUE(m.bios_known) << "the host's second flag is kept";
        }
        // The host is asked once, with the exact configured path, even when that path is empty.
        // The not-offered row is left out, so whether the host is asked then goes unchecked.
        if (c.offer_bios && c.callback != None) {
            EXPECT_EQ(host().bios_asked, std::vector<std::string>{c.path});
        }
    }
}

// Reverting with nothing armed changes nothing (and writes nothing).
TEST(LauncherBios, RevertWithoutASwitch) {
    FreshHost fresh;
    SelkaLauncherCConfig config = psx_config();
    config.offer_bios = 1;
    // The fake persist hook counts its calls, so persist_calls of zero proves that neither revert
    // nor commit wrote the setup.
    config.persist_setup = fake_persist_setup;
    SelkaLauncherCSettings s = sane_settings();
    snprintf(s.bios_path, sizeof s.bios_path, "/bios/a.bin");
    LauncherModel m;
    launcher_model_init(&m, &s, &config, nullptr);
    // A previous path is planted without arming a switch. Revert must not restore it, and commit
    // must neither clear it nor persist.
    snprintf(m.bios_previous_path, sizeof m.bios_previous_path, "/bios/old.bin");
    lm_bios_revert_uncommitted(&m);
    lm_bios_commit_switch(&m);
    EXPECT_STREQ(m.settings.bios_path, "/bios/a.bin");
    EXPECT_STREQ(m.bios_previous_path, "/bios/old.bin");
    EXPECT_EQ(host().persist_calls, 0);
}

} // namespace
