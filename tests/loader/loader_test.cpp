// The generated-code loader end to end inside one process per case: library
// stand-ins compiled into a fresh temporary cache, the index and ABI
// preflight, loading and its refusals, dispatch with revalidation, the
// self-modification guard, the callback slots the loader owns and the dumps.
#include "loader/overlay_loader.h"

#include "config/codegen_hash.h"
#include "core/clock.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "loader/overlay_abi.h"
#include "loader/overlay_posix.h"
#include "tests/loader/library_builder.h"

#include <string>
#include <vector>

using namespace loader_test;

namespace {

// The manifest checksums these exact words with code_crc, so guest RAM must hold them at the entry
// for a library to match.
constexpr uint32_t kJrRa = 0x03E00008;
constexpr uint32_t kAddiuV0A0_1 = 0x24820001;
// Used only to change the second word, which changes the checksum, and is then undone.
constexpr uint32_t kAddiuV0A0_2 = 0x24820002;
constexpr uint32_t kLeaf = 0x80100000; // in the overlay region: always dirty

// f(x) = x + 1, returning to ra.
Function leaf(uint32_t entry = kLeaf, int tag = 1) {
    // Every leaf has the same guest words and checksum; only the native body differs by `tag`, so
    // which library ran shows in v0: with a0 = 5, tags 10, 20 and 30 give 15, 25 and 35.
    return {entry,
            {kJrRa, kAddiuV0A0_1},
            "cpu->gpr[2] = cpu->gpr[4] + " + std::to_string(tag) + "; cpu->pc = cpu->gpr[31];"};
}

class Loader : public loader_test::RamFixture {
  protected:
    TempDir root;
    std::string gcc, tcc;

    // The directories come from the same tag "game" and 0 that init passes, so libraries built
    // here are the ones the loader scans. ra is set to the address each leaf body copies into pc.
    void SetUp() override {
        RamFixture::SetUp();
        const auto dirs = TarnisV4::overlay_cache_directories(root.path(), "game", 0);
        gcc = dirs.gcc;
        tcc = dirs.tcc;
        make_dirs(gcc);
        make_dirs(tcc);
        g_text_image_lo = 0x10000;
        cpu.gpr[31] = 0x80001000;
    }

    // Lowercase hex, e.g. region 0x100000 and key 0xdeadbeef give "/00100000_deadbeef.so", a form
    // the name parser accepts.
    std::string lib_path(const std::string& dir, uint32_t region, uint32_t key) {
        char name[32];
        snprintf(name, sizeof name, "/%08x_%08x.so", region, key);
        return dir + name;
    }

    // The region is the first entry masked with 0x1FF000, e.g. 0x80120000 gives 0x120000; an empty
    // library falls back to 0x100000. EXPECT rather than ASSERT keeps the test going and still
    // returns the path.
    std::string build(const Library& lib, const std::string& dir, uint32_t key = 0xdeadbeef) {
        const std::string path =
            lib_path(dir, lib.functions.empty() ? 0x100000 : lib.functions[0].entry & 0x1FF000, key);
        EXPECT_TRUE(build_library(lib, path)) << "compiling " << path;
        return path;
    }

    void init() { overlay_loader_init(root.path().c_str(), "game", 0); }

    // v0 and pc are cleared so what they hold afterwards comes from this dispatch only; the tests
    // read 1 as a native run and 0 as left to the interpreter.
    int call(uint32_t entry, uint32_t a0) {
        cpu.gpr[4] = a0;
        cpu.gpr[2] = 0;
        cpu.pc = 0;
        return overlay_loader_dispatch(&cpu, entry);
    }

    // Only the fourth out-pointer is asked for.
    uint64_t native_count() {
        uint64_t native = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        return native;
    }
};

// A valid name is eight hex digits, an underscore, eight hex digits, an optional third hex field
// and a lowercase ".so"; hex case does not matter.
TEST(LoaderNames, LibraryNamesTable) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"0001a000_deadbeef.so", true},      {"0001A000_DEADBEEF_00000007.so", true}, {"0001a000-deadbeef.so", false},
        {"001a000_deadbeef.so", false},      {"0001a000_deadbeef.SO", false},         {"0001a00g_deadbeef.so", false},
        {"0001a000_deadbeef.ranges", false},
    };
    for (const auto& c : cases) {
        uint32_t region = 0, key = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &key), c.valid ? 1 : 0) << c.name;
        if (c.valid) {
            // Both valid rows give the same region and key, so the optional third field is not
            // part of either.
            EXPECT_EQ(region, 0x1A000u) << c.name;
            EXPECT_EQ(key, 0xDEADBEEFu) << c.name;
        }
    }
}

