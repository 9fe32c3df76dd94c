/*
 * Tests that load_game_config turns a TOML project file into a GameConfig: relative paths are
 * joined to the project root, hex strings become 32-bit words, some strings are lowercased, and
 * absent tables or keys take defaults. When the [game] table leaves out load_address, entry_pc,
 * text_size or stack_base, those values come from the executable's header. Each test builds a
 * Project from fixture.h with the TOML text, sometimes writes an executable with write_exe, then
 * calls load() and compares members. Other tests cover key precedence, such as [game] over
 * [program], "exe" over "rom" and "discs" over "disc", and how load_charge_batch_funcs is derived
 * from hot_funcs.
 */
#include "fixture.h"

#include "config/ps1_exe.h"

#include <gtest/gtest.h>

using namespace game_config_test;
using TarnisV4::GameConfig;
using Words = std::vector<uint32_t>;

// Every table and key is given, and several values differ from their defaults (strict, native_wide
// and offer are false here). A member that is never read, or is read from the wrong key, shows up
// as a mismatch instead of passing on its default.
TEST(GameConfig, CompleteFileFillsEveryMember) {
    Project p(R"(
[game]
name = "Moonvale Tales"
id = "SLUS-01234"
region = "NTSC-U"
players = 2
exe = "disc/MOON.EXE"
discs = ["disc/moon1.cue", "/abs/moon2.cue"]
disc_serials = ["SLUS-01234", "slus-01235"]
disc_crc = "DEADBEEF"
disc_sha1 = "ABCDEF0123"

[netplay]
require_cue = true
required_tracks = 3
required_leadout_lba = 123456
required_disc_fp = "AbC"
required_disc_fps = ["X1", "y2"]
local_viewport = "Vertical_Split"
local_viewport_aspect = "21:9"

[recompiler]
seeds = "tools/seeds.txt"
bios_thunks = "tools/thunks.txt"
bios_config = "/etc/bios.toml"
out_dir = "out"
strict = false
discovery = "reachable"
out_stem = "moon"
mod_function_entry_funcs = ["80020000", "80010000"]
hot_funcs = ["80030000"]
load_charge_batch = true
load_charge_batch_funcs = ["80040000", "80040000"]

[[recompiler.patch]]
id = "skip-check"
address = "0x80012344"
expected = "24020001"
replacement = "24020000"
note = "why"

[[recompiler.patch]]
id = "second"
address = "A0012348"
expected = "0"
replacement = "1"

[video]
offer_vulkan = true

[data_shards]
funcs = ["80050000", "80050000"]

[load_accel.vsync_query]
func = "80060000"
counter_addr = "80060004"
gpustat_ptr_addr = "80060008"
timer1_ptr_addr = "8006000C"
timer1_cache_addr = "80060010"
event_horizon_sites = ["80060100"]
event_horizon_extra_sites = ["80060200", "80060204"]
event_horizon_any = true

[widescreen]
sprite_tag_funcs = ["80070000"]
sprite_anchor_addr = "80070100"
hud_sprt_squash = true
auto_ui_squash = true
full_2d = true
gte_game_mode = true
precise_nclip = true
gameplay_state_addr = "80070200"
gameplay_state_values = ["1", "3"]
native_wide = false
nw_hud_corners = true
nw_left_hud_packet_lo = "80100000"
nw_left_hud_packet_hi = "80100100"
nw_backdrop = true
clear_reveal = true
nw_flat_backdrop = true
nw_phase_backdrop = true
nw_textured_edges = true
nw_textured_edge_scale = 150
nw_full_mirror = true
offer = false
offer_ultrawide = true
adaptive_view = true

[[widescreen.signed_x_bound]]
address = "80080000"
expected = "3C01FF00"

[widescreen.cull]
bias_sites = ["1"]
range_sites = ["2"]
a1_sites = ["3"]
screen_x_sites = ["4"]
slti_sites = ["5"]
slti_lower_sites = ["6"]
bltz_sites = ["7"]
negsub_sites = ["8"]
vxrange_sites = ["9"]
depth_sites = ["A"]
plane_nx_sites = ["B"]
xclip_load_sites = ["C"]
nclip_keep_sites = ["D"]
nclip_exact_sites = ["E"]
branch_keep_sites = ["F"]
guard_pixels = 16
activation_guard_pixels = 256
screen_w_imms = ["140"]
screen_h_imms = []
auto_screen_x = true
auto_backdrop = true

[[widescreen.cull.keep]]
address = "80030000"
expected = "0044102A"
result = 1

[[widescreen.cull.angle]]
address = "80031000"
expected = "24020040"

[widescreen.cull.aspect_cone]
forward_addr = "80032000"
object_type_offset = 12
object_reg = 4
x_reg = 5
z_reg = 6
y_reg = 7
hysteresis_pixels = 8
queue_reserve = 2
queue_count_addrs = ["80033000", "80033002", "80033004"]
queue_capacities = [16, 32, 64]
queue_type_masks = ["1", "2", "C"]

[[widescreen.cull.aspect_cone.sites]]
address = "80034000"
expected = "28420200"
x_reg = 9
queue_guard = false

[[widescreen.cull.aspect_cone.sites]]
address = "80034010"
expected = "0044102A"
cosine_threshold = 700

[widescreen.bg2d]
count_site = "80090000"
startcol_site = "80090004"
startx_site = "80090008"
stream_left_site = "8009000C"
stream_right_site = "80090010"
bufbase_site = "80090014"
cap_site = "80090018"
layer_base = "80091000"
ring_base = "80092000"
map_size_addr = "80093000"
layer_stride_addr = "80094000"
ring_cols = 128
layer_count = 4
layer_struct_stride = 96
packet_cap = 4294967295
init_func = "80095000"

[widescreen.backdrop]
x_sites = ["800A0000"]
unsquash_funcs = ["800A1000", "800A2000"]

[widescreen.dome]
call_sites = ["800B0000"]

[runtime]
overlay_cache = true
)",
              false);
    const auto root = p.root;
    // A default ExeHeader is written because [game] names none of the four address keys. The
    // expectations for load_address, entry_pc, text_size and stack_base below therefore come from
    // that header.
    write_exe(root / "disc" / "MOON.EXE", ExeHeader{});
    const GameConfig c = p.load();

    EXPECT_EQ(c.config_path, p.config);
    EXPECT_EQ(c.project_root, root);

    EXPECT_EQ(c.game.name, "Moonvale Tales");
    EXPECT_EQ(c.game.id, "SLUS-01234");
    EXPECT_EQ(c.game.region, "NTSC-U");
    EXPECT_EQ(c.game.players, 2);
    // The relative exe path is joined to the project root.
    EXPECT_EQ(c.game.exe, root / "disc/MOON.EXE");
    EXPECT_EQ(c.game.load_address, 0x80010000u);
    EXPECT_EQ(c.game.entry_pc, 0x80010000u);
    EXPECT_EQ(c.game.text_size, 0x1000u);
    EXPECT_EQ(c.game.stack_base, 0x801FFF00u);
    // A relative disc is joined to the root, while the absolute "/abs/moon2.cue" is kept as
    // written.
    EXPECT_EQ(c.game.discs, (std::vector<std::filesystem::path>{root / "disc/moon1.cue", "/abs/moon2.cue"}));
    // Serials keep their case ("slus-01235"), unlike the fingerprints and sha1, which are
    // lowercased.
    EXPECT_EQ(c.game.disc_serials, (std::vector<std::string>{"SLUS-01234", "slus-01235"}));
    EXPECT_TRUE(c.game.has_disc_crc);
    // disc_crc is read as hex, so "DEADBEEF" becomes 0xDEADBEEF and sets has_disc_crc.
    EXPECT_EQ(c.game.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(c.game.disc_sha1, "abcdef0123");

    EXPECT_TRUE(c.netplay.require_cue);
    EXPECT_EQ(c.netplay.required_tracks, 3);
    EXPECT_TRUE(c.netplay.has_required_leadout_lba);
    EXPECT_EQ(c.netplay.required_leadout_lba, 123456);
    // Fingerprints and local_viewport are lowercased ("AbC" becomes "abc", "Vertical_Split"
    // becomes "vertical_split"), but local_viewport_aspect is kept as written.
    EXPECT_EQ(c.netplay.required_disc_fp, "abc");
    EXPECT_EQ(c.netplay.required_disc_fps, (std::vector<std::string>{"x1", "y2"}));
    EXPECT_EQ(c.netplay.local_viewport, "vertical_split");
    EXPECT_EQ(c.netplay.local_viewport_aspect, "21:9");

    const auto& r = c.recompiler;
    EXPECT_EQ(r.seeds, root / "tools/seeds.txt");
    EXPECT_EQ(r.bios_thunks, root / "tools/thunks.txt");
    // An absolute bios_config path is not joined to the root.
    EXPECT_EQ(r.bios_config, "/etc/bios.toml");
    EXPECT_EQ(r.out_dir, root / "out");
    EXPECT_FALSE(r.strict);
    EXPECT_EQ(r.discovery, "reachable");
    EXPECT_EQ(r.out_stem, "moon");
    ASSERT_EQ(r.patch.size(), 2u);
    EXPECT_EQ(r.patch[0].id, "skip-check");
    // Patch addresses are hex with or without a "0x" prefix: "0x80012344" and "A0012348" both
    // parse.
    EXPECT_EQ(r.patch[0].address, 0x80012344u);
    EXPECT_EQ(r.patch[0].expected, 0x24020001u);
    EXPECT_EQ(r.patch[0].replacement, 0x24020000u);
    EXPECT_EQ(r.patch[0].note, "why");
    EXPECT_EQ(r.patch[1].id, "second");
    EXPECT_EQ(r.patch[1].address, 0xA0012348u);
    // A patch without "note" gets an empty string.
    EXPECT_EQ(r.patch[1].note, "");
    // Word lists keep file order (0x80020000 before 0x80010000) and are not sorted.
    EXPECT_EQ(r.mod_function_entry_funcs, (Words{0x80020000, 0x80010000}));
    EXPECT_EQ(r.hot_funcs, (Words{0x80030000}));
    EXPECT_TRUE(r.load_charge_batch);
    // Duplicates are kept in word lists.
    EXPECT_EQ(r.load_charge_batch_funcs, (Words{0x80040000, 0x80040000}));

    EXPECT_TRUE(c.runtime.overlay_cache);
    EXPECT_TRUE(c.video.offer_vulkan);
    EXPECT_EQ(c.data_shards.funcs, (Words{0x80050000, 0x80050000}));

    const auto& v = c.load_accel.vsync_query;
    EXPECT_EQ(v.func, 0x80060000u);
    EXPECT_EQ(v.counter_addr, 0x80060004u);
    EXPECT_EQ(v.gpustat_ptr_addr, 0x80060008u);
    EXPECT_EQ(v.timer1_ptr_addr, 0x8006000Cu);
    EXPECT_EQ(v.timer1_cache_addr, 0x80060010u);
    EXPECT_EQ(v.event_horizon_sites, (Words{0x80060100}));
    EXPECT_EQ(v.event_horizon_extra_sites, (Words{0x80060200, 0x80060204}));
    EXPECT_TRUE(v.event_horizon_any);

    const auto& w = c.widescreen;
    EXPECT_EQ(w.sprite_tag_funcs, (Words{0x80070000}));
    EXPECT_EQ(w.sprite_anchor_addr, 0x80070100u);
    EXPECT_TRUE(w.hud_sprt_squash && w.auto_ui_squash && w.full_2d && w.gte_game_mode && w.precise_nclip);
    EXPECT_EQ(w.gameplay_state_addr, 0x80070200u);
    // State values are hex strings too, so "1" and "3" become 1 and 3.
    EXPECT_EQ(w.gameplay_state_values, (Words{1, 3}));
    EXPECT_FALSE(w.native_wide);
    EXPECT_TRUE(w.nw_hud_corners);
    EXPECT_EQ(w.nw_left_hud_packet_lo, 0x80100000u);
    EXPECT_EQ(w.nw_left_hud_packet_hi, 0x80100100u);
    EXPECT_TRUE(w.nw_backdrop && w.clear_reveal && w.nw_flat_backdrop && w.nw_phase_backdrop && w.nw_textured_edges &&
                w.nw_full_mirror);
    EXPECT_EQ(w.nw_textured_edge_scale, 150);
    ASSERT_EQ(w.signed_x_bound.size(), 1u);
    EXPECT_EQ(w.signed_x_bound[0].address, 0x80080000u);
    EXPECT_EQ(w.signed_x_bound[0].expected, 0x3C01FF00u);
    EXPECT_FALSE(w.offer);
    EXPECT_TRUE(w.offer_ultrawide);
    EXPECT_TRUE(w.adaptive_view);

    const auto& cull = w.cull;
    // The order of this list must match the order of the [widescreen.cull] keys, because each key
    // holds one hex digit equal to its position plus one. For example, bias_sites "1" is index 0
    // and branch_keep_sites "F" is index 14, giving 15.
    const std::vector<const Words*> site_lists = {
        &cull.bias_sites,       &cull.range_sites,       &cull.a1_sites,         &cull.screen_x_sites,
        &cull.slti_sites,       &cull.slti_lower_sites,  &cull.bltz_sites,       &cull.negsub_sites,
        &cull.vxrange_sites,    &cull.depth_sites,       &cull.plane_nx_sites,   &cull.xclip_load_sites,
        &cull.nclip_keep_sites, &cull.nclip_exact_sites, &cull.branch_keep_sites};
    for (size_t i = 0; i < site_lists.size(); i++)
        EXPECT_EQ(*site_lists[i], (Words{uint32_t(i + 1)})) << "site list " << i;
    EXPECT_EQ(cull.guard_pixels, 16);
    EXPECT_EQ(cull.activation_guard_pixels, 256);
    // Screen immediates are hex: "140" is 0x140, which is 320.
    EXPECT_EQ(cull.screen_w_imms, (Words{0x140}));
    // An explicit empty list stays empty and does not take the default {224, 241} shown in the
    // minimal test.
    EXPECT_EQ(cull.screen_h_imms, Words{});
    EXPECT_TRUE(cull.auto_screen_x && cull.auto_backdrop);
    ASSERT_EQ(cull.keep.size(), 1u);
    EXPECT_EQ(cull.keep[0].address, 0x80030000u);
    EXPECT_EQ(cull.keep[0].expected, 0x0044102Au);
    // "result" is a plain TOML integer, not a hex string.
    EXPECT_EQ(cull.keep[0].result, 1u);
    ASSERT_EQ(cull.angle.size(), 1u);
    EXPECT_EQ(cull.angle[0].address, 0x80031000u);
    EXPECT_EQ(cull.angle[0].expected, 0x24020040u);

    const auto& cone = cull.aspect_cone;
    EXPECT_EQ(cone.forward_addr, 0x80032000u);
    EXPECT_EQ(cone.object_type_offset, 12u);
    EXPECT_EQ(cone.object_reg, 4u);
    EXPECT_EQ(cone.x_reg, 5u);
    EXPECT_EQ(cone.z_reg, 6u);
    EXPECT_EQ(cone.y_reg, 7u);
    EXPECT_EQ(cone.hysteresis_pixels, 8u);
    EXPECT_EQ(cone.queue_reserve, 2u);
    // These three cone lists are read into fixed three-element arrays.
    EXPECT_EQ(cone.queue_count_addrs, (std::array<uint32_t, 3>{0x80033000, 0x80033002, 0x80033004}));
    EXPECT_EQ(cone.queue_capacities, (std::array<uint32_t, 3>{16, 32, 64}));
    EXPECT_EQ(cone.queue_type_masks, (std::array<uint32_t, 3>{1, 2, 0xC}));
    ASSERT_EQ(cone.sites.size(), 2u);
    // An SLTI site takes its threshold from the immediate and inherits the
    // registers it does not name.
    EXPECT_EQ(cone.sites[0].address, 0x80034000u);
    // The SLTI word 0x28420200 has immediate 0x0200, so the threshold is 0x200 (512). The site
    // names only x_reg 9 and inherits object_reg 4, z_reg 6 and y_reg 7 from the cone table.
    EXPECT_EQ(cone.sites[0].cosine_threshold, 0x200u);
    EXPECT_EQ(cone.sites[0].object_reg, 4u);
    EXPECT_EQ(cone.sites[0].x_reg, 9u);
    EXPECT_EQ(cone.sites[0].z_reg, 6u);
    EXPECT_EQ(cone.sites[0].y_reg, 7u);
    EXPECT_FALSE(cone.sites[0].queue_guard);
    // This site names cosine_threshold 700 itself, inherits x_reg 5, and gets queue_guard true
    // because the key is absent.
    EXPECT_EQ(cone.sites[1].expected, 0x0044102Au);
    EXPECT_EQ(cone.sites[1].cosine_threshold, 700u);
    EXPECT_EQ(cone.sites[1].x_reg, 5u);
    EXPECT_TRUE(cone.sites[1].queue_guard);

    const auto& bg = w.bg2d;
    // packet_cap 4294967295 is the largest uint32_t value and must survive parsing without
    // wrapping.
    EXPECT_EQ((Words{bg.count_site, bg.startcol_site, bg.startx_site, bg.stream_left_site, bg.stream_right_site,
                     bg.bufbase_site, bg.cap_site, bg.layer_base, bg.ring_base, bg.map_size_addr, bg.layer_stride_addr,
                     bg.ring_cols, bg.layer_count, bg.layer_struct_stride, bg.packet_cap, bg.init_func}),
              (Words{0x80090000, 0x80090004, 0x80090008, 0x8009000C, 0x80090010, 0x80090014, 0x80090018, 0x80091000,
                     0x80092000, 0x80093000, 0x80094000, 128, 4, 96, 0xFFFFFFFF, 0x80095000}));
    EXPECT_EQ(w.backdrop.x_sites, (Words{0x800A0000}));
    EXPECT_EQ(w.backdrop.unsquash_funcs, (Words{0x800A1000, 0x800A2000}));
    EXPECT_EQ(w.dome.call_sites, (Words{0x800B0000}));
}

