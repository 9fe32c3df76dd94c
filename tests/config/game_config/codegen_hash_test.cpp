/*
 * Pins down overlay_codegen_config_hash and overlay_cache_directories. Each test writes a
 * game.toml from text into a fresh Project, loads it through the real reader into a GameConfig and
 * hashes the result. Fixed reference values catch any change in what is folded or how it is
 * folded. Reordering every list must leave the hash unchanged, while chosen keys must move it and
 * others must not. Hashing must leave the loaded record untouched, and each cache directory name
 * carries the hash.
 */
#include "config/codegen_hash.h"

#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace game_config_test;
using TarnisV4::overlay_codegen_config_hash;

namespace {

// Loading through the reader means defaults it fills in are hashed too; each call creates a new
// project directory, so calls never share files.
uint32_t hash_of(const std::string& toml_text) {
    return overlay_codegen_config_hash(Project(toml_text).load());
}

// Only the address varies between callers; id, expected and replacement stay fixed. The text
// starts with a [[recompiler.patch]] header, so it can be appended directly after kMinimal.
std::string patch_at(const std::string& address) {
    return "[[recompiler.patch]]\nid = \"p\"\naddress = \"" + address +
           "\"\nexpected = \"24020001\"\nreplacement = \"24020000\"\n";
}

// The third case of the reference values, with its sprite-tag and batch
// lists given.
std::string third_case(const std::string& sprite_tags, const std::string& batch) {
    // Both arguments are pasted in as raw TOML arrays, so callers supply the brackets and quotes
    // themselves.
    return "[game]\nname = \"g\"\nexe = \"GAME.EXE\"\n"
           "[recompiler]\nseeds = \"s\"\nload_charge_batch = true\nload_charge_batch_funcs = " +
           batch +
           "\n"
           "[widescreen]\nsprite_anchor_addr = \"80000100\"\nsprite_tag_funcs = " +
           sprite_tags +
           "\n"
           "[widescreen.cull]\nauto_screen_x = true\nguard_pixels = 16\n"
           "[[widescreen.cull.keep]]\naddress = \"80030000\"\nexpected = \"0044102A\"\nresult = 1\n"
           "[[widescreen.cull.keep]]\naddress = \"80020000\"\nexpected = \"2842FF00\"\nresult = 0\n";
}

// A file with two or more entries in every list the hash folds; `order`
// rearranges every list (and the array-of-table entries) the same way.
std::string every_list(void (*order)(std::vector<std::string>&), const std::string& bound_address = "80012340") {
    // Reorders the values first, then renders them as an array of quoted strings; for example
    // {"a", "b"} under reverse_order gives i=0 → "b" and i=1 → , "a", which yields ["b", "a"].
    auto list = [&](std::vector<std::string> values) {
        order(values);
        std::string text = "[";
        for (size_t i = 0; i < values.size(); i++)
            text += (i ? ", \"" : "\"") + values[i] + "\"";
        return text + "]";
    };
    // Concatenates whole [[...]] entries after reordering, so array-of-tables entries change their
    // file order in the same way as the scalar lists.
    auto entries = [&](std::vector<std::string> values) {
        order(values);
        std::string text;
        for (const auto& v : values)
            text += v;
        return text;
    };
    std::string t = "[game]\nname = \"g\"\nexe = \"GAME.EXE\"\n"
                    "[recompiler]\nseeds = \"s\"\nload_charge_batch = true\n";
    // 80010000 appears twice, so a reorder also moves a repeated value.
    t += "mod_function_entry_funcs = " + list({"80010000", "80010004", "80010000"}) + "\n";
    t += "load_charge_batch_funcs = " + list({"9", "7", "7", "8"}) + "\n";
    // The low parts (…2344, …2348, …2340) all differ, so these three patches never collide as
    // aliased addresses in any order.
    t += entries({"[[recompiler.patch]]\nid = \"a\"\naddress = \"80012344\"\nexpected = \"1\"\nreplacement = \"2\"\n",
                  "[[recompiler.patch]]\nid = \"b\"\naddress = \"00012348\"\nexpected = \"3\"\nreplacement = \"4\"\n",
                  "[[recompiler.patch]]\nid = \"c\"\naddress = \"A0012340\"\nexpected = \"5\"\nreplacement = \"6\"\n"});
    t += "[widescreen]\nsprite_anchor_addr = \"80000100\"\n";
    t += "sprite_tag_funcs = " + list({"80020000", "80010000", "80030000"}) + "\n";
    // Only the first bound's address is a parameter, so a test can change its leading digits and
    // nothing else.
    t += entries({"[[widescreen.signed_x_bound]]\naddress = \"" + bound_address + "\"\nexpected = \"3C010000\"\n",
                  "[[widescreen.signed_x_bound]]\naddress = \"80012000\"\nexpected = \"3C020000\"\n"});
    t += "[widescreen.cull]\n";
    // Every cull site list gets the same three addresses, deliberately out of ascending order.
    for (const char* key : {"bias_sites", "range_sites", "a1_sites", "screen_x_sites", "slti_sites", "slti_lower_sites",
                            "bltz_sites", "negsub_sites", "vxrange_sites", "depth_sites", "plane_nx_sites",
                            "xclip_load_sites", "nclip_keep_sites", "nclip_exact_sites", "branch_keep_sites"})
        t += std::string(key) + " = " + list({"80040008", "80040000", "80040004"}) + "\n";
    t += "screen_w_imms = " + list({"140", "141", "100"}) + "\n";
    t += "screen_h_imms = " + list({"F0", "E0"}) + "\n";
    t += entries({"[[widescreen.cull.keep]]\naddress = \"80030000\"\nexpected = \"0044102A\"\nresult = 1\n",
                  "[[widescreen.cull.keep]]\naddress = \"80020000\"\nexpected = \"2842FF00\"\nresult = 0\n"});
    t += entries({"[[widescreen.cull.angle]]\naddress = \"80031000\"\nexpected = \"24020040\"\n",
                  "[[widescreen.cull.angle]]\naddress = \"80031004\"\nexpected = \"24030080\"\n"});
    t += "[widescreen.cull.aspect_cone]\nforward_addr = \"80032000\"\nobject_type_offset = 12\nobject_reg = 4\n"
         "x_reg = 5\nz_reg = 6\ny_reg = 7\nqueue_count_addrs = [\"80033000\", \"80033002\", \"80033004\"]\n"
         "queue_capacities = [16, 32, 64]\nqueue_type_masks = [\"1\", \"2\", \"C\"]\n";
    t += entries({"[[widescreen.cull.aspect_cone.sites]]\naddress = \"80034000\"\nexpected = \"28420200\"\n",
                  "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80034010\"\nexpected = \"0044102A\"\n"
                  "cosine_threshold = 700\nqueue_guard = false\n"});
    t += "[widescreen.backdrop]\nx_sites = " + list({"80050004", "80050000"}) +
         "\nunsquash_funcs = " + list({"80051000", "80052000"}) + "\n";
    return t;
}

// Leaves the list as written and gives the reference file.
void keep_order(std::vector<std::string>&) {}
void reverse_order(std::vector<std::string>& v) {
    std::reverse(v.begin(), v.end());
}
// Moves the first value to the end: {a, b, c} becomes {b, c, a}. For two-value lists this gives
// the same result as reverse_order.
void rotate_order(std::vector<std::string>& v) {
    std::rotate(v.begin(), v.begin() + 1, v.end());
}

} // namespace

