// Binding files that are not what they seem: a FIFO, a folder, a device, a
// huge sparse file or one the launcher may not read stands where a binding
// file should be. Each reader returns at once with its defaults in memory,
// says why, and leaves the file as it was, also when a change is written
// afterwards. Files it does not recognise are kept as backups, none lost.
#include "tests/launcher/binds_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace {

using namespace binds_test;
namespace fs = std::filesystem;

constexpr int kCross = 6;

// What a reader answers after reading `path`, and a change it writes back.
struct Reader {
    const char* file;
    std::function<std::string(const std::string& path)> read;
    std::function<void(const std::string& path)> change;
};

std::vector<Reader> readers() {
    return {
        {"keybinds.ini",
         [](const std::string& p) {
             sui_psx_binds_init(p.c_str());
             return std::to_string(sui_psx_binds_get(p.c_str(), 0, kCross));
         },
         [](const std::string& p) { sui_psx_binds_set(p.c_str(), 0, kCross, 44); }},
        {"input.ini",
         [](const std::string& p) {
             sui_psx_pad_binds_init(p.c_str());
             char label[64];
             sui_psx_pad_binds_label(p.c_str(), "", kCross, label, sizeof label);
             return std::string(label);
         },
         [](const std::string& p) { sui_psx_pad_binds_remember(p.c_str(), "0300aa", "Pad", -1); }},
        {"nes.ini",
         [](const std::string& p) {
             sui_nes_binds_init(p.c_str());
             return std::to_string(sui_nes_binds_get(p.c_str(), 0, 4));
         },
         [](const std::string& p) { sui_nes_binds_set(p.c_str(), 0, 4, 44); }},
        {"input.cfg",
         [](const std::string& p) {
             sui_n64_binds_init(p.c_str());
             int kind = 0, code = 0;
             sui_n64_binds_get(p.c_str(), 0, 0, 0, &kind, &code);
             return std::to_string(kind) + ":" + std::to_string(code);
         },
         [](const std::string& p) { sui_n64_binds_set(p.c_str(), 0, 0, 0, 1, 44); }},
        {"settings.ini",
         [](const std::string& p) {
             sui_genesis_binds_init(p.c_str());
             return std::to_string(sui_genesis_binds_get_key(p.c_str(), 0, 4));
         },
         [](const std::string& p) { sui_genesis_binds_set_key(p.c_str(), 0, 4, 44); }},
        {"runtime_prefs.ini",
         [](const std::string& p) {
             sui_gb_binds_init(p.c_str());
             return std::to_string(sui_gb_binds_get(p.c_str(), 4));
         },
         [](const std::string& p) { sui_gb_binds_set(p.c_str(), 4, 44); }},
        {"config.ini",
         [](const std::string& p) {
             // The run's other files live elsewhere, so that only config.ini is in its folder.
             static test_support::TempDir elsewhere;
             LauncherModel m = model_for();
             launcher_binds_load(&m, p.c_str(), (elsewhere.path + "/keybinds.ini").c_str());
             return std::string(m.hotkey_labels[0]);
         },
         [](const std::string& p) { launcher_ini_kv_write(p.c_str(), "KeyMap", "Turbo", "F2"); }},
    };
}

struct Snapshot {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    off_t size = 0;
    bool operator==(const Snapshot& o) const {
        return exists == o.exists && mode == o.mode && inode == o.inode && size == o.size;
    }
};

Snapshot snapshot(const std::string& path) {
    struct stat st;
    Snapshot s;
    if (lstat(path.c_str(), &st) == 0)
        s = {true, st.st_mode, st.st_ino, st.st_size};
    return s;
}

