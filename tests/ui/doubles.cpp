/*
 * Defines the recording doubles declared in doubles.h. Each binding setter and capture store
 * appends a Call, named after it and holding its integer arguments, to g_calls and ignores the
 * model. The native-dialog functions answer from the g_native_* globals and count each pick in
 * g_native_asked. Tests read g_calls after driving the launcher and clear it between steps.
 */
#include "tests/ui/doubles.h"

#include "launcher/launcher_binds.h"
#include "launcher/launcher_platform.h"

#include <stdio.h>

namespace ui_test {

std::vector<Call> g_calls;
bool g_native_available;
int g_native_answer;
std::string g_native_path;
int g_native_asked;

} // namespace ui_test

using ui_test::g_calls;

extern "C" {

void launcher_binds_set_button(LauncherModel*, int player, int button, int code) {
    g_calls.push_back({"button", {player, button, code}});
}
void launcher_binds_set_button_slot(LauncherModel*, int player, int button, int slot, int code) {
    g_calls.push_back({"slot", {player, button, slot, code}});
}
void launcher_binds_set_pad_button(LauncherModel*, int player, int button, int kind, int code, int direction) {
    g_calls.push_back({"pad", {player, button, kind, code, direction}});
}
void launcher_binds_set_hotkey(LauncherModel*, int index, int keycode, int modifiers) {
    g_calls.push_back({"hotkey", {index, keycode, modifiers}});
}
void launcher_model_set_captured_key(LauncherModel*, int key) {
    g_calls.push_back({"key", {key}});
}
void launcher_model_set_captured_pad(LauncherModel*, int code) {
    g_calls.push_back({"padcode", {code}});
}

int launcher_native_file_picker_available(void) {
    return ui_test::g_native_available ? 1 : 0;
}
int launcher_try_pick_file(const char*, const char* const*, int, const char*, char* out, int size) {
    ui_test::g_native_asked++;
    // The path is written only when the answer is 1; any other answer writes an empty string. A
    // null out or a non-positive size writes nothing.
    if (out && size > 0)
        snprintf(out, size_t(size), "%s", ui_test::g_native_answer == 1 ? ui_test::g_native_path.c_str() : "");
    return ui_test::g_native_answer;
}

} // extern "C"
