// One lock for a test that starts programs from several threads: a program
// file is written (copied) only while holding it, and every fork happens
// while holding it. A child forked while another thread has a program open
// for writing would keep it open until the child execs, and an exec of that
// program meanwhile fails with "Text file busy".
#pragma once

#include <mutex>

namespace test_support {

inline std::mutex& exec_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace test_support
