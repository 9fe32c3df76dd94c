// mod-tool as a package author runs it: the verdict on standard output or
// the error on standard error, and the exit status.
#include "package_fixture.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

using mods_test::PackageDir;

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ToolRun mod_tool(const PackageDir& where, std::vector<std::string> args) {
    const std::string out = where.dir + "/../stdout.txt", err = where.dir + "/../stderr.txt";
    args.insert(args.begin(), TARNIS_MOD_TOOL);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ToolRun run;
    const int rc = posix_spawn(&pid, TARNIS_MOD_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

TEST(ModTool, ReadManifest) {
    const PackageDir good;
    good.write("manifest.toml", mods_test::kCompleteManifest);
    const ToolRun ok = mod_tool(good, {"read-manifest", good.manifest});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "ok demo 1.2.0\n");
    EXPECT_EQ(ok.err, "");

    // The same package with its payload named outside its folder.
    const PackageDir unsafe;
    std::string text = mods_test::kCompleteManifest;
    text.replace(text.find("file = \"data/p.bin\""), 19, "file = \"../p.bin\"");
    unsafe.write("manifest.toml", text);
    const ToolRun refused = mod_tool(unsafe, {"read-manifest", unsafe.manifest});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, unsafe.fault("overlay file path is unsafe") + "\n");

    const ToolRun usage = mod_tool(good, {});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage"), std::string::npos);
    EXPECT_EQ(mod_tool(good, {"read-manifest"}).status, 2);
    EXPECT_EQ(mod_tool(good, {"frobnicate", good.manifest}).status, 2);
}

TEST(ModTool, Install) {
    const PackageDir where;
    test_support::ZipWriter zip;
    zip.deflated("manifest.toml", mods_test::kCompleteManifest);
    zip.stored("data/p.bin", mods_test::kPayload);
    const std::string archive = where.dir + "/../demo.zip", root = where.dir + "/../mods";
    zip.write(archive);

    const ToolRun ok = mod_tool(where, {"install", archive, root});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "installed demo 1.2.0\n");
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(slurp(root + "/packages/demo/1.2.0/data/p.bin"), mods_test::kPayload);

    const ToolRun again = mod_tool(where, {"install", archive, root});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "package version is already installed\n");

    EXPECT_EQ(mod_tool(where, {"install", archive}).status, 2);
}

} // namespace
