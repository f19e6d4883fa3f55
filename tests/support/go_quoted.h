#pragma once
// Reads the fixture tables whose columns are written as double-quoted strings with backslash
// escapes (\n \t \" \\ \xHH \uHHHH \UHHHHHHHH \a \b \f \r \v).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gatewright::testing {

// The string a quoted column stands for; fails the current test on a malformed column.
std::string Unquote(std::string_view quoted);

// Rows of a tab-separated fixture, each column unquoted; lines starting with "#" and empty lines
// are skipped.
std::vector<std::pair<std::string, std::string>> ReadQuotedPairs(const std::string& fixture_name);

}  // namespace gatewright::testing
