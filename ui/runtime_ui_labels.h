// What both runtime menu renderers show of a choice item's value.
#pragma once

#include "ui/runtime_ui.h"

// The label of `value` of a choice item with labels: with a value table the
// label at the first index holding it, else the one at value - min; null
// when the value has none.
const char* runtime_ui_choice_label(const SelkaRuntimeUiItem& item, int value);
