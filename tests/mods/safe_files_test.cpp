// Names from archives and manifests, and capped whole-file reads.
#include "mods/safe_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace TarnisV4;

// Accepted names normalise to a relative path, for example a/b/../c becomes a/c. A name is refused
// if it normalises to nothing, climbs above its start, ends in a slash or a "." or ".." component,
// is absolute, starts with a drive letter or a backslash, holds a NUL, or is longer than 512
// bytes.
TEST(ModSafeFiles, ArchiveNames) {
    const struct {
        std::string name;
        bool safe;
    } rows[] = {
        {"a/b/../c", true}, // normal form a/c
        {"./a", true},
        {"a//b", true},
        {"..a", true},
        {"1:x", true},
        {"a\\..\\..\\x", true}, // '\' is an ordinary byte after the first
        {std::string(512, 'n'), true},
        {"", false},
        {"/a", false},
        {"\\a", false},
        {"C:x", false},
        {"z:", false},
        {"..", false},
        {"../a", false},
        {"a/../../b", false},
        {"a/..", false},
        {"a/b/..", false},
        {"a/.", false},
        {"a/", false},
        {std::string(513, 'n'), false},
        {std::string("a\0b", 3), false},
        {std::string("data/p.bin\0/../../x", 19), false},
    };
    // The name is printed on failure so the failing row can be identified.
    for (const auto& row : rows)
        EXPECT_EQ(safe_archive_name(row.name), row.safe) << '"' << row.name << '"';
}

// Each test gets its own temporary folder, and path() names a file inside it.
class ModReadFile : public ::testing::Test {
  protected:
    test_support::TempDir temp{"tarnis-mods"};
    std::string path(const char* name) const { return temp.path + "/" + name; }
};

// read_file replaces the vector's contents with the file's bytes. It writes the error only on
// failure, naming the path and the cause.
TEST_F(ModReadFile, ReadsWholeFilesAndNamesWhatFailed) {
    const std::string data = path("data.bin");
    std::ofstream(data, std::ios::binary) << std::string("\0\1\2abc", 6);
    // Nine prefilled bytes show that the six bytes read replace the contents rather than being
    // appended.
    std::vector<uint8_t> bytes = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    std::string error = "untouched";
    ASSERT_TRUE(read_file(data, bytes, &error));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 2, 'a', 'b', 'c'}));
    EXPECT_EQ(error, "untouched");

    const std::string empty = path("empty.bin");
    std::ofstream(empty, std::ios::binary).flush();
    // An empty file is a success that yields an empty vector.
    ASSERT_TRUE(read_file(empty, bytes, &error));
    EXPECT_TRUE(bytes.empty());

    EXPECT_FALSE(read_file(path("missing.bin"), bytes, &error));
    EXPECT_EQ(error, "cannot open " + path("missing.bin"));
    // A directory is refused by its file type, not by a failed read.
    EXPECT_FALSE(read_file(temp.path, bytes, &error));
    EXPECT_EQ(error, temp.path + ": not a regular file");

    // A FIFO would block a plain open until a writer came.
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A null error pointer is allowed, and the refusal is still returned.
    EXPECT_FALSE(read_file(fifo, bytes, nullptr));
    EXPECT_FALSE(read_file(fifo, bytes, &error));
    EXPECT_EQ(error, fifo + ": not a regular file");
}

// A file one byte over the cap is refused with a message naming what was being read: "payload" by
// default, or the word the caller passes.
TEST_F(ModReadFile, RefusesFilesAboveTheCapBeforeReading) {
    // Sparse: the refusal must come from the size alone, before any buffer.
    const std::string big = path("big.bin");
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(kModFileLimit) + 1), 0);
    close(fd);
    // 268435457 is 256 MiB (256 * 1048576 = 268435456) plus one, which matches the message text.
    ASSERT_EQ(kModFileLimit + 1, 268435457u);
    std::vector<uint8_t> bytes = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(read_file(big, bytes, &error));
    EXPECT_EQ(error, "payload larger than 256 MiB");
    // The small capacity shows that no buffer of the file's size was reserved.
    EXPECT_LT(bytes.capacity(), 1024u);
    EXPECT_FALSE(read_file(big, bytes, &error, "archive"));
    EXPECT_EQ(error, "archive larger than 256 MiB");
}

} // namespace