// Key 1 at 0x100000 carries the current ABI and key 2 at 0x120000 carries ABI 20. Only the first
// counts as a lazy manifest, and because one library was rejected the marker is not written.
TEST_F(Loader, PreflightRejectsStaleAbiAndKeepsBothFiles) {
    Library current;
    current.functions = {leaf()};
    const std::string good = build(current, gcc, 1);
    Library stale = current;
    stale.abi = 20;
    stale.functions = {leaf(0x80120000)};
    const std::string old = build(stale, gcc, 2);
    init();
    char abi_marker[32];
    snprintf(abi_marker, sizeof abi_marker, "/.abi_%08x.ok", 21u);
    EXPECT_EQ(last_msg(), "abi preflight: rejected 1 stale DLL(s), kept 1 in " + gcc);
    EXPECT_FALSE(file_exists(gcc + abi_marker)) << "the next start must sweep again";
    EXPECT_TRUE(file_exists(good) && file_exists(old)) << "no library file is ever deleted";
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1);
    // A second scan of the same directory must find the library already known.
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1) << "a rescan adds nothing twice";
}

// With every library passing, the preflight writes the marker named after ABI 21.
TEST_F(Loader, PreflightWritesTheMarkerWhenEverythingLoads) {
    Library current;
    current.functions = {leaf()};
    build(current, gcc);
    init();
    EXPECT_TRUE(file_exists(gcc + "/.abi_00000015.ok"));
    overlay_loader_rescan();
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1) << "rescans add nothing twice";
}

// The preflight keeps what it opened for the load; stale libraries, and kept
// ones the load then refuses, are unmapped.
TEST_F(Loader, PreflightHandlesAreLoadedOrClosed) {
    Library good, refused, stale;
    good.functions = {leaf()};
    refused.functions = {leaf(0x80120000)};
    refused.pair_export = true; // its manifest has no P line
    stale.functions = {leaf(0x80130000)};
    stale.abi = 20;
    // Only the good library's words are placed, so it alone can match when kLeaf is called.
    place_code(good);
    const std::string good_path = build(good, gcc, 1);
    const std::string refused_path = build(refused, gcc, 2);
    const std::string stale_path = build(stale, gcc, 3);
    init();
    EXPECT_FALSE(mapped(stale_path));
    // Returns 0 for a refused library; the refusal is the pair id missing from its manifest.
    EXPECT_EQ(load_one_dll(refused_path.c_str(), nullptr), 0);
    EXPECT_FALSE(mapped(refused_path)) << "a refused library's preflight handle is closed";
    // A native run adds 1: 5 gives 6.
    ASSERT_EQ(call(kLeaf, 5), 1) << last_msg();
    EXPECT_EQ(cpu.gpr[2], 6u);
    EXPECT_TRUE(mapped(good_path));
}

// A file with a valid name that is not a shared object; the preflight must report it and leave it
// in place.
TEST_F(Loader, PreflightReportsAnUnloadableFile) {
    const std::string path = lib_path(gcc, 0x100000, 0x1234);
    std::ofstream(path) << "not a library\n";
    init();
    // logged searches the message history, since later messages can replace the last one.
    EXPECT_TRUE(logged("ABI preflight rejecting unloadable " + path + ": ")) << last_msg();
    EXPECT_TRUE(file_exists(path));
}

// The library sits under tag 1 while the loader reads tag 0; only the start of the warning is
// compared, as the rest may vary.
TEST_F(Loader, ReportsLibrariesUnderAnotherTag) {
    const std::string other = TarnisV4::overlay_cache_directories(root.path(), "game", 1).gcc;
    make_dirs(other);
    Library lib;
    lib.functions = {leaf()};
    build(lib, other);
    init();
    EXPECT_EQ(last_msg().rfind("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg10_33cb93c6_gc00000000_f0 but "
                               "shards exist under gcc/cg10_33cb93c6_gc00000001_f0. ",
                               0),
              0u)
        << last_msg();
}