// kMinimal gives only the required keys, so every other member must take its default.
TEST(GameConfig, MinimalFileGivesEveryDefault) {
    Project p(kMinimal);
    const GameConfig c = p.load();
    EXPECT_EQ(c.game.id, "");
    EXPECT_EQ(c.game.players, 1);
    // The executable defaults to GAME.EXE under the project root, and out_stem below is that
    // file's stem.
    EXPECT_EQ(c.game.exe, p.root / "GAME.EXE");
    EXPECT_TRUE(c.game.discs.empty());
    EXPECT_FALSE(c.game.has_disc_crc);
    EXPECT_FALSE(c.netplay.require_cue);
    EXPECT_FALSE(c.netplay.has_required_leadout_lba);
    EXPECT_EQ(c.netplay.local_viewport, "");

    EXPECT_EQ(c.recompiler.seeds, p.root / "seeds.txt");
    // Absent BIOS paths stay empty and are not joined to the root, unlike seeds and out_dir.
    EXPECT_EQ(c.recompiler.bios_thunks, std::filesystem::path());
    EXPECT_EQ(c.recompiler.bios_config, std::filesystem::path());
    EXPECT_EQ(c.recompiler.out_dir, p.root / "generated");
    EXPECT_TRUE(c.recompiler.strict);
    EXPECT_EQ(c.recompiler.discovery, "whole-image");
    EXPECT_EQ(c.recompiler.out_stem, "GAME");
    EXPECT_TRUE(c.recompiler.patch.empty());
    EXPECT_FALSE(c.recompiler.load_charge_batch);
    EXPECT_TRUE(c.recompiler.load_charge_batch_funcs.empty());
    EXPECT_FALSE(c.video.offer_vulkan);
    EXPECT_EQ(c.load_accel.vsync_query.func, 0u);
    EXPECT_FALSE(c.load_accel.vsync_query.event_horizon_any);

    const auto& w = c.widescreen;
    // native_wide and offer default to true, while most widescreen flags default to false.
    EXPECT_TRUE(w.native_wide);
    EXPECT_TRUE(w.offer);
    EXPECT_FALSE(w.full_2d || w.offer_ultrawide || w.adaptive_view || w.nw_backdrop || w.hud_sprt_squash);
    EXPECT_TRUE(w.sprite_tag_funcs.empty() && w.signed_x_bound.empty());
    const auto& bg = w.bg2d;
    // bg2d mixes zero and nonzero defaults: the sites and init_func default to 0, while the
    // addresses, counts and packet_cap have fixed nonzero values.
    EXPECT_EQ((Words{bg.count_site, bg.cap_site, bg.layer_base, bg.ring_base, bg.map_size_addr, bg.layer_stride_addr,
                     bg.ring_cols, bg.layer_count, bg.layer_struct_stride, bg.packet_cap, bg.init_func}),
              (Words{0, 0, 0x800971F8, 0x800A21B8, 0x800CD338, 0x8008EC10, 64, 3, 84, 1000, 0}));
    EXPECT_EQ(w.cull.screen_w_imms, (Words{320, 321}));
    EXPECT_EQ(w.cull.screen_h_imms, (Words{224, 241}));
    EXPECT_TRUE(w.cull.keep.empty() && w.cull.angle.empty() && w.cull.aspect_cone.sites.empty());
    // With no aspect_cone table, the queue arrays are all zero.
    EXPECT_EQ(w.cull.aspect_cone.queue_capacities, (std::array<uint32_t, 3>{}));
    EXPECT_EQ(w.cull.guard_pixels, 0);
}

