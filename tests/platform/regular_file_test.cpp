#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string templ = (fs::temp_directory_path() / "regular-file-XXXXXX").string();
        path = mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

} // namespace

TEST(RegularFile, OpensOnlyRegularFilesAndNeverBlocks)
{
    TempDir dir;
    fs::path file = dir.path / "settings.toml";
    std::ofstream(file) << "x = 1\n";
    fs::path link = dir.path / "link.toml";
    fs::create_symlink(file, link);
    fs::path fifo = dir.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        fs::path path;
        bool opens;
        std::string error;
    } cases[] = {
        {file, true, ""},
        {link, true, ""},
        {dir.path, false, dir.path.string() + ": not a regular file"},
        {fifo, false, fifo.string() + ": not a regular file"},
        {"/dev/zero", false, "/dev/zero: not a regular file"},
        {dir.path / "missing", false, (dir.path / "missing").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        // A FIFO with no writer must be refused at once, not wait for one.
        auto result = std::async(std::launch::async, [&] {
            std::string error;
            FILE* f = regular_file_open(c.path.c_str(), &error);
            bool opened = f != nullptr;
            if (f)
                std::fclose(f);
            return std::make_pair(opened, error);
        });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.path << " blocked";
        auto [opened, error] = result.get();
        EXPECT_EQ(opened, c.opens) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_EQ(regular_file_check(c.path.c_str(), nullptr), c.opens) << c.path;
    }
}