TEST(BindingFiles, SpecialAndUnreadableFilesAreKeptAndDefaultsUsed) {
    input_test::sdl_up();
    // What each reader answers when its file is missing: the defaults.
    std::vector<std::string> defaults;
    for (const Reader& r : readers()) {
        test_support::TempDir dir;
        defaults.push_back(r.read(dir.path + "/" + r.file));
    }

    const struct {
        const char* what;
        std::function<void(const std::string& path)> make;
    } kinds[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"a 1 GiB sparse file",
         [](const std::string& p) {
             write_text(p, "[player1]\ncross = Space\n");
             fs::resize_file(p, uint64_t(1) << 30);
         }},
        {"a link that loops", [](const std::string& p) { fs::create_symlink(p, p); }},
        {"a write-only file",
         [](const std::string& p) {
             write_text(p, "[player1]\ncross = Space\n");
             fs::permissions(p, fs::perms::owner_write);
         }},
    };
    const std::vector<Reader> all = readers();
    for (const auto& kind : kinds) {
        if (std::string(kind.what) == "a write-only file" && geteuid() == 0)
            continue; // the superuser reads it anyway; the looping link stands in for it
        for (size_t i = 0; i < all.size(); i++) {
            const Reader& r = all[i];
            test_support::TempDir dir;
            const std::string path = dir.path + "/" + r.file;
            kind.make(path);
            const Snapshot before = snapshot(path);
            const std::vector<std::string> names = model_test::names_in(dir.path);

            const auto started = std::chrono::steady_clock::now();
            testing::internal::CaptureStderr();
            const std::string answer = r.read(path);
            r.change(path);
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << r.file << ", " << kind.what;

            EXPECT_EQ(answer, defaults[i]) << r.file << ", " << kind.what << ": the defaults in memory";
            EXPECT_TRUE(snapshot(path) == before) << r.file << ", " << kind.what << ": the file is left as it was";
            EXPECT_EQ(model_test::names_in(dir.path), names) << r.file << ", " << kind.what << ": nothing beside it";
            EXPECT_NE(said.find(path), std::string::npos) << r.file << ", " << kind.what << ": says why: " << said;
        }
    }
}

// A UTF-8 byte-order mark before the first section header hides nothing.
TEST(BindingFiles, AByteOrderMarkIsSkipped) {
    input_test::sdl_up();
    const std::string bom = "\xEF\xBB\xBF";
    test_support::TempDir dir;
    const std::string keybinds = dir.path + "/keybinds.ini";
    write_text(keybinds, bom + "[player1]\ncross = Space\n");
    sui_psx_binds_init(keybinds.c_str());
    EXPECT_EQ(sui_psx_binds_get(keybinds.c_str(), 0, kCross), 44u);
    EXPECT_FALSE(model_test::exists(keybinds + ".bak")) << "recognised, so not replaced";

    const std::string nes = dir.path + "/nes.ini";
    write_text(nes, bom + "[player1]\na = Space\n");
    sui_nes_binds_init(nes.c_str());
    EXPECT_EQ(sui_nes_binds_get(nes.c_str(), 0, 4), 44);

    const std::string config = dir.path + "/config.ini";
    write_text(config, bom + "[KeyMap]\nTurbo = F9\n");
    LauncherModel m = model_for();
    launcher_binds_load(&m, config.c_str(), keybinds.c_str());
    bool found = false;
    for (const auto& label : m.hotkey_labels)
        found |= strcmp(label, "F9") == 0;
    EXPECT_TRUE(found) << "the KeyMap section is read";
}

