// The launcher's netplay views drawn headless against a fake, recording
// netplay table filled slot by slot: inert with this host's configuration,
// and with the fake the lobby list, the helpers, the settings file, the
// room modal's Play, its seat table and its two popups.
#include "launcher/model_setup.h"
#include "mods/launcher_mods.h"
#include "tests/launcher/model_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "ui/netplay.h"

#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using model_test::FreshHost;
using ui_test::Frames;
using ui_test::last;

// ---- the guest port probe, replaced: whether a free port exists -------------------------

static bool g_guest_port_free = true;

// Drives the launcher's netplay helpers and views headless against a fake netplay table (Net) and
// a fake mod provider (Mods), each reached through its table's user_data and recording calls as
// "name" or "name:args" strings for count and last to read back. Each fixture case moves into a
// temporary working directory before the model is initialised, so the settings file lands there,
// and moves back on teardown. Tests either call the np_* helpers directly or draw frames, find
// items by label and click them with synthetic mouse input. This replacement guest-port probe
// answers -1 when g_guest_port_free is false, otherwise 0 with a fixed bind of port 7790.
extern "C" int launcher_udp_prepare_guest_bind(char* out, int size) {
    if (!g_guest_port_free)
        return -1;
    snprintf(out, size_t(size), "0.0.0.0:7790");
    return 0;
}

namespace {

// Every slot position the launcher calls, pinned: a host fills the table by position.
#define SLOT(name, position) static_assert(offsetof(SelkaLauncherCNetplayCallbacks, name) == (position) * sizeof(void*), #name)
// Each check puts a field at its index times the pointer size, so with 8-byte pointers connect at
// index 3 must sit at byte 24; reordering or inserting a slot in the struct fails the build here
// instead of routing a host's calls to the wrong slot.
SLOT(user_data, 0);
SLOT(server_label, 1);
SLOT(connect, 3);
SLOT(is_connected, 4);
SLOT(pump, 5);
SLOT(set_display_name, 6);
SLOT(request_list, 8);
SLOT(list_get, 10);
SLOT(local_address, 11);
SLOT(public_address, 12);
SLOT(join, 14);
SLOT(leave, 15);
SLOT(in_lobby, 16);
SLOT(is_host, 17);
SLOT(member_count, 18);
SLOT(member_get, 19);
SLOT(move_member, 20);
SLOT(set_mods_ready, 23);
SLOT(begin_match, 24);
SLOT(launch_pending, 25);
SLOT(launch_done, 26);
SLOT(take_launch, 27);
SLOT(local_address_get, 28);
SLOT(kick, 29);
SLOT(last_error, 30);
SLOT(clear_error, 31);
SLOT(input_delay, 32);
SLOT(set_input_delay, 33);
SLOT(max_slots, 36);
SLOT(force_turn, 37);
SLOT(rollback_enabled, 39);
SLOT(set_rollback, 40);
SLOT(input_prediction, 41);
SLOT(set_input_prediction, 42);
SLOT(multitap_analog, 43);
SLOT(set_multitap_analog, 44);
SLOT(is_connecting, 45);
SLOT(cancel_download, 50);
SLOT(download_progress, 51);
SLOT(transfer_error, 52);
SLOT(link_lobby, 53);
SLOT(link_mode, 54);
SLOT(mods_changed, 56);
SLOT(lobby_mod_count, 57);
SLOT(lobby_mod_get, 58);
SLOT(missing_mod_count, 59);
SLOT(begin_download, 60);
SLOT(move_self, 61);
SLOT(request_swap, 62);
SLOT(swap_request, 63);
SLOT(answer_swap, 64);
SLOT(swap_state, 65);
SLOT(clear_swap_state, 66);
// The total must stay 67 pointers, user_data plus 66 function slots, so a slot appended at the end
// also fails this check until the count is updated.
static_assert(sizeof(SelkaLauncherCNetplayCallbacks) == 67 * sizeof(void*), "66 slots after user_data");
// The member, mod-plan and address records are pinned by size and field offset in the same way,
// since their layout is shared with whatever fills them.
static_assert(sizeof(SelkaLauncherCNetplayMember) == 96, "member record");
static_assert(sizeof(SelkaLauncherCLobbyModPlan) == 300 && offsetof(SelkaLauncherCLobbyModPlan, name) == 128,
              "plan entry");
static_assert(offsetof(SelkaLauncherCNetplayAddress, address) == 16, "address record");
#undef SLOT

// ---- the fake netplay layer ----------------------------------------------------------------

struct Net {
    // Appended in call order; count and last match on the text before the first colon.
    std::vector<std::string> calls; // "name" or "name:args"
    // Read back verbatim by the matching getters in full_table; the zero defaults mean
    // disconnected, outside a lobby, a guest and no link mode.
    int connected = 0, in_lobby = 0, host = 0, max_slots = 0, link_mode = 0, force_turn = 0;
    // progress -1 is what download_progress reports until a test sets it; rollback is also written
    // by set_rollback, the others only by tests.
    int rollback = 1, delay = 3, prediction = 7, missing = 0, progress = -1;
    // Returned as-is by join, move_self, request_swap and begin_match; for join, 0 also puts the
    // fake in a lobby.
    int join_answer = 0, move_self_answer = 0, swap_answer = 0, begin_answer = 0, launch_pending = 0;
    // Copied into the first four bytes of the launch record; np_try_launch launches with 1 and not
    // with 0.
    int take_ready = 1;
    std::string error;
    std::vector<SelkaLauncherCNetplayMember> members;
    std::vector<SelkaLauncherCLobby> lobbies;
    // Split at the first '|' by local_address_get into address and label.
    std::vector<std::string> addresses; // "address|label"
    std::vector<SelkaLauncherCLobbyModPlan> plan;
    std::string joined_password, joined_bind, joined_address;

