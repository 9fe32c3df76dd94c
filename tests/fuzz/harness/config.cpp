// Configuration readers: PS-X EXE headers, game.toml with its tables, the
// user's settings, BIOS profiles, game options with their persistence file,
// the in-place edit of game.toml's [controller] table, and the guarded TOML
// parse they all read through.
#include "config/bios_profile.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/pad_mode.h"
#include "config/ps1_exe.h"
#include "config/toml_text.h"
#include "config/user_settings.h"
#include "config/toml_scan.h"
#include "debug/text_buffer.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/toml_canonical.h"
#include "tests/support/toml_run_texts.h"
#include "tests/support/tomlpp_whole.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fuzz::Outcome;

// The TOML readers report a bad file with std::runtime_error (their own
// messages) or with the TOML library's exceptions: syntax and type errors,
// and std::out_of_range from toml::find for a missing key. Anything else
// escapes and fails the run.
template <typename Load> Outcome load_toml(Load load) {
    try {
        load();
        return fuzz::kAccepted;
    } catch (const toml::exception&) {
    } catch (const std::out_of_range&) {
    } catch (const std::runtime_error&) {
    }
    return fuzz::kRefused;
}

// A project folder as game.toml expects it: a ".git" marker at its root and
// the executable the minimal file names.
std::string fresh_project() {
    const std::string dir = fuzz::fresh_dir("project");
    fuzz::fresh_dir("project/.git");
    std::vector<uint8_t> exe(2048 + 2048, 0);
    const char magic[] = "PS-X EXE";
    std::copy(magic, magic + 8, exe.begin());
    const uint32_t words[][2] = {{0x10, 0x80010000u}, {0x18, 0x80010000u}, {0x1C, 2048u}, {0x30, 0x801FFF00u}};
    for (const auto& w : words)
        for (int i = 0; i < 4; i++)
            exe[w[0] + i] = uint8_t(w[1] >> (8 * i));
    fuzz::write_file(dir + "/GAME.EXE", exe.data(), exe.size());
    fuzz::write_file(dir + "/seeds.txt", std::string("80010000\n"));
    return dir;
}

Outcome ps1_exe(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    const std::optional<Tarnis::PS1Executable> exe = Tarnis::PS1ExeParser::parse_buffer(bytes, error);
    if (!exe) {
        FUZZ_REQUIRE("ps1_exe", !error.empty());
        return fuzz::kRefused;
    }
    FUZZ_REQUIRE("ps1_exe", exe->payload.size() == exe->header.text_size);
    FUZZ_REQUIRE("ps1_exe", exe->payload.size() + Tarnis::PS1ExeParser::kHeaderSize <= size);
    exe->validate(error);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(ps1_exe, ps1_exe);

Outcome game_toml(const uint8_t* data, size_t size) {
    fuzz::toml_pieces_for(data, size);
    const std::string dir = fresh_project();
    const std::string path = fuzz::write_file(dir + "/game.toml", data, size);
    return load_toml([&] { TarnisV4::load_game_config(path); });
}
FUZZ_HARNESS(game_toml, game_toml);

// The settings reader never throws: a bad file comes back marked.
Outcome settings_toml(const uint8_t* data, size_t size) {
    fuzz::toml_pieces_for(data, size);
    const std::string dir = fuzz::fresh_dir("settings");
    const std::string path = fuzz::write_file(dir + "/settings.toml", data, size);
    const TarnisV4::UserSettings settings = TarnisV4::load_user_settings(path);
    FUZZ_REQUIRE("settings_toml", !settings.parse_error || !settings.parse_error_text.empty());
    // The start-up prints the reason: the file's bytes in it come escaped.
    FUZZ_REQUIRE("settings_toml", text_shown_lines(settings.parse_error_text) == settings.parse_error_text);
    return settings.parse_error ? fuzz::kRefused : fuzz::kAccepted;
}
FUZZ_HARNESS(settings_toml, settings_toml);

Outcome bios_profile(const uint8_t* data, size_t size) {
    fuzz::toml_pieces_for(data, size);
    const std::string dir = fresh_project();
    const std::string path = fuzz::write_file(dir + "/bios.toml", data, size);
    return load_toml([&] { TarnisV4::load_bios_config(path); });
}
FUZZ_HARNESS(bios_profile, bios_profile);

// The options file, then (after a FuzzedDataProvider string) the
// persistence file the runtime reads back at start-up.
Outcome game_options(const uint8_t* data, size_t size) {
    fuzz::toml_pieces_for(data, size);
    FuzzedDataProvider in(data, size);
    const std::string options = in.ConsumeRandomLengthString(size);
    const std::string persisted = in.ConsumeRemainingBytesAsString();
    const std::string dir = fuzz::fresh_dir("options");
    const std::string path = fuzz::write_file(dir + "/game_options.toml", options);
    const std::string state = fuzz::write_file(dir + "/options.cfg", persisted);

    TarnisV4::GameOptions loaded;
    const Outcome outcome = load_toml([&] { loaded = TarnisV4::load_game_options(path); });
    if (loaded.options.empty())
        loaded.options.push_back({"volume", 0x80010000u, 1, 0, true, 0, 9});
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> mins, maxs;
    for (const TarnisV4::GameOption& o : loaded.options) {
        addrs.push_back(o.addr);
        sizes.push_back(uint8_t(o.size));
        names.push_back(o.name.c_str());
        mins.push_back(o.has_range ? int32_t(o.min) : INT32_MIN);
        maxs.push_back(o.has_range ? int32_t(o.max) : INT32_MAX);
    }
    game_options_configure(state.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                           int32_t(addrs.size()));
    for (uint32_t addr : addrs)
        psx_game_option_store(addr, 0);
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    return outcome;
}
FUZZ_HARNESS(game_options, game_options);

// Every value of a parsed text, depth first.
void each_value(const TarnisV4::TomlValue& value, const std::function<void(const TarnisV4::TomlValue&)>& visit) {
    visit(value);
    if (value.is_table())
        for (const auto& [key, member] : value.as_table())
            each_value(member, visit);
    else if (value.is_array())
        for (const TarnisV4::TomlValue& element : value.as_array())
            each_value(element, visit);
}

// The byte offset of code point `n` of `text` (its size when it has fewer).
size_t code_point_offset(std::string_view text, size_t n) {
    size_t at = 0;
    for (; at < text.size(); at++)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && n-- == 0)
            break;
    return at;
}