// Any change to the folded stream breaks these constants, so update them only when that change is
// intended.
TEST(CodegenHash, ReferenceValues) {
    EXPECT_EQ(hash_of(kMinimal), 0xC15C8ED0u);
    EXPECT_EQ(hash_of(kMinimal + patch_at("80012344")), 0xA02BDE20u);
    // A patch at 00012344 hashes the same as one at 80012344, so patch addresses are folded
    // without their leading segment digits.
    EXPECT_EQ(hash_of(kMinimal + patch_at("00012344")), 0xA02BDE20u);
    EXPECT_EQ(hash_of(third_case("[\"80010000\", \"80010000\", \"80020000\"]", "[\"7\", \"7\", \"9\"]")), 0x25901DB0u);
    // Dropping the duplicate 80010000 from sprite_tag_funcs leaves the hash unchanged, so repeats
    // in that list do not count.
    EXPECT_EQ(hash_of(third_case("[\"80010000\", \"80020000\"]", "[\"7\", \"7\", \"9\"]")), 0x25901DB0u);
    // Dropping one 7 from load_charge_batch_funcs changes the hash, so repeats in that list do
    // count.
    EXPECT_EQ(hash_of(third_case("[\"80010000\", \"80010000\", \"80020000\"]", "[\"7\", \"9\"]")), 0x7201F486u);
}

// Reverse and rotate rearrange every list and entry group at once, and all three files must hash
// alike. The final check ensures the lists are folded at all, not skipped.
TEST(CodegenHash, ListOrderNeverMatters) {
    const uint32_t reference = hash_of(every_list(keep_order));
    EXPECT_EQ(hash_of(every_list(reverse_order)), reference);
    EXPECT_EQ(hash_of(every_list(rotate_order)), reference);
    EXPECT_NE(reference, hash_of(kMinimal));
}

