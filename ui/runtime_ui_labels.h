// What both runtime menu renderers show of a choice item's value.
#pragma once

#include "ui/runtime_ui.h"

// The label of `value` of a choice item with labels: with a value table the
// label at the first index holding it, else the one at value - min; null
// when the value has none.
const char* runtime_ui_choice_label(const SelkaRuntimeUiItem& item, int value);
// The value column of the Dear ImGui renderer's row (at most size - 1
// characters): the text item's text or "(not set)", "OPEN" for an action,
// On/Off, the choice label, a number ("input.gyro_sensitivity" as
// hundredths with "x"), or "Unavailable" when the host cannot say.
void runtime_ui_imgui_value_text(const SelkaRuntimeUi* ui, const SelkaRuntimeUiItem& item, char* out, size_t size);
