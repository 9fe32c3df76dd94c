// toml++'s own reading of a whole TOML text: the reference the readers'
// parse, which hands toml++ the text a piece at a time, is compared with.
// Only tests/support/tomlpp_whole.cpp sees toml++'s headers (they declare
// `namespace toml`, as the readers' library does).
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// True with the tree toml++ reads from the whole of `text` in the form of
// toml_canonical_form.h; false with its description when it refuses it.
bool tomlpp_whole_canonical(std::string_view text, std::string& canonical, std::string& error);

} // namespace test_support