// Region 0x001000 with a ".resident" file beside it: the library is expected to be registered at
// init, before any call.
TEST_F(Loader, PreloadsAResidentLibrary) {
    Library lib;
    lib.functions = {leaf(0x80001000)};
    place_code(lib);
    const std::string path = build(lib, gcc);
    std::ofstream(path.substr(0, path.size() - 3) + ".resident") << "tarnis bios resident shard v1\n";
    init();
    // The environment switches run after the preload and may overwrite the
    // message; none is set here.
    EXPECT_EQ(last_msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates");
    EXPECT_EQ(overlay_loader_registered_count(), 1u);
}

// Each variant changes one part of the contract. Every refused library must keep its file and must
// not stay mapped.
TEST_F(Loader, RefusedLibrariesAreClosedAndKept) {
    struct Variant {
        const char* name;
        void (*change)(Library&);
        const char* message;
    };
    const Variant variants[] = {
        {"no manifest", [](Library& l) { l.write_manifest = false; }, "no/empty manifest "},
        {"pair id in export only", [](Library& l) { l.pair_export = true; }, "DLL/manifest pair mismatch in "},
        {"pair id in manifest only", [](Library& l) { l.pair_manifest = true; }, "DLL/manifest pair mismatch in "},
        {"different pair ids",
         [](Library& l) {
             // Both sides carry a pair id, but the manifest's is 7 and the export's is the
             // default.
             l.pair_export = l.pair_manifest = true;
             l.manifest_pair_id = 7;
         },
         "DLL/manifest pair mismatch in "},
        {"no overlay_init", [](Library& l) { l.init = false; }, "no overlay_init in "},
        {"missing function", [](Library& l) { l.omit_first_func = true; }, "manifest/export mismatch in "},
        {"no cycle flush", [](Library& l) { l.flush = false; }, "no ABI-v11 cycle flush export in "},
        {"ABI 20", [](Library& l) { l.abi = 20; }, "ABI/flavor mismatch in "},
    };
    // The variants are built into the root itself, outside the cache directories, so this scan
    // never sees them and each reaches the loader only through load_one_dll.
    init();
    uint32_t key = 1;
    for (const Variant& v : variants) {
        Library lib;
        lib.functions = {leaf()};
        v.change(lib);
        // key++ gives each variant its own file name, so one refusal cannot shadow the next.
        const std::string path = build(lib, root.path(), key++);
        EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0) << v.name;
        // find rather than equality, because the message goes on with the path.
        EXPECT_NE(last_msg().find(v.message), std::string::npos) << v.name << ": " << last_msg();
        EXPECT_TRUE(file_exists(path)) << v.name;
        EXPECT_FALSE(mapped(path)) << v.name << " stays mapped";
    }
    // A valid name with a valid manifest beside it, so the refusal can only come from dlopen
    // itself.
    const std::string text = lib_path(root.path(), 0x100000, 0xEEEE);
    std::ofstream(text) << "not a library";
    Library plain;
    plain.functions = {leaf()};
    // The last three characters, ".so", are replaced by ".ranges", as build_library does.
    std::ofstream(text.substr(0, text.size() - 3) + ".ranges") << manifest_text(plain);
    EXPECT_EQ(load_one_dll(text.c_str(), nullptr), 0);
    EXPECT_EQ(last_msg().rfind("dlopen(" + text + ") failed: ", 0), 0u) << last_msg();
    Library abi20;
    abi20.abi = 20;
    abi20.functions = {leaf()};
    const std::string path = build(abi20, root.path(), 0x20);
    load_one_dll(path.c_str(), nullptr);
    // The versions show in hex: the library's 20 is 0x14 and the runtime's 21 is 0x15.
    EXPECT_EQ(last_msg(),
              "ABI/flavor mismatch in " + path + ": dll=0x14 runtime=0x15 — rejecting without pathname deletion");
}

// One library built twice under keys 1 and 2 carries the same pair id; the second load returns -1
// and counts as one alias.
TEST_F(Loader, DuplicatePairIsRecognised) {
    init();
    Library lib;
    lib.pair_export = lib.pair_manifest = true;
    lib.functions = {leaf()};
    const std::string first = build(lib, root.path(), 1);
    const std::string second = build(lib, root.path(), 2);
    EXPECT_EQ(load_one_dll(first.c_str(), nullptr), 1);
    EXPECT_EQ(load_one_dll(second.c_str(), nullptr), -1);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
}