// A line longer than a reader's buffer is one line to the reader as to the
// rewrite: a header or key in its tail is not read, so nothing read from
// there comes back at the next load after a change.
TEST(BindingFiles, ALongLineIsOneLineToItsReaderAndItsRewrite) {
    input_test::sdl_up();
    // A comment line whose tail starts at `tail_at`, where a reader taking
    // the file in pieces of that many bytes would begin a line.
    auto comment = [](size_t tail_at, const std::string& tail) {
        return "# " + std::string(tail_at - 2, 'x') + tail + "\n";
    };
    struct Case {
        const char* file;
        std::string text;
        std::function<void(const char* path)> load, change;
        std::function<std::string(const char* path)> state;
        std::string changed; // the state after the change
    };
    const Case cases[] = {
        {"input.ini",
         comment(255, "[mapping.deadbeef]") +
             "cross = x\n[controller]\nenabled = true\n[mapping]\nls_up = lefty-\n[mapping.deadbeef]\ncircle = y\n",
         sui_psx_pad_binds_init, [](const char* p) { sui_psx_pad_binds_delete(p, "deadbeef"); },
         [](const char* p) {
             std::string guids;
             char guid[40], name[64];
             for (int k = 0; sui_psx_pad_binds_known_at(p, k, guid, sizeof guid, name, sizeof name); k++)
                 guids += std::string(guid) + " ";
             return guids;
         },
         ""},
        {"nes.ini", "[player1]\na = Space\n[zapper]\n" + comment(255, "[player1]") + "a = Q\n", sui_nes_binds_init,
         [](const char* p) { sui_nes_binds_set(p, 0, 4, SDL_SCANCODE_T); },
         [](const char* p) { return std::to_string(sui_nes_binds_get(p, 0, 4)); }, "23"},
        {"settings.ini", "[input.p1]\nkey.A = 29\n[video]\n" + comment(511, "[input.p1]") + "key.A = 7\n",
         sui_genesis_binds_init, [](const char* p) { sui_genesis_binds_set_key(p, 0, 4, 5); },
         [](const char* p) { return std::to_string(sui_genesis_binds_get_key(p, 0, 4)); }, "5"},
        {"runtime_prefs.ini", "keyboard.a.0=key:29\n" + comment(255, "keyboard.a.0=key:7"), sui_gb_binds_init,
         [](const char* p) { sui_gb_binds_set(p, 4, 44); },
         [](const char* p) { return std::to_string(sui_gb_binds_get(p, 4)); }, "44"},
    };
    for (const Case& c : cases) {
        test_support::TempDir dir;
        const std::string path = dir.path + "/" + c.file;
        write_text(path, c.text);
        c.load(path.c_str());
        c.change(path.c_str());
        EXPECT_EQ(c.state(path.c_str()), c.changed) << c.file;
        c.load(path.c_str());
        EXPECT_EQ(c.state(path.c_str()), c.changed) << c.file << ": the change holds at the next load\n"
                                                    << read_text(path);
    }
}

// A file the reader does not recognise is kept before the defaults replace
// it, and an older backup is never replaced by a newer one.
TEST(BindingFiles, UnrecognisedFilesAreKeptAsNumberedBackups) {
    input_test::sdl_up();
    test_support::TempDir dir;
    const std::string input_ini = dir.path + "/input.ini";
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[mapping]\r\nls_up = lefty-\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    write_text(input_ini, utf16);
    sui_psx_pad_binds_init(input_ini.c_str());
    EXPECT_TRUE(read_text(input_ini + ".bak") == utf16) << "the user's UTF-16 file is kept";
    EXPECT_NE(read_text(input_ini).find("[mapping]\n"), std::string::npos) << "and replaced by one the reader knows";
    sui_psx_pad_binds_init(input_ini.c_str());
    EXPECT_FALSE(model_test::exists(input_ini + ".bak.1")) << "a known file is rewritten without a backup";

    const std::string keybinds = dir.path + "/keybinds.ini";
    const std::string first = "[player1]\nup = W\n", second = "[player1]\ndown = S\n";
    write_text(keybinds, first);
    sui_psx_binds_init(keybinds.c_str());
    write_text(keybinds, second);
    sui_psx_binds_init(keybinds.c_str());
    EXPECT_EQ(read_text(keybinds + ".bak"), first) << "the older backup stays";
    EXPECT_EQ(read_text(keybinds + ".bak.1"), second);
    EXPECT_EQ(read_text(keybinds).size(), 2284u) << "the defaults in its place";
}

} // namespace
