// BIOS image loading, in child processes: memory_init ends the process on a
// bad file, and a good load replaces the machine's ROM.
#include "core/bus.h"
#include "tests/core/machine_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ChildResult {
    int status = -1; // exit status, or -1 when the child did not exit normally
    std::string stderr_text;
};

// Runs `body` in a child process and collects its exit status and standard error.
template <typename F> ChildResult run_child(F body) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        body();
        fflush(nullptr);
        _exit(0);
    }
    close(fds[1]);
    ChildResult r;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.stderr_text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

TEST(BiosLoad, LongerFileLoadsItsFirst512KiBAndSumsThem) {
    const std::string path = machine_test::write_bios_file("bios_600k.bin", 614400);
    ChildResult r = run_child([&] {
        memory_init(path.c_str());
        FILE* f = fopen(path.c_str(), "rb");
        std::vector<uint8_t> bytes(614400);
        if (!f || fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            _exit(3);
        fclose(f);
        uint32_t sum = 0;
        for (uint32_t k = 0; k < PSX_BIOS_SIZE; k += 4) {
            uint32_t w = uint32_t(bytes[k]) | uint32_t(bytes[k + 1]) << 8 | uint32_t(bytes[k + 2]) << 16 |
                         uint32_t(bytes[k + 3]) << 24;
            sum += w;
            if (psx_read_word(0xBFC00000 + k) != w) {
                fprintf(stderr, "word at +0x%X differs\n", k);
                _exit(4);
            }
        }
        if (memory_get_bios_checksum() != sum) {
            fprintf(stderr, "checksum 0x%08X, expected 0x%08X\n", memory_get_bios_checksum(), sum);
            _exit(5);
        }
    });
    EXPECT_EQ(r.status, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
}

TEST(BiosLoad, ShortFileEndsTheProcessWithItsSize) {
    const std::string path = machine_test::write_bios_file("bios_500k.bin", 512000);
    ChildResult r = run_child([&] { memory_init(path.c_str()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text, "FATAL: BIOS file " + path + " is 512000 bytes (expected 524288)\n");
}

// A directory, a FIFO with no writer and a device: each is a BIOS file that
// cannot be opened, refused at once (the child's alarm catches a load that
// blocks) rather than read or waited on.
TEST(BiosLoad, WhatIsNotARegularFileEndsTheProcessAtOnce) {
    std::string dir = (std::filesystem::temp_directory_path() / "tarnis-bios-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string fifo = dir + "/bios.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir, std::string("/dev/zero")}) {
        ChildResult r = run_child([&] {
            alarm(20);
            memory_init(path.c_str());
        });
        EXPECT_EQ(r.status, 1) << path << (r.status == -1 ? " blocked" : "");
        EXPECT_EQ(r.stderr_text, "FATAL: cannot open BIOS file: " + path + "\n");
    }
    unlink(fifo.c_str());
    rmdir(dir.c_str());
}

TEST(BiosLoad, MissingFileEndsTheProcess) {
    const std::string path = std::string(TARNIS_TEST_TMP) + "/no_such_bios.bin";
    ChildResult r = run_child([&] { memory_init(path.c_str()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text, "FATAL: cannot open BIOS file: " + path + "\n");
}

} // namespace