// The tcc library loads after the gcc one, yet with a0 = 5 the result 25 shows gcc was picked; the
// later gcc library then gives 35.
TEST_F(Loader, GccRunsBeforeTccAndTheLaterOfTwoGcc) {
    init();
    Library a, b, c;
    a.functions = {leaf(kLeaf, 10)};
    b.functions = {leaf(kLeaf, 20)};
    c.functions = {leaf(kLeaf, 30)};
    // Placing one library's words is enough: all three share them.
    place_code(a);
    const std::string tcc_lib = build(a, tcc, 1);
    const std::string gcc_lib = build(b, gcc, 2);
    const std::string gcc_later = build(c, gcc, 3);
    ASSERT_EQ(load_one_dll(gcc_lib.c_str(), nullptr), 1);
    ASSERT_EQ(load_one_dll(tcc_lib.c_str(), nullptr), 1);
    ASSERT_EQ(call(kLeaf, 5), 1);
    EXPECT_EQ(cpu.gpr[2], 25u) << "gcc runs whatever the load order";
    ASSERT_EQ(load_one_dll(gcc_later.c_str(), nullptr), 1);
    ASSERT_EQ(call(kLeaf, 5), 1);
    EXPECT_EQ(cpu.gpr[2], 35u) << "of two gcc libraries the later one runs";
}

TEST_F(Loader, ChangedCodeRunsInterpretedAndRestoredCodeNativelyAgain) {
    Library lib;
    lib.functions = {leaf()};
    place_code(lib);
    build(lib, gcc);
    init();
    ASSERT_EQ(call(kLeaf, 5), 1) << last_msg();
    EXPECT_EQ(cpu.gpr[2], 6u);
    EXPECT_EQ(cpu.pc, cpu.gpr[31]) << "the continuation is the return address";
    // Changing the second word breaks the checksum, so dispatch declines; writing it back lets the
    // function revalidate. The counters then show 2 native runs (the first and third calls), 1
    // invalidation and 1 revalidation.
    psx_write_word(kLeaf + 4, kAddiuV0A0_2);
    EXPECT_EQ(call(kLeaf, 5), 0) << "changed code is left to the interpreter";
    psx_write_word(kLeaf + 4, kAddiuV0A0_1);
    ASSERT_EQ(call(kLeaf, 5), 1);
    EXPECT_EQ(cpu.gpr[2], 6u);
    uint32_t loads = 0, invalidations = 0, revalidations = 0;
    uint64_t native = 0;
    overlay_loader_get_counters(&loads, &invalidations, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    EXPECT_EQ(native, 2u);
    EXPECT_EQ(invalidations, 1u);
    EXPECT_EQ(revalidations, 1u);
    EXPECT_EQ(loads, 1u) << "one library loaded";
}

// With native execution off, and with the entry blocked, the call returns 0 yet counts as
// would-run: 2 in all, 1 of them a block hit, and no native run.
TEST_F(Loader, NativeOffAndBlocklistCountWouldRun) {
    Library lib;
    lib.functions = {leaf()};
    place_code(lib);
    build(lib, gcc);
    init();
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(call(kLeaf, 5), 0);
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(overlay_loader_native_block_add(kLeaf), 1);
    EXPECT_EQ(overlay_loader_native_block_add(kLeaf & 0x1FFFFFFF), 1) << "KSEG0 and physical are one entry";
    EXPECT_EQ(call(kLeaf, 5), 0);
    EXPECT_EQ(overlay_loader_would_run_count(), 2u);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    EXPECT_EQ(native_count(), 0u);
}

// The library exists and RAM matches, yet this address is expected never to be looked up, so
// nothing is registered.
TEST_F(Loader, StaticCleanAddressNeverLoads) {
    Library lib;
    lib.functions = {leaf(0x80050000)};
    place_code(lib);
    build(lib, gcc);
    init();
    EXPECT_EQ(call(0x80050000, 5), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0u) << "clean static code is never searched for";
}

// After a restore every candidate must be hashed again; with one candidate the count rises by
// exactly 1.
TEST_F(Loader, RestoreMakesEveryCandidateRehash) {
    Library lib;
    lib.functions = {leaf()};
    place_code(lib);
    build(lib, gcc);
    init();
    ASSERT_EQ(call(kLeaf, 5), 1);
    uint32_t rehashes_before = 0, rehashes_after = 0;
    // Only the sixth out-pointer, the rehash count, is asked for.
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehashes_before, nullptr, nullptr);
    overlay_loader_resync_validation_after_restore();
    ASSERT_EQ(call(kLeaf, 5), 1);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehashes_after, nullptr, nullptr);
    EXPECT_EQ(rehashes_after, rehashes_before + 1);
}