TEST(GameConfig, EmptySubTablesGiveTheDefaultsOfAbsentOnes) {
    // Declaring a table with no keys must behave as if it were absent and keep the nonzero
    // defaults, not zero them.
    Project p(kMinimal + "[widescreen]\n[widescreen.bg2d]\n[widescreen.cull]\n[load_accel]\n[netplay]\n");
    const GameConfig c = p.load();
    EXPECT_EQ(c.widescreen.bg2d.layer_base, 0x800971F8u);
    EXPECT_EQ(c.widescreen.bg2d.packet_cap, 1000u);
    EXPECT_EQ(c.widescreen.cull.screen_w_imms, (Words{320, 321}));
    EXPECT_TRUE(c.widescreen.native_wide);
}

TEST(GameConfig, ExecutableHeaderFillsWhatTheFileLeavesOut) {
    // Each case gives a header, optional [game] keys to insert, and the four values expected after
    // loading.
    struct Case {
        const char* what;
        ExeHeader header;
        std::string keys;
        uint32_t load, entry, text, stack;
    };
    // Header text_size is rounded up to a 4096-byte page: 0x1801 becomes 0x2000, 0x800 becomes
    // 0x1000, and 0x2000 stays. A zero stack word becomes 0x801FFFF0. Keys in the file override
    // the header for load_address, entry_pc and stack_base.
    const Case cases[] = {
        {"size rounded up to a page",
         {0x80010000, 0x80010010, 0x1801, 0x801FFF00},
         "",
         0x80010000,
         0x80010010,
         0x2000,
         0x801FFF00},
        {"whole pages stay",
         {0x80010000, 0x80010000, 0x2000, 0x801FFF00},
         "",
         0x80010000,
         0x80010000,
         0x2000,
         0x801FFF00},
        {"stack word 0", {0x80010000, 0x80010000, 0x800, 0}, "", 0x80010000, 0x80010000, 0x1000, 0x801FFFF0},
        {"keys win",
         {0x80010000, 0x80010000, 0x800, 0x801FFF00},
         "load_address = \"80020000\"\nentry_pc = \"80020100\"\n",
         0x80020000,
         0x80020100,
         0x1000,
         0x801FFF00},
        {"stack key wins",
         {0x80010000, 0x80010000, 0x800, 0x801FFF00},
         "stack_base = \"801F0000\"\n",
         0x80010000,
         0x80010000,
         0x1000,
         0x801F0000},
    };
    for (const Case& t : cases) {
        // t.keys is spliced into [game] before [recompiler] starts, so the inserted keys belong to
        // the game table.
        Project p("[game]\nname = \"g\"\nexe = \"GAME.EXE\"\n" + t.keys + "[recompiler]\nseeds = \"s\"\n", false);
        write_exe(p.root / "GAME.EXE", t.header);
        const GameConfig c = p.load();
        EXPECT_EQ(c.game.load_address, t.load) << t.what;
        EXPECT_EQ(c.game.entry_pc, t.entry) << t.what;
        EXPECT_EQ(c.game.text_size, t.text) << t.what;
        EXPECT_EQ(c.game.stack_base, t.stack) << t.what;
    }
}

