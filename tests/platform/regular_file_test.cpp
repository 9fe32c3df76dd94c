/*
 * Exercises file-access guards against real paths in a fresh temporary directory: opening, reading
 * whole and appending succeed only on regular files, and directories, FIFOs and devices are
 * refused at once with a message that names the path. Whole-file replacement refuses anything but
 * a regular file unless links may be followed, and puts a new file in place instead of writing
 * through hard links. It leaves no temporary behind when abandoned or refused, and can keep the
 * replaced file's mode and owner. Calls that could wait on a FIFO run on another thread behind a
 * five-second wait, so a blocking open fails the test instead of hanging it.
 */
#include "platform/file_replace.h"
#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Creates a uniquely named directory under the system temp directory with mkdtemp, which fills in
// the XXXXXX, and removes it with everything inside when the test ends.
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
    // A FIFO with no writer, which an ordinary open for reading would wait on.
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
        // With no error string, regular_file_check must give the same answer as the open.
        EXPECT_EQ(regular_file_check(c.path.c_str(), nullptr), c.opens) << c.path;
    }
}

// Logs are appended to the same way: a FIFO or a folder named as the log is
// refused at once, a missing log is created.
// A whole-file read holds the file to its limit before allocating, names
// why it refused, and tells a missing file apart by errno.
TEST(RegularFile, ReadsWholeFilesUpToTheirLimit)
{
    TempDir dir;
    const fs::path small = dir.path / "small", sparse = dir.path / "sparse", fifo = dir.path / "fifo";
    std::ofstream(small) << "abcd";
    std::ofstream(sparse).close();
    // One byte past 1 MiB, made with resize_file so it has that length without any written data;
    // at a limit of exactly 1 MiB, the refusal states the limit as 1 MiB.
    fs::resize_file(sparse, (uint64_t(1) << 20) + 1);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        size_t limit;
        bool ok;
        int error_number;
        std::string reason;
    } cases[] = {
        {small, 4, true, 0, ""},
        {small, 3, false, EFBIG, ": larger than 3 bytes"},
        {sparse, size_t(1) << 20, false, EFBIG, ": larger than 1 MiB"},
        {fifo, 1024, false, EINVAL, ": not a regular file"},
        {dir.path, 1024, false, EINVAL, ": not a regular file"},
        {"/dev/zero", 1024, false, EINVAL, ": not a regular file"},
        {dir.path / "missing", 1024, false, ENOENT, ": No such file or directory"},
    };
    for (const auto& c : cases) {
        // text starts out as stale to show that a failed read empties it, and errno is zeroed so
        // the value checked is the one the read set.
        std::string text = "stale", error;
        errno = 0;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(regular_file_read(c.path.c_str(), c.limit, &text, &error), c.ok) << c.path;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.path;
        if (c.ok) {
            EXPECT_EQ(text, "abcd");
            continue;
        }
        // EFBIG means over the limit, EINVAL means not a regular file, and a missing path keeps
        // the open's own errno, here ENOENT.
        EXPECT_EQ(errno, c.error_number) << c.path;
        EXPECT_EQ(error, c.path.string() + c.reason);
        EXPECT_EQ(text, "") << c.path;
    }
}

TEST(RegularFile, AppendTakesOnlyRegularFiles)
{
    TempDir dir;
    const fs::path fifo = dir.path / "writable-state.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto opened = std::async(std::launch::async, [&] { return regular_file_append(fifo.c_str()); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a FIFO log blocked";
    EXPECT_EQ(opened.get(), nullptr);
    EXPECT_EQ(regular_file_append(dir.path.c_str()), nullptr);

    const fs::path log = dir.path / "new.log";
    // Two separate opens show that append creates the missing log, then adds to it without
    // truncating.
    for (const char* line : {"one\n", "two\n"}) {
        FILE* f = regular_file_append(log.c_str());
        ASSERT_NE(f, nullptr);
        std::fputs(line, f);
        std::fclose(f);
    }
    std::ifstream in(log);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "one\ntwo\n");
}

// Whole-file replacement: what sits at the target decides, and nothing but
// the target ever changes.
TEST(FileReplace, ReplacesOnlyRegularFilesAndNeverWritesThroughLinks)
{
    TempDir dir;
    const fs::path outside = dir.path / "outside.bin";
    std::ofstream(outside) << "outside";
    const fs::path fifo = dir.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder");
    fs::create_symlink(outside, dir.path / "link");
    std::ofstream(dir.path / "hard.bin") << "old";
    // A second name for hard.bin's data, which must still read old after hard.bin is replaced.
    fs::create_hard_link(dir.path / "hard.bin", dir.path / "other-name.bin");

    struct Case {
        const char* name;
        unsigned flags;
        int result;
        fs::path written; // where "new" must be afterwards, if anywhere
    } cases[] = {
        {"hard.bin", 0, 0, dir.path / "hard.bin"},
        {"fresh.bin", 0, 0, dir.path / "fresh.bin"},
        {"folder", 0, FILE_REPLACE_NOT_REGULAR, {}},
        {"fifo", 0, FILE_REPLACE_NOT_REGULAR, {}},
        {"link", 0, FILE_REPLACE_NOT_REGULAR, {}},
        {"link", FILE_REPLACE_FOLLOW_LINK, 0, outside},
        {"missing/x.bin", 0, ENOENT, {}},
    };
    for (const Case& c : cases) {
        const fs::path target = dir.path / c.name;
        // Each case writes the three bytes new; 0 means replaced, and anything else is
        // FILE_REPLACE_NOT_REGULAR or an errno such as ENOENT when the parent directory is
        // missing.
        EXPECT_EQ(file_replace_write(target.c_str(), "new", 3, c.flags, false), c.result) << c.name;
        if (!c.written.empty()) {
            std::ifstream in(c.written);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, "new") << c.name;
        }
    }
    // The followed link was written at its target, outside.bin, while the link itself stays a
    // link.
    EXPECT_TRUE(fs::is_symlink(dir.path / "link")) << "the link itself stays";
    std::ifstream other(dir.path / "other-name.bin");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>()), "old")
        << "a hard link was written through";
    EXPECT_EQ(std::string(file_replace_error_text(FILE_REPLACE_NOT_REGULAR)), "not a regular file");

    // An abandoned replacement and the refused ones leave no temporary.
    FileReplace replace;
    ASSERT_EQ(file_replace_begin(&replace, (dir.path / "hard.bin").c_str(), 0), 0);
    ASSERT_GE(replace.fd, 0);
    file_replace_abandon(&replace);
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// The mode (and, as root, the owner) of the file replaced is kept.
TEST(FileReplace, KeepsTheModeOfTheFileItReplaces)
{
    TempDir dir;
    const fs::path file = dir.path / "card.mcd";
    std::ofstream(file) << "old";
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // Changing the owner needs root, so the owner is only set and checked as root.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(file_replace_write(file.c_str(), "new", 3, FILE_REPLACE_KEEP_MODE, true), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the permission and special bits are compared; 0640 is read-write for the owner and
    // read-only for the group.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}