    // Counts exact matches plus entries with arguments, so count("kick") sees "kick:1" but not a
    // call named "kick_all".
    int count(const std::string& what) const {
        int n = 0;
        for (const std::string& c : calls)
            n += c == what || c.rfind(what + ":", 0) == 0;
        return n;
    }
    // Scans newest first and returns only the arguments, so a bare "join" entry is never returned
    // and a call never made yields "", which the Play test uses for "no prediction sent".
    std::string last(const std::string& what) const {
        for (auto i = calls.rbegin(); i != calls.rend(); ++i)
            if (i->rfind(what + ":", 0) == 0)
                return i->substr(what.size() + 1);
        return "";
    }
};

// Every callback gets the table's user_data, which full_table sets to the Net it builds for.
Net& net(void* u) {
    return *static_cast<Net*>(u);
}

void note(void* u, const std::string& call) {
    net(u).calls.push_back(call);
}

// Starts zeroed, then marks the member mod-ready, with known BIOS data and SCPH, so each test
// clears only the flag it checks; latency -1 is the default.
SelkaLauncherCNetplayMember member(int seat, const char* name, int is_host, int is_self, int latency = -1) {
    SelkaLauncherCNetplayMember r;
    memset(&r, 0, sizeof r);
    r.seat = seat;
    snprintf(r.name, sizeof r.name, "%s", name);
    r.is_host = is_host;
    r.is_self = is_self;
    r.latency_ms = latency;
    r.mods_ready = 1;
    r.bios_known = 1;
    r.has_scph = 1;
    return r;
}

// Zeroing leaves every slot not assigned below null; the lambdas capture nothing, so they convert
// to plain function pointers.
SelkaLauncherCNetplayCallbacks full_table(Net* n) {
    SelkaLauncherCNetplayCallbacks c;
    memset(&c, 0, sizeof c);
    c.user_data = n;
    c.server_label = [](void*) -> const char* { return "Test server"; };
    // The Network Settings dialog shows this URL, and Save sends and writes it back.
    c.lobby_url = [](void*) -> const char* { return "wss://record.example"; };
    c.connect = [](void* u) { note(u, "connect"); };
    c.is_connected = [](void* u) { return net(u).connected; };
    c.pump = [](void* u) { note(u, "pump"); };
    c.set_display_name = [](void* u, const char* name) { note(u, std::string("set_display_name:") + name); };
    c.set_lobby_url = [](void* u, const char* url) { note(u, std::string("set_lobby_url:") + url); };
    c.request_list = [](void* u) { note(u, "request_list"); };
    c.list_count = [](void* u) { return int(net(u).lobbies.size()); };
    // Out-of-range indexes answer 0 and leave out untouched.
    c.list_get = [](void* u, int i, SelkaLauncherCLobby* out) {
        if (i < 0 || i >= int(net(u).lobbies.size()))
            return 0;
        *out = net(u).lobbies[size_t(i)];
        return 1;
    };
    // Keeps the lobby's address, the password and the bind it was given so tests can compare them;
    // only answer 0 enters the lobby.
    c.join = [](void* u, const SelkaLauncherCLobby* lobby, const char* password, const char* bind) {
        note(u, "join");
        net(u).joined_address = lobby->address;
        net(u).joined_password = password;
        net(u).joined_bind = bind;
        if (net(u).join_answer == 0)
            net(u).in_lobby = 1;
        return net(u).join_answer;
    };
    c.leave = [](void* u) { note(u, "leave"); };
    c.in_lobby = [](void* u) { return net(u).in_lobby; };
    c.is_host = [](void* u) { return net(u).host; };
    c.member_count = [](void* u) { return int(net(u).members.size()); };
    c.member_get = [](void* u, int i, SelkaLauncherCNetplayMember* out) {
        if (i < 0 || i >= int(net(u).members.size()))
            return 0;
        *out = net(u).members[size_t(i)];
        return 1;
    };
    c.move_member = [](void* u, int from, int to) {
        note(u, "move_member:" + std::to_string(from) + "," + std::to_string(to));
    };
    c.set_mods_ready = [](void* u, int ready) { note(u, "set_mods_ready:" + std::to_string(ready)); };
    c.begin_match = [](void* u, const SelkaLauncherCSettings*) {
        note(u, "begin_match");
        return net(u).begin_answer;
    };
    c.launch_pending = [](void* u) { return net(u).launch_pending; };
    c.launch_done = [](void* u) { note(u, "launch_done"); };
    // Marks byte 179 with 0x5A so the launch test can see the whole record was copied into the
    // model and the settings; it always reports success.
    c.take_launch = [](void* u, uint8_t* record) {
        note(u, "take_launch");
        const int32_t ready = net(u).take_ready;
        memcpy(record, &ready, sizeof ready);
        record[179] = 0x5A;
        return 1;
    };
    // Logs each index asked, so a test can count how far the lister reads; an entry without '|'
    // gets npos, whose +1 wraps to 0, so its label repeats the whole text.
    c.local_address_get = [](void* u, int i, SelkaLauncherCNetplayAddress* out) {
        note(u, "local_address_get:" + std::to_string(i));
        if (i >= int(net(u).addresses.size()))
            return 0;
        const std::string& a = net(u).addresses[size_t(i)];
        const size_t bar = a.find('|');
        snprintf(out->address, sizeof out->address, "%s", a.substr(0, bar).c_str());
        snprintf(out->label, sizeof out->label, "%s", a.substr(bar + 1).c_str());
        return 1;
    };
    c.kick = [](void* u, int seat) { note(u, "kick:" + std::to_string(seat)); };
    c.last_error = [](void* u) -> const char* { return net(u).error.c_str(); };
    // Emptying the error makes the next last_error return "", which is how "nothing pending" is
    // reached.
    c.clear_error = [](void* u) {
        note(u, "clear_error");
        net(u).error.clear();
    };
    c.input_delay = [](void* u) { return net(u).delay; };
    c.set_input_delay = [](void* u, int d) { note(u, "set_input_delay:" + std::to_string(d)); };
    c.max_slots = [](void* u) { return net(u).max_slots; };
    c.force_turn = [](void* u) { return net(u).force_turn; };
    c.rollback_enabled = [](void* u) { return net(u).rollback; };
    // Unlike the other setters this one stores its value, so rollback_enabled reflects the last
    // choice.
    c.set_rollback = [](void* u, int on) {
        note(u, "set_rollback:" + std::to_string(on));
        net(u).rollback = on;
    };
    c.input_prediction = [](void* u) { return net(u).prediction; };
    c.set_input_prediction = [](void* u, int p) { note(u, "set_input_prediction:" + std::to_string(p)); };
    c.download_progress = [](void* u) { return net(u).progress; };
    c.link_mode = [](void* u) { return net(u).link_mode; };
    c.mods_changed = [](void* u) { note(u, "mods_changed"); };
    c.lobby_mod_count = [](void* u) { return int(net(u).plan.size()); };
    c.lobby_mod_get = [](void* u, int i, SelkaLauncherCLobbyModPlan* out) {
        if (i < 0 || i >= int(net(u).plan.size()))
            return 0;
        *out = net(u).plan[size_t(i)];
        return 1;
    };
    c.missing_mod_count = [](void* u) { return net(u).missing; };
    // Logs the request and reports 0.
    c.begin_download = [](void* u) {
        note(u, "begin_download");
        return 0;
    };
    // The answer decides whether the move counts as refused.
    c.move_self = [](void* u, int seat) {
        note(u, "move_self:" + std::to_string(seat));
        return net(u).move_self_answer;
    };
    c.request_swap = [](void* u, int seat) {
        note(u, "request_swap:" + std::to_string(seat));
        return net(u).swap_answer;
    };
    return c;
}

// ---- a fake mod provider for the lobby's mods ----------------------------------------------

struct Mods {
    // commit_ok picks commit_netplay's answer; error is what last_error returns and ends up after
    // "Cannot start: ".
    std::vector<SelkaLauncherCModFeature> features;
    bool commit_ok = true;
    std::string error = "disc image differs";
    std::vector<std::string> calls;
};

Mods& mods(void* u) {
    return *static_cast<Mods*>(u);
}

// Zeroed, with a fixed package id, so only id, name and the two flags vary between features.
SelkaLauncherCModFeature feature(const char* id, const char* name, int enabled, int hidden) {
    SelkaLauncherCModFeature f;
    memset(&f, 0, sizeof f);
    snprintf(f.id, sizeof f.id, "%s", id);
    snprintf(f.package_id, sizeof f.package_id, "pkg");
    snprintf(f.name, sizeof f.name, "%s", name);
    f.enabled = enabled;
    f.hidden = hidden;
    return f;
}

// feature_enable logs "enable:id:on", flips every feature with that id and always reports success.
SelkaLauncherCModCallbacks mod_table(Mods* m) {
    SelkaLauncherCModCallbacks c;
    memset(&c, 0, sizeof c);
    c.user_data = m;
    c.feature_count = [](void* u) { return int(mods(u).features.size()); };
    c.feature_get = [](void* u, int i, SelkaLauncherCModFeature* out) {
        if (i < 0 || i >= int(mods(u).features.size()))
            return 0;
        *out = mods(u).features[size_t(i)];
        return 1;
    };
    c.feature_enable = [](void* u, const char*, const char* id, int on) {
        mods(u).calls.push_back(std::string("enable:") + id + ":" + std::to_string(on));
        for (auto& f : mods(u).features)
            if (strcmp(f.id, id) == 0)
                f.enabled = on;
        return 1;
    };
    c.commit_netplay = [](void* u, const char*) { return mods(u).commit_ok ? 1 : 0; };
    c.last_error = [](void* u) -> const char* { return mods(u).error.c_str(); };
    return c;
}

// ---- fixture ---------------------------------------------------------------------------------

// Each case in a folder of its own: the settings file lands under it.
struct Netplay : ::testing::Test {
    // Built first, so the folder exists before the constructor body enters it.
    test_support::TempDir dir{"tarnis-netplay"};
    // Member initialisers run before the constructor body, so this captures the directory the run
    // started in, before it changes.
    std::string previous = fs::current_path().string();
    FreshHost fresh;
    Net fake;
    SelkaLauncherCNetplayCallbacks table = full_table(&fake);
    Mods provider;
    SelkaLauncherCModCallbacks mod_callbacks = mod_table(&provider);
    // Netplay is switched on in the constructor, after these defaults are copied in.
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    LauncherModel m;