// Unlike the patch case in ReferenceValues, changing the leading digits of a signed_x_bound
// address to 00 or A0 moves the hash.
TEST(CodegenHash, SegmentsCountForWidescreenSitesOnly) {
    const uint32_t reference = hash_of(every_list(keep_order));
    EXPECT_NE(hash_of(every_list(keep_order, "00012340")), reference);
    EXPECT_NE(hash_of(every_list(keep_order, "A0012340")), reference);
}

TEST(CodegenHash, WhatIsAndIsNotFolded) {
    const uint32_t reference = hash_of(kMinimal);
    // Settings outside the codegen stream.
    EXPECT_EQ(hash_of(kMinimal + "hot_funcs = [\"80010000\"]\n[widescreen]\nfull_2d = true\n"
                                 "[widescreen.dome]\ncall_sites = [\"80010000\"]\n[data_shards]\nfuncs = [\"1\"]\n"),
              reference);
    // Serves as the base for a patch whose id changes while its address and words stay the same.
    const std::string patched = kMinimal + patch_at("80012344");
    std::string renamed = patched;
    // Replaces the 8-character text id = "p" with another id plus a note key; neither of them is
    // folded.
    renamed.replace(renamed.find("id = \"p\""), 8, "id = \"other\"\nnote = \"n\"");
    EXPECT_EQ(hash_of(renamed), hash_of(patched));
    // An empty list still folds its tag, so a value moved between lists shows.
    const std::string cull = kMinimal + "[widescreen.cull]\n";
    EXPECT_NE(hash_of(cull + "bias_sites = [\"80010000\"]\n"), hash_of(cull + "range_sites = [\"80010000\"]\n"));
    // The record's defaults are folded: dropping the screen immediates shows.
    EXPECT_NE(hash_of(cull + "screen_w_imms = []\n"), reference);
    // A single bg2d key is enough to move the hash.
    EXPECT_NE(hash_of(kMinimal + "[widescreen.bg2d]\ninit_func = \"80010000\"\n"), reference);
    // activation_guard_pixels is folded even though the guard test in every_list never sets it.
    EXPECT_NE(hash_of(cull + "activation_guard_pixels = 1\n"), reference);
    // kMinimal ends inside [recompiler], so this key lands in that table.
    EXPECT_NE(hash_of(kMinimal + "load_charge_batch = true\n"), reference);
}

// Loads a reversed file and keeps a copy before hashing. The checks then show that hashing did not
// sort or deduplicate the lists in place. patch[0] is "c" because reverse_order put patch c first
// in the file.
TEST(CodegenHash, LeavesTheRecordAsItWas) {
    const TarnisV4::GameConfig config = Project(every_list(reverse_order)).load();
    const TarnisV4::GameConfig copy = config;
    overlay_codegen_config_hash(config);
    EXPECT_EQ(config.widescreen.sprite_tag_funcs, copy.widescreen.sprite_tag_funcs);
    EXPECT_EQ(config.recompiler.load_charge_batch_funcs, copy.recompiler.load_charge_batch_funcs);
    ASSERT_EQ(config.recompiler.patch.size(), 3u);
    EXPECT_EQ(config.recompiler.patch[0].id, "c");
}

// Each path is root / game id / compiler / platform directory / name. The name is the same for gcc
// and tcc and contains the hash after "gc" in lowercase hex. Only the macOS and non-macOS platform
// strings are pinned.
TEST(CodegenHash, CacheDirectoryNames) {
    const auto dirs = TarnisV4::overlay_cache_directories("/c", "g1", 0xC15C8ED0);
#if defined(__APPLE__)
    EXPECT_EQ(dirs.gcc, "/c/g1/gcc/macos-x64/cg10_33cb93c6_gcc15c8ed0_f0");
    EXPECT_EQ(dirs.tcc, "/c/g1/tcc/macos-x64/cg10_33cb93c6_gcc15c8ed0_f0");
#else
    EXPECT_EQ(dirs.gcc, "/c/g1/gcc/linux-x64/cg10_33cb93c6_gcc15c8ed0_f0");
    EXPECT_EQ(dirs.tcc, "/c/g1/tcc/linux-x64/cg10_33cb93c6_gcc15c8ed0_f0");
#endif
    // The hash is always eight digits.
    EXPECT_TRUE(TarnisV4::overlay_cache_directories("/c", "g1", 0x1F).gcc.ends_with("_gc0000001f_f0"));
}