TEST(GameConfig, AllFourKeysNeedNoExecutable) {
    // All four address keys are given, so the missing executable is never needed and loading must
    // not fail.
    Project p("[game]\nname = \"g\"\nexe = \"missing.exe\"\nload_address = \"80010000\"\nentry_pc = \"80010008\"\n"
              "text_size = \"1234\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"s\"\n",
              false);
    const GameConfig c = p.load();
    EXPECT_EQ(c.game.entry_pc, 0x80010008u);
    EXPECT_EQ(c.game.text_size, 0x1234u); // as written: only the header's size is rounded
}

TEST(GameConfig, UnreadableExecutableFallsBackToLoadAddress) {
    // The executable is missing and only load_address and text_size are given, so entry_pc falls
    // back to load_address and stack_base to 0x801FFFF0, the same value a zero stack word in a
    // header produces.
    Project p("[game]\nname = \"g\"\nexe = \"missing.exe\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
              "[recompiler]\nseeds = \"s\"\n",
              false);
    const GameConfig c = p.load();
    EXPECT_EQ(c.game.entry_pc, 0x80010000u);
    EXPECT_EQ(c.game.stack_base, 0x801FFFF0u);
}

TEST(GameConfig, RealGuestProgramHeaderIsRead) {
    // TARNIS_GUEST_DIR points at built guest programs. The header parsed directly by PS1ExeParser
    // is the reference for what load() must report.
    Project p("[game]\nname = \"g\"\nexe = \"" + std::string(TARNIS_GUEST_DIR) + "/sum_array.exe\"\n[recompiler]\nseeds = \"s\"\n",
              false);
    std::string error;
    const auto exe = Tarnis::PS1ExeParser::parse_file(std::string(TARNIS_GUEST_DIR) + "/sum_array.exe", error);
    ASSERT_TRUE(exe) << error;
    const GameConfig c = p.load();
    EXPECT_EQ(c.game.load_address, exe->header.load_address);
    EXPECT_EQ(c.game.entry_pc, exe->header.entry_pc);
    // Only page alignment and a lower bound are checked, because the real header's size is rounded
    // up to 4096.
    EXPECT_EQ(c.game.text_size % 4096, 0u);
    EXPECT_GE(c.game.text_size, exe->header.text_size);
    EXPECT_EQ(c.recompiler.out_stem, "sum_array");
}