    // The working directory changes before init so any file the model writes goes under the
    // temporary folder; the port flag is reset because the probe reads a global.
    Netplay() {
        fs::current_path(dir.path);
        ui_test::reset_doubles();
        g_guest_port_free = true;
        config.netplay_enabled = 1;
        config.netplay = &table;
        snprintf(settings.player_name, sizeof settings.player_name, "Ann");
        init();
    }
    // Restores the start directory so later tests do not run inside a removed folder.
    ~Netplay() override { fs::current_path(previous); }
    // Re-reads settings and config into m; tests call it again after changing either.
    void init() { launcher_model_init(&m, &settings, &config, nullptr); }
    // The provider only takes effect through a fresh init.
    void with_mods() {
        config.mod_provider = &mod_callbacks;
        init();
    }
    // Sets the disc fields that hosting and joining check; without them both refuse with a "Mount
    // the supported .cue dump" message.
    void disc_ready() {
        m.has_rom = true;
        m.disc_verdict = 1;
        m.disc_netplay_ok = 1;
        snprintf(m.disc_fingerprint, sizeof m.disc_fingerprint, "ab12");
    }
    // In the room: this player and the others, as the fake reports them.
    void in_room(bool host, std::vector<SelkaLauncherCNetplayMember> members) {
        // The fake's getters then report these values on the next frame drawn.
        fake.in_lobby = 1;
        fake.host = host;
        fake.members = std::move(members);
    }
};

// One frame to hover, one with the button down, then the release and two more frames so the click
// is seen and its result is drawn.
void click_at(Frames& f, LauncherModel* m, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    f.frame(m);
    io.MouseDown[0] = true;
    f.frame(m);
    io.MouseDown[0] = false;
    f.frame(m, 2);
}


// Reads the whole file as bytes; a missing file gives "".
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- with this host's configuration: inert --------------------------------------------------

TEST_F(Netplay, InertWithoutARecordOrWithoutTheFlag) {
    struct Case {
        const char* name;
        int enabled;
        const SelkaLauncherCNetplayCallbacks* record;
    } cases[] = {{"this host: neither", 0, nullptr}, {"flag without record", 1, nullptr}, {"record without flag", 0, &table}};
    // Each case re-initialises with one disabled configuration, then presets an error and an
    // in-lobby state so any read of the table would show up in the model or the call log.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.netplay_enabled = c.enabled;
        config.netplay = c.record;
        init();
        fake.calls.clear();
        fake.error = "need_players";
        fake.in_lobby = 1;
        Frames f;
        f.frame(&m, 2);
        EXPECT_EQ(f.find("NETPLAY"), nullptr);
        EXPECT_TRUE(f.find("Skip launcher on boot"));
        // View 3 is the one the NETPLAY button selects in the lobby-list test.
        launcher_model_set_view(&m, 3);
        f.frame(&m, 2);
        EXPECT_EQ(f.find("LOBBIES"), nullptr);
        EXPECT_EQ(f.find("LOBBY"), nullptr);
        EXPECT_EQ(f.find("Host Lobby"), nullptr);
        draw_netplay_room_modal(&m, f.theme); // outside a frame: returns before touching ImGui

        // Every helper runs; none may read the table, set a message or address, launch, open a
        // prompt or create the saves folder.
        m.lobby_selected = 0;
        np_refresh_host_ip(&m);
        np_ingest_last_error(&m, np_callbacks(&m));
        np_try_launch(&m);
        np_join_selected(&m);
        EXPECT_STREQ(m.lobby_message, "");
        EXPECT_STREQ(m.host_ip, "");
        EXPECT_EQ(m.local_address_count, 0);
        EXPECT_FALSE(m.launch_game);
        EXPECT_FALSE(m.join_prompt_open);
        // gtest streams the message only on failure, when calls is non-empty, so front() names the
        // first stray call.
        EXPECT_TRUE(fake.calls.empty()) << fake.calls.front();
        EXPECT_FALSE(fs::exists("saves"));
    }
}

// ---- the helpers -------------------------------------------------------------------------------

TEST_F(Netplay, LobbyErrorsBecomeMessagesAndAreClearedOnce) {
    const struct {
        const char* code;
        const char* message;
    } cases[] = {{"need_players", "Need two players before starting."},
                 {"game_mismatch", "This lobby is for a different game."},
                 {"xyz", "Lobby error: xyz"},
                 {"NEED_PLAYERS", "Lobby error: NEED_PLAYERS"}};
    // Two codes map to fixed sentences; any other code, even the same word in capitals, is shown
    // after "Lobby error: ", and each ingest clears the error exactly once.
    for (const auto& c : cases) {
        fake.calls.clear();
        fake.error = c.code;
        np_ingest_last_error(&m, &table);
        EXPECT_STREQ(m.lobby_message, c.message) << c.code;
        EXPECT_EQ(fake.count("clear_error"), 1) << c.code;
    }
    fake.calls.clear();
    m.lobby_message[0] = '\0';
    // With the error cleared, ingesting again sets no message and makes no clear_error call.
    np_ingest_last_error(&m, &table); // nothing pending
    EXPECT_STREQ(m.lobby_message, "");
    EXPECT_EQ(fake.count("clear_error"), 0);
}

TEST_F(Netplay, AddressesAreListedOnceAndAStalePreferenceGivesWayToTheFirst) {
    fake.addresses = {"10.0.0.2|Ethernet", "|empty", "10.0.0.2|again", "192.168.1.4|Wi-Fi"};
    for (int i = 0; i < 8; i++)
        fake.addresses.push_back("172.16.0." + std::to_string(i) + "|more");
    snprintf(m.preferred_ip, sizeof m.preferred_ip, "192.168.1.4");
    np_refresh_host_ip(&m);
    EXPECT_EQ(fake.count("local_address_get"), 8) << "at most 8 asked";
    ASSERT_EQ(m.local_address_count, 6);
    EXPECT_STREQ(m.local_addresses[0].address, "10.0.0.2");
    EXPECT_STREQ(m.local_addresses[0].label, "Ethernet");
    EXPECT_STREQ(m.local_addresses[1].address, "192.168.1.4");
    EXPECT_STREQ(m.host_ip, "192.168.1.4") << "a listed preference is kept";

    // A preferred address not in the list is replaced by the first listed one, in both host_ip and
    // preferred_ip.
    snprintf(m.preferred_ip, sizeof m.preferred_ip, "10.9.9.9");
    np_refresh_host_ip(&m);
    EXPECT_STREQ(m.host_ip, "10.0.0.2");
    EXPECT_STREQ(m.preferred_ip, "10.0.0.2");

    fake.addresses.clear();
    // With an empty list the single-address slot is used and its entry is labelled "Local
    // network"; with that slot gone too, host_ip shows "Unavailable".
    table.local_address = [](void*, char* out, int size) {
        snprintf(out, size_t(size), "10.1.1.1");
        return 1;
    };
    np_refresh_host_ip(&m);
    ASSERT_EQ(m.local_address_count, 1);
    EXPECT_STREQ(m.local_addresses[0].label, "Local network");
    table.local_address = nullptr;
    np_refresh_host_ip(&m);
    EXPECT_STREQ(m.host_ip, "Unavailable");
}