// The guarded parse with the pieces the parser is handed `sizes` long: the
// tree in the form the tests compare trees in, or "refused: " and where the
// message places the fault (the parser's description of a fault may read
// ahead into what a piece leaves out), or the whole message of a text
// refused before the parse.
std::string guarded_reading(const std::string& text, TarnisV4::TomlPieceSizes sizes) {
    TarnisV4::toml_set_piece_sizes(sizes);
    try {
        return test_support::toml_canonical(
            TarnisV4::toml_text_parse(text, "/fuzz/text.toml", TarnisV4::kTomlSmallFileLimit));
    } catch (const toml::syntax_error& e) {
        // The place ends the description, before the line quoted (the
        // parser's description may quote a line break of the text).
        const std::string message = e.what();
        const std::string description = message.substr(0, message.find("\n --> "));
        const size_t place = description.rfind(" (line ");
        FUZZ_REQUIRE("toml_text", place != std::string::npos);
        return "refused: " + description.substr(place);
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

// The guarded parse itself. A text it takes must come back with every value
// placed in it as a reader's error shows it: the file's name, the line the
// value starts on, and a short piece of that line, shown escaped, with the
// value's first character where the caret stands. 256 values spread over
// the text are checked, their lines counted in one pass. Read with pieces of
// a few bytes as well, the text gives the same values or the same message.
Outcome toml_text(const uint8_t* data, size_t size) {
    static const TarnisV4::TomlPieceSizes real = TarnisV4::toml_piece_sizes();
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 16777619u;
    const TarnisV4::TomlPieceSizes tiny{1 + hash % 64, 1 + (hash >> 8) % 64};
    const std::string in_tiny_pieces = guarded_reading(text, tiny);
    FUZZ_REQUIRE("toml_text", guarded_reading(text, real) == in_tiny_pieces);
    TarnisV4::TomlValue root;
    try {
        root = TarnisV4::toml_text_parse(text, "/fuzz/text.toml", TarnisV4::kTomlSmallFileLimit);
    } catch (const TarnisV4::TomlTextError&) {
        return fuzz::kRefused;
    } catch (const toml::syntax_error& e) {
        FUZZ_REQUIRE("toml_text", text_shown_lines(e.what()) == e.what());
        FUZZ_REQUIRE("toml_text", std::string_view(e.what()).size() < 4096);
        return fuzz::kRefused;
    }
    FUZZ_REQUIRE("toml_text", root.is_table() && root.location().line() == 1);
    size_t values = 0, seen = 0;
    each_value(root, [&](const TarnisV4::TomlValue&) { values++; });
    std::vector<std::pair<size_t, const TarnisV4::TomlValue*>> sample;
    each_value(root, [&](const TarnisV4::TomlValue& value) {
        if (&value != &root && seen++ % (values / 256 + 1) == 0)
            sample.push_back({TarnisV4::toml_value_bytes(value).first, &value});
    });
    std::sort(sample.begin(), sample.end());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t line = 1, counted_to = 0;
    for (const auto& [first, value] : sample) {
        FUZZ_REQUIRE("toml_text", first < text.size());
        line += size_t(std::count(text.begin() + std::ptrdiff_t(counted_to), text.begin() + std::ptrdiff_t(first), '\n'));
        counted_to = first;
        const toml::source_location where = value->location();
        FUZZ_REQUIRE("toml_text", where.file_name() == "text.toml");
        FUZZ_REQUIRE("toml_text", where.line() == line);
        const std::string& shown = where.line_str();
        FUZZ_REQUIRE("toml_text", shown.size() < 4096 && text_shown_lines(shown) == shown);
        // A shown character takes a column, an escape one a character.
        char piece[TEXT_DISPLAY_PIECE_MAX];
        size_t used = 0;
        const std::string start(piece, text_display_piece(bytes + first, text.size() - first, piece, &used));
        FUZZ_REQUIRE("toml_text", shown.compare(code_point_offset(shown, where.column() - 1), start.size(), start) == 0);
    }
    const TarnisV4::TomlValue copy = root; // readers copy what they keep
    return fuzz::kAccepted;
}
FUZZ_HARNESS(toml_text, toml_text);

// The parse in pieces against toml++'s reading of the whole text, over
// texts the input draws: several long arrays, table headers, runs of
// `[[name]]` blocks, dotted keys and inline tables, keys in any order, now
// and then a fault. With pieces of a few bytes and of the real size: the
// same values, or a refusal at the line toml++ names.
Outcome toml_against_whole(const uint8_t* data, size_t size) {
    static const TarnisV4::TomlPieceSizes real = TarnisV4::toml_piece_sizes();
    FuzzedDataProvider in(data, size);
    const TarnisV4::TomlPieceSizes tiny{in.ConsumeIntegralInRange<size_t>(1, 64),
                                        in.ConsumeIntegralInRange<size_t>(1, 64)};
    const std::string text = test_support::toml_piece_text(
        [&in](uint32_t range) { return in.ConsumeIntegralInRange<uint32_t>(0, std::max<uint32_t>(range, 1) - 1); });
    std::string whole, error;
    const bool read = test_support::tomlpp_whole_canonical(text, whole, error);
    for (const TarnisV4::TomlPieceSizes sizes : {tiny, real}) {
        const std::string ours = guarded_reading(text, sizes);
        const bool refused = ours.rfind("refused: ", 0) == 0;
        FUZZ_REQUIRE("toml_against_whole", refused != read);
        if (read) {
            FUZZ_REQUIRE("toml_against_whole", ours == whole);
        } else {
            // "(line N)" in toml++'s description, " (line N, column M" here.
            const std::string line = error.substr(error.rfind("(line "));
            FUZZ_REQUIRE("toml_against_whole", ours.find(line.substr(0, line.size() - 1) + ",") != std::string::npos);
        }
    }
    return read ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(toml_against_whole, toml_against_whole);

// The input is game.toml; the key and value come from its last two bytes.
Outcome controller_upsert(const uint8_t* data, size_t size) {
    fuzz::toml_pieces_for(data, size);
    static const char* const kKeys[] = {"multitap_analog", "multitap", "analog", "rumble"};
    FuzzedDataProvider in(data, size);
    const char* key = kKeys[in.ConsumeIntegralInRange<size_t>(0, 3)];
    const bool value = in.ConsumeBool();
    const std::vector<uint8_t> text = in.ConsumeRemainingBytes<uint8_t>();
    const std::string dir = fuzz::fresh_dir("upsert");
    const std::string path = fuzz::write_file(dir + "/game.toml", text.data(), text.size());

    if (!TarnisV4::upsert_game_toml_controller_bool(path, key, value)) {
        FUZZ_REQUIRE("controller_upsert", fuzz::read_file(path) == text);
        return fuzz::kRefused;
    }
    // Read back as the runtime reads game.toml.
    try {
        const TarnisV4::TomlValue root = TarnisV4::toml_file_parse(path);
        FUZZ_REQUIRE("controller_upsert", toml::find<bool>(root, "controller", key) == value);
    } catch (const std::exception& e) {
        fuzz::fail("controller_upsert", e.what());
    }
    return fuzz::kAccepted;
}
FUZZ_HARNESS(controller_upsert, controller_upsert);

} // namespace