TEST(GameConfig, GameTableChoicesAndConversions) {
    // [program] stands in only without [game].
    EXPECT_EQ(Project("[program]\nname = \"p\"\nexe = \"GAME.EXE\"\n[recompiler]\nseeds = \"s\"\n").load().game.name,
              "p");
    EXPECT_EQ(Project(kMinimal + "[program]\nname = \"p\"\nexe = \"x\"\n").load().game.name, "Moonvale Tales");
    // "rom" is read when "exe" is absent; the stem comes from the file name only.
    Project rom("[game]\nname = \"g\"\nrom = \"bin/GAME.EXE\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
                "[recompiler]\nseeds = \"s\"\n");
    EXPECT_EQ(rom.load().game.exe, rom.root / "bin/GAME.EXE");
    // out_stem is the file stem "GAME", without the "bin/" directory.
    EXPECT_EQ(rom.load().recompiler.out_stem, "GAME");
    // "discs", even empty, hides "disc".
    Project disc("[game]\nname = \"g\"\nexe = \"GAME.EXE\"\ndisc = \"d.cue\"\n[recompiler]\nseeds = \"s\"\n");
    EXPECT_EQ(disc.load().game.discs, (std::vector<std::filesystem::path>{disc.root / "d.cue"}));
    Project both("[game]\nname = \"g\"\nexe = \"GAME.EXE\"\ndisc = \"d.cue\"\ndiscs = []\n"
                 "[recompiler]\nseeds = \"s\"\n");
    // An empty "discs" list still wins over "disc", so no discs are read.
    EXPECT_TRUE(both.load().game.discs.empty());
    // "disc_crc" = "0" is still given.
    Project crc("[game]\nname = \"g\"\nexe = \"GAME.EXE\"\ndisc_crc = \"0\"\n[recompiler]\nseeds = \"s\"\n");
    // A zero CRC still counts as given, so has_disc_crc does not depend on the value being
    // nonzero.
    EXPECT_TRUE(crc.load().game.has_disc_crc);
}

