// Runs a piece of a test under a file-size limit, so that any write past
// `bytes` fails part-way the way a full disk makes it fail (SIGXFSZ is
// ignored meanwhile, the write returns an error instead).
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace test_support {

// Returns false when the limit could not be set (body not run).
template <class Body> bool with_file_size_limit(rlim_t bytes, Body body) {
    struct rlimit old_limit;
    if (getrlimit(RLIMIT_FSIZE, &old_limit) != 0)
        return false;
    struct rlimit small = old_limit;
    small.rlim_cur = bytes;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
        signal(SIGXFSZ, old_handler);
        return false;
    }
    body();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    return true;
}

} // namespace test_support