// The body stores into its own second word while running. The value is the one already there, so
// the checksum is unchanged and the blacklist follows from the store itself.
TEST_F(Loader, StoreIntoRunningCodeBlacklistsIt) {
    Library lib;
    lib.functions = {{kLeaf,
                      {kJrRa, kAddiuV0A0_1},
                      "cpu->gpr[2] = cpu->gpr[4] + 1; psx_write_word(0x80100004u, 0x24820001u); "
                      "cpu->pc = cpu->gpr[31];"}};
    // The declaration lets the library call the host's psx_write_word, bound when it is opened.
    lib.extra_c = "void psx_write_word(unsigned, unsigned);";
    place_code(lib);
    build(lib, gcc);
    init();
    ASSERT_EQ(call(kLeaf, 5), 1) << "the first call runs to its end";
    EXPECT_EQ(cpu.gpr[2], 6u);
    EXPECT_EQ(last_msg(), "blacklist self-mod entry 0x00100000 (write 0x00100004)");
    EXPECT_EQ(call(kLeaf, 5), 0) << "a blacklisted function is interpreted from then on";
}

// The outermost of 70 nested native calls stores into its own code after the
// inner ones returned: only what a call pushed may be popped, or the record of
// the outer call is gone before its store.
TEST_F(Loader, DeepRecursionStillGuardsTheOutermostCall) {
    // a0 carries the depth: each call below 70 re-enters the loader with depth + 1, and only depth
    // 0 stores, after every inner call has returned.
    Library lib;
    lib.functions = {{kLeaf,
                      {kJrRa, kAddiuV0A0_1},
                      "unsigned depth = cpu->gpr[4];"
                      "if (depth < 70) { cpu->gpr[4] = depth + 1; overlay_loader_dispatch(cpu, 0x80100000u); }"
                      "if (depth == 0) psx_write_word(0x80100004u, 0x24820001u);"
                      "cpu->pc = cpu->gpr[31];"}};
    // Declared so the body can re-enter the loader's dispatch.
    lib.extra_c = "void psx_write_word(unsigned, unsigned); int overlay_loader_dispatch(CPUState*, unsigned);";
    place_code(lib);
    build(lib, gcc);
    init();
    // The outermost call starts at depth 0; once all calls have returned, none may be left in
    // progress.
    ASSERT_EQ(call(kLeaf, 0), 1);
    EXPECT_EQ(last_msg(), "blacklist self-mod entry 0x00100000 (write 0x00100004)");
    EXPECT_EQ(overlay_loader_get_inprogress(), 0u);
}

TEST_F(Loader, RangeEntriesInCpsMode) {
    // Three words; the function takes an entry at its branch target (+8) and
    // reports any other inner word as a bad entry.
    Library lib;
    // The body accepts pc 0, the entry or entry + 8, and sends any other pc to native_bad_entry.
    lib.functions = {{kLeaf,
                      {0x10000001, 0, kJrRa, kAddiuV0A0_1},
                      "unsigned pc = cpu->pc;"
                      "if (pc != 0 && pc != 0x80100000u && pc != 0x80100008u) {"
                      "  runtime()->native_bad_entry(cpu, 0, pc); return; }"
                      "cpu->gpr[2] = cpu->gpr[4] + 1; cpu->pc = cpu->gpr[31];"}};
    place_code(lib);
    const std::string path = build(lib, gcc);
    init();
    ASSERT_EQ(load_one_dll(path.c_str(), nullptr), 1);
    // A global; it is cleared at the end so later tests run with it off.
    g_psx_cps_mode = 1;
    overlay_loader_cps_probe_set(kLeaf + 8);
    EXPECT_EQ(call(kLeaf + 8, 5), 1);
    int32_t outcome = 0;
    overlay_loader_cps_probe_get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &outcome, nullptr);
    EXPECT_EQ(outcome, 2);
    const uint64_t native = native_count();
    // Entry + 4 is rejected by the body: dispatch returns 0, the native count goes back to its
    // value before the call and the bad-entry count becomes 1.
    EXPECT_EQ(call(kLeaf + 4, 5), 0);
    EXPECT_EQ(native_count(), native) << "a bad entry takes its native count back";
    uint64_t bad = 0;
    overlay_loader_bad_entry_stats(nullptr, nullptr, &bad);
    EXPECT_EQ(bad, 1u);
    g_psx_cps_mode = 0;
}