TEST(GameConfig, LoadChargeBatchCopiesHotFunctionsInOrder) {
    // load_charge_batch_funcs copies hot_funcs in file order when load_charge_batch is true and
    // the list is absent or empty. When the flag is false the list is empty, and an explicit
    // nonempty list is kept as given.
    const std::string head = "[game]\nname = \"g\"\nexe = \"GAME.EXE\"\n[recompiler]\nseeds = \"s\"\n"
                             "hot_funcs = [\"80020000\", \"80010000\"]\n";
    EXPECT_EQ(Project(head + "load_charge_batch = true\n").load().recompiler.load_charge_batch_funcs,
              (Words{0x80020000, 0x80010000}));
    EXPECT_EQ(Project(head + "load_charge_batch = true\nload_charge_batch_funcs = []\n")
                  .load()
                  .recompiler.load_charge_batch_funcs,
              (Words{0x80020000, 0x80010000}));
    EXPECT_TRUE(Project(head + "load_charge_batch = false\n").load().recompiler.load_charge_batch_funcs.empty());
    EXPECT_EQ(Project(head + "load_charge_batch = true\nload_charge_batch_funcs = [\"7\"]\n")
                  .load()
                  .recompiler.load_charge_batch_funcs,
              (Words{7}));
}

TEST(GameConfig, VsyncQueryWithoutItsAddressesIsAbsent) {
    // Event-horizon keys without the query's func and address keys are dropped, so the sites stay
    // empty and event_horizon_any stays false.
    Project p(kMinimal + "[load_accel.vsync_query]\nevent_horizon_sites = [\"80010000\"]\nevent_horizon_any = true\n");
    const GameConfig c = p.load();
    EXPECT_TRUE(c.load_accel.vsync_query.event_horizon_sites.empty());
    EXPECT_FALSE(c.load_accel.vsync_query.event_horizon_any);
}

TEST(GameConfig, RelativePathIsTakenAgainstTheWorkingDirectory) {
    Project p(kMinimal);
    const auto previous = std::filesystem::current_path();
    // The config is loaded by the relative name "game.toml" from inside the project, and
    // config_path must come back as the absolute p.config. EXPECT_NO_THROW catches any exception,
    // so the working directory is restored before the final check runs.
    std::filesystem::current_path(p.root);
    GameConfig c;
    EXPECT_NO_THROW(c = TarnisV4::load_game_config("game.toml"));
    std::filesystem::current_path(previous);
    EXPECT_EQ(c.config_path, p.config);
}
