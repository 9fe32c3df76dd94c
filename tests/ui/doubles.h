// Recording doubles of what the launcher views call outside themselves: the
// binding setters, the capture stores of the model, and the native file
// dialog. Their definitions replace the runtime's in this binary.
#pragma once

#include "launcher/launcher_model.h"

#include <string>
#include <vector>

namespace ui_test {

struct Call {
    std::string what; // "pad", "button", "slot", "hotkey", "key", "padcode"
    std::vector<int> args;
};

extern std::vector<Call> g_calls;
// The native dialog: whether it exists, what it answers and the file it gives.
extern bool g_native_available;
extern int g_native_answer;
extern std::string g_native_path;
extern int g_native_asked;

inline void reset_doubles() {
    g_calls.clear();
    g_native_available = false;
    g_native_answer = 0;
    g_native_path.clear();
    g_native_asked = 0;
}

} // namespace ui_test