// The constructor would create the witness file when the library is opened. Mode 0757 makes the
// file writable by others, so it must be refused before opening; the witness shows whether it was.
TEST_F(Loader, UnsafeLibraryIsNeverOpened) {
    const std::string witness = root.path() + "/constructor-ran";
    Library lib;
    lib.functions = {leaf()};
    lib.extra_c = "#include <stdio.h>\n__attribute__((constructor)) static void ran(void) {"
                  " FILE* f = fopen(\"" +
                  witness + "\", \"w\"); if (f) fclose(f); }";
    place_code(lib);
    const std::string path = build(lib, gcc);
    ASSERT_EQ(chmod(path.c_str(), 0757), 0);
    init();
    EXPECT_EQ(call(kLeaf, 5), 0);
    EXPECT_TRUE(logged("refusing unsafe library " + path)) << last_msg();
    EXPECT_FALSE(file_exists(witness)) << "the library's constructor ran";
    EXPECT_TRUE(file_exists(path));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    // The file is put back to 0755, but its folder is made writable by others, which must also
    // refuse it.
    ASSERT_EQ(chmod(gcc.c_str(), 0777), 0);
    EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0) << "a folder writable by others is refused too";
    EXPECT_EQ(last_msg(), "refusing unsafe library " + path);
    EXPECT_FALSE(file_exists(witness));
}

// A symlink inside the cache that points to a library outside the root must be refused; the same
// library built inside the cache, under key 2, must publish.
TEST_F(Loader, PublicationStaysInsideTheRoot) {
    Library lib;
    lib.functions = {leaf()};
    place_code(lib);
    TempDir outside;
    const std::string real = build(lib, outside.path());
    init();
    const std::string link = gcc + "/00100000_00000001.so";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(overlay_loader_prepare_published(link.c_str()), nullptr);
    const std::string inside = build(lib, gcc, 2);
    PublishedLibrary* record = overlay_loader_prepare_published(inside.c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(record), 1);
}

// In the table the loader fills, every slot except index 7 must be set.
TEST_F(Loader, CallbackTableSlotsTheLoaderOwns) {
    init();
    const OverlayRuntimeCallbacks* t = overlay_loader_callbacks();
    const void* const* slots = reinterpret_cast<const void* const*>(t);
    for (int i = 0; i < OVERLAY_CALLBACK_SLOTS; i++)
        EXPECT_EQ(slots[i] == nullptr, i == 7) << "slot " << i;
    EXPECT_EQ(t->call_bail, &g_psx_call_bail);

    // Rate limit 3: every third check point passes the suppression.
    overlay_loader_set_irq_suppress(1, 3);
    i_stat = 0;
    uint64_t none = 0;
    // Nine checks with nothing pending and a rate of 3 pass the suppression 9 / 3 = 3 times.
    for (int i = 0; i < 9; i++)
        t->check_interrupts(&cpu);
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, &none, nullptr, nullptr, nullptr);
    EXPECT_EQ(none, 3u);

    // CD-ROM-only suppression: the CD-ROM line alone is suppressed.
    overlay_loader_set_irq_suppress(0, 0);
    overlay_loader_set_irq_cdrom(1, 0);
    const uint32_t saved_mask = i_mask;
    // Every line is unmasked so that only i_stat decides. 4 alone is suppressed; 5 is not, and
    // with SR 0 it reaches the status-register test once.
    i_mask = 0x7FF;
    uint64_t suppressed_before = 0, suppressed_after = 0, sr = 0;
    overlay_loader_get_ci_skip_diag(nullptr, &suppressed_before, nullptr, nullptr, nullptr, nullptr);
    i_stat = 4;
    t->check_interrupts(&cpu);
    i_stat = 5;
    cpu.cop0[PSX_COP0_SR] = 0;
    t->check_interrupts(&cpu);
    overlay_loader_get_ci_skip_diag(nullptr, &suppressed_after, nullptr, &sr, nullptr, nullptr);
    EXPECT_EQ(suppressed_after, suppressed_before + 1);
    EXPECT_EQ(sr, 1u) << "CD-ROM and vblank pending go on to the status-register test";
    i_stat = 0;
    i_mask = saved_mask;
    overlay_loader_set_irq_cdrom(0, 0);

    // Slot 3 with a batch that overflows 32 bits together with the new cycles.
    const uint64_t next = psx_next_service_cycle, before = psx_cycle_count;
    // The service point is pushed to the maximum so this advance cannot trigger a service.
    psx_next_service_cycle = ~0ull;
    g_psx_cyc_batch = 0xFFFFFFF0u;
    g_psx_cyc_batch_limit = 0xFFFFFFFFu;
    t->advance_cycles(0x20);
    // 0xFFFFFFF0 + 0x20 = 0x100000010, which needs more than 32 bits: the full sum must reach the
    // cycle count and the batch is left at 0.
    EXPECT_EQ(psx_cycle_count - before, 0x100000010ull);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    psx_next_service_cycle = next;
}

