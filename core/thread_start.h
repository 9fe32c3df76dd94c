// The one way the program starts a thread of its own: the thread first gives
// itself a signal stack (psx_crash_trace_install_signal_stack), so that
// running out of its stack, or any other crash on it, ends in the crash
// report as one on the main thread does. Without one the crash handler has
// no stack left to run on, and the process dies without a word.
//
// Threads that others start and our code runs on (SDL's audio thread) make
// the same call where our code begins.
#pragma once

#include "core/fatal.h"

#include <thread>
#include <utility>

// A std::thread that runs `body()` on its signal stack's thread. Throws
// std::system_error when no thread can be made, as std::thread does.
template <typename Body> std::thread psx_thread_start(Body&& body) {
    return std::thread([body = std::forward<Body>(body)]() mutable {
        psx_crash_trace_install_signal_stack();
        body();
    });
}