TEST_F(Netplay, LaunchTakesTheRecordUnlessTheModCommitFails) {
    // A failed mod commit stops the launch before launch_done, and the provider's error is shown
    // after "Cannot start: ".
    with_mods();
    provider.commit_ok = false;
    np_try_launch(&m);
    EXPECT_FALSE(m.launch_game);
    EXPECT_EQ(m.result, 0);
    EXPECT_STREQ(m.lobby_message, "Cannot start: disc image differs");
    EXPECT_EQ(fake.count("launch_done"), 0) << "not acknowledged";

    provider.commit_ok = true;
    // A successful commit launches with result 1 and copies the taken record into both
    // launch_record and the settings.
    np_try_launch(&m);
    EXPECT_TRUE(m.launch_game);
    EXPECT_EQ(m.result, 1);
    EXPECT_EQ(fake.count("launch_done"), 1);
    EXPECT_EQ(m.launch_record[179], 0x5A);
    EXPECT_EQ(m.settings.host_netplay[179], 0x5A);

    // Re-initialised with the provider kept, a record whose first int is 0 does not launch.
    init();
    fake.take_ready = 0;
    np_try_launch(&m);
    EXPECT_FALSE(m.launch_game);
}

TEST_F(Netplay, JoiningTheSelectedLobby) {
    // The first lobby's "lan:" address is a LAN lobby and its max_players sets the seat count; the
    // third is a copy of the online lobby with the lock set.
    SelkaLauncherCLobby lan{};
    snprintf(lan.address, sizeof lan.address, "lan:10.0.0.5:7777");
    lan.max_players = 4;
    SelkaLauncherCLobby online{};
    snprintf(online.address, sizeof online.address, "wyrrin:abc");
    SelkaLauncherCLobby locked = online;
    locked.locked = 1;
    fake.lobbies = {lan, online, locked};

    // A negative selection and one past the three-lobby list each get their own message.
    m.lobby_selected = -1;
    np_join_selected(&m);
    EXPECT_STREQ(m.lobby_message, "Select a lobby from the server list.");
    m.lobby_selected = 9;
    np_join_selected(&m);
    EXPECT_STREQ(m.lobby_message, "Selected lobby is no longer available.");

    m.lobby_selected = 0;
    // With no free guest port the join is refused before the table is asked.
    g_guest_port_free = false;
    np_join_selected(&m);
    EXPECT_STREQ(m.lobby_message, "No free UDP port near 7778. Try again.");
    EXPECT_EQ(fake.count("join"), 0);

    g_guest_port_free = true;
    // The endpoint is the address without its "lan:" prefix, and the bind is the probe's answer.
    np_join_selected(&m);
    EXPECT_TRUE(m.lan_lobby);
    EXPECT_STREQ(m.lan_endpoint, "10.0.0.5:7777");
    EXPECT_EQ(m.np_max_slots, 4);
    EXPECT_EQ(fake.joined_bind, "0.0.0.0:7790");

    m.lobby_selected = 1;
    // An online lobby clears the LAN state left by the previous join.
    np_join_selected(&m);
    EXPECT_FALSE(m.lan_lobby);
    EXPECT_STREQ(m.lan_endpoint, "");
    EXPECT_EQ(m.np_max_slots, 2) << "the configuration's player count";

    // Join answer -3 gets the no-LAN-lobby message; any other non-zero answer, such as 5, gets the
    // generic one.
    fake.join_answer = -3;
    np_join_selected(&m);
    EXPECT_STREQ(m.lobby_message,
                 "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    fake.join_answer = 5;
    np_join_selected(&m);
    EXPECT_STREQ(m.lobby_message, "Could not join lobby.");

    // A locked lobby opens the password prompt with the old password cleared and sends no join.
    m.lobby_selected = 2;
    const int joins = fake.count("join");
    snprintf(m.lobby_password, sizeof m.lobby_password, "old");
    np_join_selected(&m);
    EXPECT_TRUE(m.join_prompt_open);
    EXPECT_STREQ(m.lobby_password, "");
    EXPECT_EQ(fake.count("join"), joins);
}

TEST_F(Netplay, HostingChecksTheDiscAndTheNameFirst) {
    // With no disc mounted, hosting stops at the disc message and opens no prompt.
    np_host_lobby_action(&m);
    EXPECT_STREQ(m.lobby_message, "Mount the supported .cue dump before hosting.");
    EXPECT_FALSE(m.host_prompt_open);

    disc_ready();
    // With the disc ready but no player name, the name prompt opens and nothing reaches the table.
    m.settings.player_name[0] = '\0';
    m.lobby_message[0] = '\0';
    fake.calls.clear();
    np_host_lobby_action(&m);
    EXPECT_TRUE(m.name_prompt_open);
    EXPECT_FALSE(m.host_prompt_open);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_STREQ(m.lobby_message, "");

    // With a name, hosting connects, asks for the list, sends the name, turns lan_only off, picks
    // the host address and titles an untitled lobby "Bo's Lobby".
    snprintf(m.settings.player_name, sizeof m.settings.player_name, "Bo");
    m.lobby.title[0] = '\0';
    m.lan_only = true;
    fake.addresses = {"10.0.0.2|Ethernet"};
    np_host_lobby_action(&m);
    EXPECT_EQ(fake.count("connect"), 1);
    EXPECT_EQ(fake.count("request_list"), 1);
    EXPECT_EQ(fake.last("set_display_name"), "Bo");
    EXPECT_STREQ(m.lobby_message, "Connecting to lobby server…");
    EXPECT_TRUE(m.host_prompt_open);
    EXPECT_FALSE(m.lan_only);
    EXPECT_STREQ(m.host_ip, "10.0.0.2");
    EXPECT_STREQ(m.lobby.title, "Bo's Lobby");
}

// ---- the settings file ---------------------------------------------------------------------

TEST_F(Netplay, SettingsFileIsWrittenWholeAndRefusesLineBreaks) {
    // The file holds three key=value lines in a fixed order: lobby_url, preferred_ip,
    // preferred_port.
    snprintf(m.lobby_url, sizeof m.lobby_url, "wss://lobby.example:9");
    snprintf(m.host_ip, sizeof m.host_ip, "10.0.0.2");
    snprintf(m.lobby.host_port, sizeof m.lobby.host_port, "7781");
    ASSERT_TRUE(np_save_network_settings(&m));
    const std::string path = kNpNetworkSettingsPath;
    EXPECT_EQ(read_text(path), "lobby_url=wss://lobby.example:9\npreferred_ip=10.0.0.2\npreferred_port=7781\n")
        << "an empty preferred_ip writes host_ip";

    // A set preferred_ip is written instead of host_ip, and an empty URL is written as an empty
    // value.
    snprintf(m.preferred_ip, sizeof m.preferred_ip, "192.168.1.4");
    m.lobby_url[0] = '\0';
    ASSERT_TRUE(np_save_network_settings(&m));
    EXPECT_EQ(read_text(path), "lobby_url=\npreferred_ip=192.168.1.4\npreferred_port=7781\n");
    // One entry left in the folder means the file was replaced without a leftover temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator("saves/netplay"), fs::directory_iterator()), 1)
        << "no temporary left behind";

    // A '\n' in the URL is refused with a message and the file on disk stays as it was; a '\r' in
    // the port is refused the same way.
    snprintf(m.lobby_url, sizeof m.lobby_url, "wss://a\npreferred_port=1");
    EXPECT_FALSE(np_save_network_settings(&m));
    EXPECT_STREQ(m.lobby_message, "Network settings not saved: lobby_url holds a line break.");
    EXPECT_EQ(read_text(path), "lobby_url=\npreferred_ip=192.168.1.4\npreferred_port=7781\n");
    snprintf(m.lobby_url, sizeof m.lobby_url, "ok");
    snprintf(m.lobby.host_port, sizeof m.lobby.host_port, "1\r");
    EXPECT_FALSE(np_save_network_settings(&m));
    EXPECT_STREQ(m.lobby_message, "Network settings not saved: preferred_port holds a line break.");

    // What was written reads back.
    LauncherModel back;
    memset(&back, 0, sizeof back);
    ASSERT_TRUE(np_load_network_settings(&back));
    EXPECT_STREQ(back.preferred_ip, "192.168.1.4");
    EXPECT_STREQ(back.host_ip, "192.168.1.4");
    EXPECT_STREQ(back.lobby.host_port, "7781");
}

TEST_F(Netplay, SettingsReaderTrimsLineEndsAndSkipsOtherLines) {
    // "junk" has no '=' and "other" is no known key, so both are skipped; '\r' before '\n' is
    // trimmed, and the last line counts without a newline.
    const std::string text = "junk\r\nlobby_url=wss://x\r\nother=1\npreferred_port=" + std::string(40, '9') +
                             "\npreferred_ip=a=b";
    NpNetworkSettings s;
    // Three known keys are read; the 40-digit port is cut to 15 characters and "a=b" keeps
    // everything after the first '='.
    EXPECT_EQ(np_parse_network_settings(text.data(), text.size(), &s), 3);
    EXPECT_STREQ(s.lobby_url, "wss://x");
    EXPECT_STREQ(s.preferred_ip, "a=b");
    EXPECT_EQ(strlen(s.preferred_port), 15u) << "cut to its field";
    EXPECT_EQ(np_parse_network_settings("", 0, &s), 0);
}

// Only a text file of settings loads: a folder, a device, a FIFO, a huge or
// binary file is a failed load that leaves the model as it was, and no value
// keeps a control byte, read or written.
TEST_F(Netplay, SettingsLoadOnlyFromTextAndRefuseControlBytes) {
    // Shadows the fixture's folder, so these files live in a second temporary directory.
    test_support::TempDir dir;
    const std::string fifo = dir.path + "/fifo", sparse = dir.path + "/sparse", binary = dir.path + "/binary";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    model_test::write_text(sparse, "lobby_url=wss://sparse\n");
    // Grows the file to 1 GiB (1 << 30 bytes) while its text stays one short line.
    fs::resize_file(sparse, uint64_t(1) << 30);
    // 23 bytes: one settings line followed by three NUL bytes.
    model_test::write_text(binary, std::string("lobby_url=wss://bin\n\0\0\0", 23));
    // A folder, a device, a FIFO, the huge file, the file with NULs and a missing path must each
    // fail and leave the preset lobby_url untouched.
    for (const std::string& path : {dir.path, std::string("/dev/zero"), fifo, sparse, binary, dir.path + "/none"}) {
        LauncherModel back;
        memset(&back, 0, sizeof back);
        snprintf(back.lobby_url, sizeof back.lobby_url, "kept");
        EXPECT_FALSE(np_load_network_settings(&back, path.c_str())) << path;
        EXPECT_STREQ(back.lobby_url, "kept") << path;
    }

    // The escape sequence spoils the URL line and the tab spoils the first preferred_ip; the
    // later, valid preferred_ip line wins, so two values are read.
    const std::string text = "lobby_url=wss://a\x1b[2Jb\npreferred_ip=10.0.0.\t1\npreferred_port=7781\n"
                             "preferred_ip=10.0.0.9\r\n";
    NpNetworkSettings s;
    EXPECT_EQ(np_parse_network_settings(text.data(), text.size(), &s), 2);
    EXPECT_FALSE(s.has_lobby_url) << "an escape sequence is no value";
    EXPECT_STREQ(s.preferred_ip, "10.0.0.9");
    EXPECT_STREQ(s.preferred_port, "7781");

    // Saving a value with an escape byte is refused with its own message, and no file is created.
    snprintf(m.lobby_url, sizeof m.lobby_url, "wss://a\x1b[2J");
    snprintf(m.lobby.host_port, sizeof m.lobby.host_port, "7781");
    EXPECT_FALSE(np_save_network_settings(&m, (dir.path + "/settings").c_str()));
    EXPECT_STREQ(m.lobby_message, "Network settings not saved: lobby_url holds a control character.");
    EXPECT_FALSE(fs::exists(dir.path + "/settings"));
}

// ---- the lobby list and its footer ---------------------------------------------------------

TEST_F(Netplay, AServerThatNeverConnectsIsReportedOnTheNextFrame) {
    // Clicking NETPLAY opens view 3, connects and requests the list; the fake never connects, so
    // the failure message appears in the same run of frames, beside the empty-list text and the
    // footer actions.
    Frames f;
    f.frame(&m);
    ASSERT_TRUE(f.click(&m, "NETPLAY"));
    EXPECT_EQ(m.view, 3);
    EXPECT_GE(fake.count("connect"), 1);
    EXPECT_GE(fake.count("request_list"), 1);
    EXPECT_TRUE(f.has_text("Could not reach lobby server."));
    EXPECT_TRUE(f.has_text("No lobbies yet - host one."));
    EXPECT_EQ(f.find("PLAY"), nullptr);
    EXPECT_TRUE(f.find("Host Lobby") && f.find("Network Settings") && f.find("Refresh") && f.find("Join Direct"));

    // One frame between the request and the verdict.
    fake.calls.clear();
    // With page_open cleared and the connecting message restored, one frame decides: still
    // disconnected shows the failure, connected clears the message.
    m.lobby.page_open = false;
    snprintf(m.lobby_message, sizeof m.lobby_message, "Connecting to lobby server…");
    f.frame(&m);
    EXPECT_STREQ(m.lobby_message, "Could not reach lobby server.");
    fake.connected = 1;
    snprintf(m.lobby_message, sizeof m.lobby_message, "Connecting to lobby server…");
    f.frame(&m);
    EXPECT_STREQ(m.lobby_message, "");
}

TEST_F(Netplay, LobbyRowsShowTheirTagsAndJoinWithTheDiscReady) {
    // Kind 1 shows the "[PSX-Link]" tag and locked adds "[locked]"; the second lobby has no name
    // and latency -1.
    SelkaLauncherCLobby a{};
    snprintf(a.address, sizeof a.address, "wyrrin:1");
    snprintf(a.name, sizeof a.name, "Ann's Lobby");
    a.kind = 1;
    a.locked = 1;
    a.players = 1;
    a.max_players = 4;
    a.latency_ms = 42;
    SelkaLauncherCLobby b{};
    snprintf(b.address, sizeof b.address, "wyrrin:2");
    b.latency_ms = -1;
    b.max_players = 2;
    fake.lobbies = {a, b};
    fake.connected = 1;
    launcher_model_set_view(&m, 3);
    Frames f;
    f.frame(&m, 2);
    EXPECT_TRUE(f.has_text("Ann's Lobby  [PSX-Link] [locked]"));
    EXPECT_TRUE(f.has_text("Unnamed lobby"));
    EXPECT_TRUE(f.has_text("42 ms"));
    EXPECT_TRUE(f.has_text("1 / 4"));
    // Join is drawn disabled without a disc, yet clicking it still reports the mount message.
    const test_probe::Item* join = f.find("Join");
    ASSERT_TRUE(join);
    EXPECT_FALSE(join->enabled);
    click_at(f, &m, Frames::centre(*join));
    EXPECT_STREQ(m.lobby_message, "Mount the supported .cue dump before joining.");

    disc_ready();
    f.frame(&m);
    // The second row's Join: an unlocked online lobby.
    const test_probe::Item* second = nullptr;
    // The Join with the greatest top edge belongs to the lower row, the unlocked lobby.
    for (const test_probe::Item& i : test_probe::frame())
        if (i.label == "Join" && (!second || i.min.y > second->min.y))
            second = &i;
    ASSERT_TRUE(second && second->enabled);
    f.click_item(&m, second);
    EXPECT_EQ(fake.count("join"), 1);
    EXPECT_EQ(fake.joined_address, "wyrrin:2");
}

TEST_F(Netplay, NarrowFooterGathersTheActionsInAMenu) {
    launcher_model_set_view(&m, 3);
    // The narrower Frames(700) hides the footer buttons behind an "Actions" popup.
    Frames f(700);
    f.frame(&m, 2);
    EXPECT_EQ(f.find("Host Lobby"), nullptr);
    ASSERT_TRUE(f.click(&m, "Actions##np_footer"));
    ASSERT_TRUE(test_probe::find("Join Direct", "selectable"));
    // Choosing the popup's Join Direct opens the same dialog as the footer button.
    f.click_item(&m, test_probe::find("Join Direct", "selectable"));
    EXPECT_TRUE(m.join_direct_open);
}

TEST_F(Netplay, NetworkSettingsSaveWritesTheFileAndReconnects) {
    launcher_model_set_view(&m, 3);
    Frames f;
    f.frame(&m, 2);
    // Opening the dialog loads the URL from the table's lobby_url slot.
    ASSERT_TRUE(f.click(&m, "Network Settings"));
    EXPECT_STREQ(m.lobby_url, "wss://record.example") << "the record's URL";
    fake.calls.clear();
    // Save sends the URL, writes it as the file's first line, requests the list again and closes
    // the dialog.
    ASSERT_TRUE(f.click(&m, "Save"));
    EXPECT_EQ(fake.last("set_lobby_url"), "wss://record.example");
    EXPECT_EQ(read_text(kNpNetworkSettingsPath).rfind("lobby_url=wss://record.example\n", 0), 0u);
    EXPECT_GE(fake.count("request_list"), 1);
    EXPECT_FALSE(m.network_prompt_open);
}

TEST_F(Netplay, JoinDirectJoinsTheLanEndpoint) {
    launcher_model_set_view(&m, 3);
    fake.connected = 1;
    // These defaults are what the direct-join dialog starts with.
    EXPECT_STREQ(m.lobby.address, "127.0.0.1");
    EXPECT_STREQ(m.lobby.join_port, "7777");
    snprintf(m.lobby.address, sizeof m.lobby.address, "10.0.0.5");
    snprintf(m.lobby.join_port, sizeof m.lobby.join_port, "7781");
    m.join_direct_open = true;
    fake.join_answer = -3;
    Frames f;
    f.frame(&m, 2);
    // Two items carry the label; the dialog's is drawn after the footer's, so the last match is
    // taken.
    auto dialog_button = [] {
        const test_probe::Item* found = nullptr;
        for (const test_probe::Item& i : test_probe::frame())
            if (i.label == "Join Direct")
                found = &i; // the dialog draws after the footer
        return found;
    };
    // The dialog joins "lan:" plus address and port; answer -3 leaves it open with a message
    // starting "No response from that IP:port.".
    ASSERT_TRUE(f.click_item(&m, dialog_button()));
    EXPECT_EQ(fake.joined_address, "lan:10.0.0.5:7781");
    EXPECT_EQ(std::string(m.lobby_message).rfind("No response from that IP:port.", 0), 0u);
    EXPECT_TRUE(m.join_direct_open);

    fake.join_answer = 0;
    // Answer 0 closes the dialog and records the endpoint as a LAN lobby.
    ASSERT_TRUE(f.click_item(&m, dialog_button()));
    EXPECT_FALSE(m.join_direct_open);
    EXPECT_TRUE(m.lan_lobby);
    EXPECT_STREQ(m.lan_endpoint, "10.0.0.5:7781");
}

// ---- the room modal -----------------------------------------------------------------------

TEST_F(Netplay, PlayComputesTheInputDelayFromTheHighestLatency) {
    // The host Ann has 500 ms, yet rtt 0 with rollback still gives delay 3, so only Bo's rtt
    // counts; with rollback every prediction is delay plus 4, e.g. 60 ms gives 4 and 8.
    const struct {
        int rtt;
        bool rollback, turn;
        int delay, prediction; // prediction -1: none sent
    } cases[] = {
        {0, true, false, 3, 7},     {60, true, false, 4, 8},     {130, true, false, 7, 11},
        {250, true, false, 9, 13},  {300, true, false, 10, 14},  {95, true, true, 7, 11},
        {0, true, true, 7, 11},     {80, true, true, 7, 11},     {0, false, false, 4, -1},
        {1, false, false, 4, -1},   {33, false, false, 4, -1},   {34, false, false, 5, -1},
        {1000, false, false, 20, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("rtt " + std::to_string(c.rtt) + (c.rollback ? " rollback" : " delay-sync") +
                     (c.turn ? " turn" : ""));
        init();
        // A forced turn gives delay 7 for rtt 0, 80 and 95; without rollback 0 to 33 ms give 4, 34
        // gives 5, 1000 gives 20, and no prediction is sent.
        in_room(true, {member(0, "Ann", 1, 1, 500), member(1, "Bo", 0, 0, c.rtt)});
        fake.force_turn = c.turn;
        m.np_rollback = c.rollback;
        fake.calls.clear();
        Frames f;
        f.frame(&m, 2);
        ASSERT_TRUE(f.click(&m, "▶ Play"));
        // Each press sends the rollback choice, the delay, the prediction when rolling back and
        // mods-ready 1, then starts the match once.
        EXPECT_EQ(fake.last("set_rollback"), c.rollback ? "1" : "0");
        EXPECT_EQ(fake.last("set_input_delay"), std::to_string(c.delay));
        EXPECT_EQ(fake.last("set_input_prediction"), c.prediction < 0 ? "" : std::to_string(c.prediction));
        EXPECT_EQ(fake.last("set_mods_ready"), "1");
        EXPECT_EQ(fake.count("begin_match"), 1);
        EXPECT_STREQ(m.lobby_message, "Starting match…");
    }
}

TEST_F(Netplay, ManualDelaySendsNoneAndPredictionFollowsTheStoredDelay) {
    // With a manual delay none is sent, and the prediction is the stored 9 plus 4, i.e. 13.
    in_room(true, {member(0, "Ann", 1, 1), member(1, "Bo", 0, 0, 300)});
    m.np_rollback = true;
    m.np_manual_delay = true;
    m.np_input_delay = 9;
    // A non-zero begin answer keeps the room and shows the start failure message.
    fake.begin_answer = 1;
    Frames f;
    f.frame(&m, 2);
    ASSERT_TRUE(f.click(&m, "▶ Play"));
    EXPECT_EQ(fake.count("set_input_delay"), 0);
    EXPECT_EQ(fake.last("set_input_prediction"), "13");
    EXPECT_STREQ(m.lobby_message,
                 "Could not start lobby (need at least two players, or server rejected start).");

    // With a launch pending after a good start, pressing Play reaches take_launch.
    fake.begin_answer = 0;
    fake.launch_pending = 1;
    fake.take_ready = 0;
    ASSERT_TRUE(f.click(&m, "▶ Play"));
    EXPECT_GT(fake.count("take_launch"), 0);
}

TEST_F(Netplay, AloneTheHostCannotPlay) {
    // Alone in the room, Play is disabled and its tooltip says why.
    in_room(true, {member(0, "Ann", 1, 1)});
    Frames f;
    f.frame(&m, 2);
    const test_probe::Item* play = f.find("▶ Play");
    ASSERT_TRUE(play);
    EXPECT_FALSE(play->enabled);
    EXPECT_EQ(f.hover(&m, "▶ Play"), "Waiting for another player to join");

    // With a second member who is not mods-ready, Play stays disabled with the mods tooltip
    // instead.
    SelkaLauncherCNetplayMember bo = member(1, "Bo", 0, 0);
    bo.mods_ready = 0;
    in_room(true, {member(0, "Ann", 1, 1), bo});
    f.frame(&m, 2);
    EXPECT_FALSE(f.find("▶ Play")->enabled);
    EXPECT_EQ(f.hover(&m, "▶ Play"), "Waiting for every player to install this lobby's mods");
}

TEST_F(Netplay, ALinkLobbyWithConsoleBEmptySaysSo) {
    // Link mode with four seats and members only in seats 0 and 1 shows the link header and the
    // empty Console B note; np_max_slots follows the fake's max_slots.
    in_room(true, {member(0, "Ann", 1, 1), member(1, "Bo", 0, 0)});
    fake.max_slots = 4;
    fake.link_mode = 1;
    Frames f;
    f.frame(&m, 2);
    EXPECT_TRUE(f.has_text("PSX-Link lobby"));
    EXPECT_TRUE(f.has_text("Console A — Players 1 & 2"));
    EXPECT_TRUE(f.has_text("Console B is empty — the match will start as a standard 2-player race."));
    EXPECT_EQ(m.np_max_slots, 4);

    // A member in seat 3 removes the empty-console note.
    fake.members.push_back(member(3, "Cy", 0, 0));
    f.frame(&m, 2);
    EXPECT_FALSE(f.has_text("Console B is empty"));
}

TEST_F(Netplay, BiosAgreementLines) {
    // Bo without BIOS data and Ann as a host on OpenBIOS are the two variations on the all-SCPH
    // default.
    SelkaLauncherCNetplayMember unknown = member(1, "Bo", 0, 0);
    unknown.bios_known = 0;
    SelkaLauncherCNetplayMember openbios_host = member(0, "Ann", 1, 0);
    openbios_host.uses_openbios = 1;
    const struct {
        const char* name;
        std::vector<SelkaLauncherCNetplayMember> members;
        const char* line;
    } cases[] = {
        {"a guest without BIOS data", {member(0, "Ann", 1, 0), unknown}, "1 or more users lacks proprietary BIOS"},
        {"everyone with SCPH", {member(0, "Ann", 1, 0), member(1, "Bo", 0, 1)}, "All users agree on proprietary"},
        {"the host on OpenBIOS", {openbios_host, member(1, "Bo", 0, 1)}, "Host has selected OpenBIOS"},
    };
    Frames f;
    for (const auto& c : cases) {
        // Drawn as a guest; each member set produces its own agreement line.
        in_room(false, c.members);
        f.frame(&m, 2);
        EXPECT_TRUE(f.has_text(c.line)) << c.name;
    }
}

TEST_F(Netplay, LeavingClearsTheRoomState) {
    // Drawn as a guest in a LAN lobby; the ##lobby_ip field is present and the table is pumped
    // during frames.
    in_room(false, {member(0, "Ann", 1, 0), member(1, "Bo", 0, 1)});
    m.lan_lobby = true;
    snprintf(m.lan_endpoint, sizeof m.lan_endpoint, "10.0.0.5:7781");
    m.np_max_slots = 2;
    Frames f;
    f.frame(&m, 2);
    EXPECT_TRUE(f.find("##lobby_ip"));
    EXPECT_GT(fake.count("pump"), 0);
    // Leaving calls leave once and clears the LAN flag and the seat count.
    ASSERT_TRUE(f.click(&m, "Leave Lobby"));
    EXPECT_EQ(fake.count("leave"), 1);
    EXPECT_FALSE(m.lan_lobby);
    EXPECT_EQ(m.np_max_slots, 0);
}

// ---- the seat table --------------------------------------------------------------------------

TEST_F(Netplay, SeatDrops) {
    // Bo (seat 1) is this player, and s.host is false, so these drops are a guest's.
    NpSeats s{};
    s.member[0] = member(0, "Ann", 1, 0);
    s.member[1] = member(1, "Bo", 0, 1);
    s.member[2] = member(2, "Cy", 0, 0);
    s.occupied[0] = s.occupied[1] = s.occupied[2] = true;

    // Dropping on one's own seat, or dragging another member's seat, sends nothing.
    np_seat_drop(&m, &table, s, 1, 1);
    np_seat_drop(&m, &table, s, 2, 3); // a guest dropping another's seat
    EXPECT_TRUE(fake.calls.empty());

    // Dropping on an occupied seat asks for a swap; a refused request names the occupant, here Ann
    // in seat 0.
    np_seat_drop(&m, &table, s, 1, 2);
    EXPECT_EQ(fake.last("request_swap"), "2");
    fake.swap_answer = 1;
    np_seat_drop(&m, &table, s, 1, 0);
    EXPECT_STREQ(m.lobby_message, "Could not ask Ann to swap seats.");
    // Dropping on an empty seat moves this player; a refusal names the seat as P plus its index
    // plus one, so seat 6 is P7.
    np_seat_drop(&m, &table, s, 1, 5);
    EXPECT_EQ(fake.last("move_self"), "5");
    fake.move_self_answer = 1;
    np_seat_drop(&m, &table, s, 1, 6);
    EXPECT_STREQ(m.lobby_message, "Could not move to P7 (seat refused by the host).");
    // With move_self null, a drop on seat 4 gives the same refusal text, for P5.
    table.move_self = nullptr;
    m.lobby_message[0] = '\0';
    np_seat_drop(&m, &table, s, 1, 4);
    EXPECT_STREQ(m.lobby_message, "Could not move to P5 (seat refused by the host).");

    // As host, with Ann as this player, dragging another member's seat sends move_member with both
    // seats.
    s.host = true;
    s.member[0].is_self = 1;
    s.member[1].is_self = 0;
    fake.calls.clear();
    np_seat_drop(&m, &table, s, 2, 5);
    EXPECT_EQ(fake.last("move_member"), "2,5");
}

TEST_F(Netplay, DraggableHandles) {
    // Of the two handles, only the guest's own seat (Bo, second) is enabled.
    in_room(false, {member(0, "Ann", 1, 0), member(1, "Bo", 0, 1)});
    Frames f;
    f.frame(&m, 2);
    std::vector<bool> enabled;
    for (const test_probe::Item& i : test_probe::frame())
        if (i.label == "##member_drag_handle")
            enabled.push_back(i.enabled);
    EXPECT_EQ(enabled, (std::vector<bool>{false, true})) << "a guest drags only their own seat";

    // With both move_self and request_swap null, no handle is enabled.
    table.move_self = nullptr;
    table.request_swap = nullptr;
    f.frame(&m, 2);
    int handles = 0;
    for (const test_probe::Item& i : test_probe::frame())
        handles += i.label == "##member_drag_handle" && i.enabled;
    EXPECT_EQ(handles, 0) << "no slot to move or swap with";
}

TEST_F(Netplay, KickIsTheHostsForOthersOnly) {
    // One kick button per member; the host's own is disabled and clicking Bo's kicks seat 1.
    in_room(true, {member(0, "Ann", 1, 1), member(1, "Bo", 0, 0, 20)});
    Frames f;
    f.frame(&m, 2);
    std::vector<const test_probe::Item*> kicks;
    for (const test_probe::Item& i : test_probe::frame())
        if (i.label == "##kick")
            kicks.push_back(&i);
    ASSERT_EQ(kicks.size(), 2u);
    EXPECT_FALSE(kicks[0]->enabled);
    EXPECT_TRUE(kicks[1]->enabled);
    EXPECT_TRUE(f.has_text("20 ms"));
    f.click_item(&m, kicks[1]);
    EXPECT_EQ(fake.last("kick"), "1");
}

TEST_F(Netplay, ADragMovesAMemberForTheHost) {
    in_room(true, {member(0, "Ann", 1, 1), member(1, "Bo", 0, 0)});
    // Four seats give four handles, empty seats included.
    fake.max_slots = 4;
    Frames f;
    f.frame(&m, 2);
    std::vector<test_probe::Item> handles;
    for (const test_probe::Item& i : test_probe::frame())
        if (i.label == "##member_drag_handle")
            handles.push_back(i);
    ASSERT_EQ(handles.size(), 4u);
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 from = Frames::centre(handles[1]);
    // The target is 200 px right of the last handle's centre, on the same row.
    const ImVec2 to(Frames::centre(handles[3]).x + 200, Frames::centre(handles[3]).y);
    io.MousePos = from;
    f.frame(&m);
    // The button goes down on a frame of its own, then the mouse moves in four steps with one
    // frame each so the drag starts before the release drops it on seat 3.
    io.MouseDown[0] = true;
    f.frame(&m);
    for (int step = 1; step <= 4; step++) {
        io.MousePos = ImVec2(from.x + (to.x - from.x) * float(step) / 4, from.y + (to.y - from.y) * float(step) / 4);
        f.frame(&m);
    }
    io.MouseDown[0] = false;
    f.frame(&m, 2);
    EXPECT_EQ(fake.last("move_member"), "1,3");
}

// ---- the popups --------------------------------------------------------------------------------

TEST_F(Netplay, SettingsPopupClampsAsValuesChange) {
    in_room(true, {member(0, "Ann", 1, 1), member(1, "Bo", 0, 0)});
    Frames f;
    f.frame(&m, 2);
    ASSERT_TRUE(f.click_item(&m, last("Settings")));
    ASSERT_TRUE(m.np_settings_open);
    // The popup opens with delay 3, and its delay field stays disabled until manual delay is on.
    EXPECT_EQ(m.np_input_delay, 3);
    EXPECT_FALSE(f.find("##lobby_input_delay")->enabled) << "automatic until manual";
    // Manual mode is switched on in the model directly rather than through its checkboxes.
    m.np_manual_delay = true;
    m.np_manual_prediction = true;
    f.frame(&m, 2);

    // The step buttons sit at the field's right end: "-" then "+".
    auto step = [&](const char* id, bool plus) {
        const test_probe::Item* field = f.find(id);
        ASSERT_TRUE(field && field->enabled) << id;
        const float h = field->max.y - field->min.y;
        const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
        const float x = plus ? field->max.x - h * 0.5f : field->max.x - h - spacing - h * 0.5f;
        click_at(f, &m, ImVec2(x, (field->min.y + field->max.y) * 0.5f));
    };
    // Each case steps a value already at its limit: delay 2 with "-", delay 20 with "+",
    // prediction 16 with "+"; the value must hold and still be sent.
    const struct {
        const char* id;
        int* value;
        int start;
        bool plus;
        int expect;
        const char* sent;
    } cases[] = {{"##lobby_input_delay", &m.np_input_delay, 2, false, 2, "set_input_delay"},
                 {"##lobby_input_delay", &m.np_input_delay, 20, true, 20, "set_input_delay"},
                 {"##lobby_input_prediction", &m.np_input_prediction, 16, true, 16, "set_input_prediction"}};
    for (const auto& c : cases) {
        *c.value = c.start;
        f.frame(&m);
        step(c.id, c.plus);
        EXPECT_EQ(*c.value, c.expect) << c.id;
        EXPECT_EQ(fake.last(c.sent), std::to_string(c.expect)) << c.id;
    }

    // Rollback off locks the whole prediction row.
    ASSERT_TRUE(f.click(&m, "Disable Rollback"));
    EXPECT_EQ(fake.last("set_rollback"), "0");
    f.frame(&m, 2);
    EXPECT_FALSE(f.find("##manual_input_prediction")->enabled);
    EXPECT_FALSE(f.find("##lobby_input_prediction")->enabled);
    EXPECT_TRUE(f.find("##lobby_input_delay")->enabled);
    ASSERT_TRUE(f.click(&m, "Close"));
    EXPECT_FALSE(m.np_settings_open);
}

TEST_F(Netplay, GuestModsPopupWarnsOfAnotherDiscImage) {
    with_mods();
    in_room(false, {member(0, "Ann", 1, 0), member(1, "Bo", 0, 1)});
    // Entry a carries a reason and is not installed; entry b is installed and built in; one mod is
    // reported missing.
    SelkaLauncherCLobbyModPlan a{};
    snprintf(a.package_id, sizeof a.package_id, "pkg.a");
    snprintf(a.name, sizeof a.name, "Widescreen");
    snprintf(a.reason, sizeof a.reason, "built for another image");
    SelkaLauncherCLobbyModPlan b{};
    snprintf(b.package_id, sizeof b.package_id, "pkg.b");
    snprintf(b.name, sizeof b.name, "Music");
    b.installed = 1;
    b.built_in = 1;
    fake.plan = {a, b};
    fake.missing = 1;
    Frames f;
    f.frame(&m, 2);
    // The popup lists each package with its reason or tag, the missing count and, for the "built
    // for another image" reason, the different-dump warning.
    ASSERT_TRUE(f.click(&m, "View Mods"));
    f.frame(&m, 2);
    EXPECT_TRUE(f.has_text("pkg.a  — built for another image"));
    EXPECT_TRUE(f.has_text("pkg.b  [built-in]"));
    EXPECT_TRUE(f.has_text("1 mod(s) unavailable. The match cannot start until they are."));
    EXPECT_TRUE(f.has_text("One or more mods target a different dump of this game than yours."));
    // Download from host starts the transfer through begin_download.
    ASSERT_TRUE(f.click(&m, "Download from host"));
    EXPECT_EQ(fake.count("begin_download"), 1);

    // With a different reason the different-dump warning disappears.
    snprintf(fake.plan[0].reason, sizeof fake.plan[0].reason, "not downloaded");
    f.frame(&m, 2);
    EXPECT_FALSE(f.has_text("different dump"));
}

TEST_F(Netplay, HostModsListShowsAHiddenFeatureOnlyWhileEnabled) {
    with_mods();
    // Both features start disabled; only the second is hidden.
    provider.features = {feature("cam", "Free camera", 0, 0), feature("dbg", "Debug menu", 0, 1)};
    in_room(true, {member(0, "Ann", 1, 1), member(1, "Bo", 0, 0)});
    Frames f;
    f.frame(&m, 2);
    // A disabled visible feature is still listed, while the hidden one is left out.
    ASSERT_TRUE(f.click_item(&m, last("Mods")));
    f.frame(&m, 2);
    EXPECT_TRUE(f.has_text("Free camera"));
    EXPECT_FALSE(f.has_text("Debug menu"));
    EXPECT_FALSE(f.has_text("No mods enabled"));
    // Enabling the hidden feature lists it and puts it in the summary line, which names only the
    // enabled feature.
    provider.features[1].enabled = 1;
    f.frame(&m, 2);
    EXPECT_TRUE(f.has_text("Debug menu"));
    EXPECT_TRUE(f.has_text("Mods: Debug menu"));

    // The first ##en checkbox toggles the camera feature on and tells the table the mods changed,
    // once.
    f.click(&m, "##en");
    EXPECT_EQ(provider.calls.back(), "enable:cam:1");
    EXPECT_EQ(fake.count("mods_changed"), 1);
}

} // namespace