// Every dump is taken after one native call, so each has something to report, and each must parse
// as JSON.
TEST_F(Loader, DumpsAreJson) {
    Library lib;
    lib.functions = {leaf()};
    place_code(lib);
    build(lib, gcc);
    init();
    ASSERT_EQ(call(kLeaf, 5), 1);
    std::vector<char> buffer(65536);
    const TempDir dir;
    // Only `length` bytes are written, as the dump's returned length says.
    auto check_json = [&](const char* what, int length) {
        const std::string file = dir.path() + "/dump.json";
        std::ofstream(file) << std::string(buffer.data(), size_t(length));
        const std::string command = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + file + "'";
        EXPECT_EQ(system(command.c_str()), 0) << what << ": " << buffer.data();
    };
    check_json("candidates", overlay_loader_dump_candidates(buffer.data(), int(buffer.size())));
    EXPECT_NE(std::string(buffer.data()).find("\"addr\":\"0x00100000\""), std::string::npos);
    check_json("candidates at", overlay_loader_dump_candidates_at(kLeaf, buffer.data(), int(buffer.size())));
    check_json("lazy", overlay_loader_dump_lazy_at(kLeaf, buffer.data(), int(buffer.size())));
    EXPECT_NE(std::string(buffer.data()).find("\"loaded\":1"), std::string::npos);
    check_json("ring", overlay_loader_dump_native_ring(buffer.data(), int(buffer.size())));
    EXPECT_NE(std::string(buffer.data()).find("\"returned\":1"), std::string::npos);

    // A 16-byte buffer is too small for any entry, yet still yields a valid "[]".
    char small[16];
    overlay_loader_dump_candidates(small, sizeof small);
    EXPECT_STREQ(small, "[]");
    char header[128];
    // A 120-byte buffer still closes the ring dump with an empty "[]}".
    const int ring = overlay_loader_dump_native_ring(header, 120);
    EXPECT_EQ(std::string(header, size_t(ring)).substr(size_t(ring) - 3), "[]}") << header;
    const int lazy = overlay_loader_dump_lazy_at(kLeaf, header, 60);
    // In 60 bytes the lazy dump keeps its region header and an empty entry list.
    EXPECT_EQ(std::string(header, size_t(lazy)), "{\"recovered_region\":\"0x00100000\",\"entries\":[]}");
}

