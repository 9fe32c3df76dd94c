// toml++ reads the whole text at once (tests/support/tomlpp_whole.h).
#include "tests/support/tomlpp_whole.h"

#include "tests/support/toml_canonical_form.h"

#include <toml++/toml.h>

#include <algorithm>
#include <vector>

namespace test_support {

namespace {

// Appends the canonical text of one toml++ node to `out`, recursing through tables and arrays.
// Strings, integers, floats and booleans go straight to the canonical_* writers, while date and
// time kinds fall through to the second switch, which gathers them into one CanonicalDateTime.
void canonical(std::string& out, const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table: {
        const toml::table& table = *node.as_table();
        // The members are copied out as key views and node pointers so they can be sorted. These
        // views and pointers stay valid only while `table` lives.
        std::vector<std::pair<std::string_view, const toml::node*>> members;
        for (auto&& [key, member] : table)
            members.push_back({key.str(), &member});
        // Sorting by key makes the text independent of the order toml++ keeps keys in. Keys within
        // one table are distinct, so the pointers never decide the order.
        std::sort(members.begin(), members.end());
        out += '{';
        for (const auto& [key, member] : members) {
            canonical_text(out, key);
            out += '=';
            canonical(out, *member);
            // Every member, the last one included, is followed by a comma, as in {a=1,b=2,};
            // arrays do the same.
            out += ',';
        }
        out += '}';
        return;
    }
    case toml::node_type::array:
        out += '[';
        // Array elements keep their document order, unlike table members.
        for (const toml::node& element : *node.as_array()) {
            canonical(out, element);
            out += ',';
        }
        out += ']';
        return;
    case toml::node_type::string:
        canonical_text(out, node.as_string()->get());
        return;
    case toml::node_type::integer:
        canonical_integer(out, node.as_integer()->get());
        return;
    case toml::node_type::floating_point:
        canonical_float(out, node.as_floating_point()->get());
        return;
    case toml::node_type::boolean:
        canonical_boolean(out, node.as_boolean()->get());
        return;
    default:
        break;
    }
    // Only date, time and date-time nodes get past the first switch usefully; any other kind
    // reaching here writes "?".
    CanonicalDateTime t;
    const auto date = [&t](const toml::date& d) {
        t.has_date = true;
        t.year = d.year;
        t.month = d.month;
        t.day = d.day;
    };
    const auto time = [&t](const toml::time& d) {
        t.has_time = true;
        t.hour = d.hour;
        t.minute = d.minute;
        t.second = d.second;
        t.nanosecond = d.nanosecond;
    };
    switch (node.type()) {
    case toml::node_type::date:
        date(node.as_date()->get());
        break;
    case toml::node_type::time:
        time(node.as_time()->get());
        break;
    // A date-time fills both halves, and has_offset is set only when an offset is present, so a
    // local date-time leaves it false.
    case toml::node_type::date_time: {
        const toml::date_time& value = node.as_date_time()->get();
        date(value.date);
        time(value.time);
        if (value.offset) {
            t.has_offset = true;
            t.offset_minutes = value.offset->minutes;
        }
        break;
    }
    default:
        out += "?";
        return;
    }
    canonical_date_time(out, t);
}

} // namespace

bool tomlpp_whole_canonical(std::string_view text, std::string& out, std::string& error) {
    out.clear();
    error.clear();
    try {
        // Text that toml++ refuses throws parse_error before canonical runs, so `out` stays empty
        // on failure.
        const toml::table root = toml::parse(text);
        canonical(out, root);
        return true;
    } catch (const toml::parse_error& e) {
        error = std::string(e.description()) + " (line " + std::to_string(e.source().begin.line) + ")";
        return false;
    }
}

} // namespace test_support