// A library of `count` functions sharing one body, at consecutive words from
// `first`: cheap to build, registered like any other.
std::string build_many(const std::string& path, uint32_t first, int count) {
    // Each func_ export aliases one shared body, so thousands of functions cost one body to
    // compile.
    std::string c = "#include \"loader/overlay_abi.h\"\n"
                    "unsigned overlay_abi(void) { return 21u; }\n"
                    "void overlay_init(const OverlayRuntimeCallbacks* t) { (void)t; }\n"
                    "void overlay_flush_cycles(void) {}\n"
                    "void body(CPUState* cpu) { cpu->pc = cpu->gpr[31]; }\n";
    std::string m;
    char line[96];
    // Entries are consecutive words, e.g. i = 2 gives first + 8; each manifest line gives checksum
    // 0 and length 4.
    for (int i = 0; i < count; i++) {
        const uint32_t entry = first + uint32_t(i) * 4;
        snprintf(line, sizeof line, "void func_%08X(CPUState*) __attribute__((alias(\"body\")));\n", entry);
        c += line;
        snprintf(line, sizeof line, "F %08X 0\nR %08X 4\n", entry, entry);
        m += line;
    }
    std::ofstream(path + ".c") << c;
    const std::string command = "cc -shared -fPIC -w -I'" + std::string(TARNIS_SOURCE_DIR) + "' -o '" + path + "' '" + path + ".c'";
    EXPECT_EQ(system(command.c_str()), 0);
    std::ofstream(path.substr(0, path.size() - 3) + ".ranges") << m;
    return path;
}

// The message gives the table 32768 slots: after 32760 filler functions 8 remain, fewer than the
// 10 each library needs, so whole libraries are refused, and 10 + 10 = 20 are counted as overflow.
TEST_F(Loader, CandidateShortfallRefusesWholeLibraries) {
    const std::string indexed = build_many(lib_path(gcc, 0x140000, 1), 0x80140000, 10);
    init();
    const std::string filler = build_many(lib_path(root.path(), 0x10000, 2), 0x80010000, 32760);
    ASSERT_EQ(load_one_dll(filler.c_str(), nullptr), 32760);
    EXPECT_EQ(load_one_dll(indexed.c_str(), nullptr), 0);
    EXPECT_EQ(last_msg(), "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + indexed +
                              " (10 manifest candidates, 8 slots remain); native coverage is falling back to the "
                              "interpreter");
    const std::string published = build_many(lib_path(gcc, 0x150000, 3), 0x80150000, 10);
    PublishedLibrary* record = overlay_loader_prepare_published(published.c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(record), 0);
    char canonical[4096];
    ASSERT_TRUE(realpath(published.c_str(), canonical));
    EXPECT_EQ(last_msg(), std::string("*** CANDIDATE TABLE SHORTFALL (32768): rejecting complete ") + canonical +
                              " pair (10 manifest candidates); native coverage is falling back to the interpreter");
    EXPECT_EQ(overlay_loader_candidate_overflow(), 20u);
}

TEST_F(Loader, MissInDirtyRamIsSearchedOnceUntilACodeWrite) {
    Library lib;
    lib.functions = {leaf()};
    build(lib, gcc);
    init(); // RAM does not hold the code yet: the cached library does not match
    EXPECT_EQ(call(kLeaf, 5), 0);
    // The code appears behind the loader's back: page generation moved, but
    // no code write was reported, so the remembered miss still answers.
    place_code(lib);
    // Page of kLeaf: (0x80100000 & 0x1FFFFF) >> 12 = 0x100.
    overlay_page_gen[(kLeaf & 0x1FFFFF) >> 12]++;
    EXPECT_EQ(call(kLeaf, 5), 0) << "the miss is not searched again";
    overlay_loader_note_code_write();
    EXPECT_EQ(call(kLeaf, 5), 1) << "a code write makes the miss stale";
    EXPECT_EQ(cpu.gpr[2], 6u);
}

// With CD-ROM deferral on, the CD-ROM line alone is pending and unmasked.
TEST_F(Loader, CdromDeferralSetsTheLineAgainAfterTheCheck) {
    init();
    overlay_loader_set_irq_cdrom(0, 1);
    const uint32_t saved_mask = i_mask;
    i_mask = 0x4;
    i_stat = 0x4;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    // Whatever the check does with the line, it is pending again afterwards.
    overlay_loader_callbacks()->check_interrupts(&cpu);
    EXPECT_EQ(i_stat & 4u, 4u);
    i_stat = 0;
    i_mask = saved_mask;
    // The deferral is switched off again and the mask restored, so later tests start from the
    // usual state.
    overlay_loader_set_irq_cdrom(0, 0);
}

} // namespace
