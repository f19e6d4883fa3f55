/*
 * Turns fixture columns written as double-quoted, backslash-escaped strings back into raw bytes.
 * ReadQuotedPairs reads a fixture, splits each line at its first tab and passes both halves to
 * Unquote. Errors go through ADD_FAILURE, which fails the running test without stopping it, so one
 * bad line still lets the other rows be checked.
 */
#include "support/go_quoted.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/text.h"
#include "support/temp_dir.h"

namespace gatewright::testing {

std::string Unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    ADD_FAILURE() << "not a quoted column: " << quoted;
    return {};
  }
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    char c = s[++i];
    // Parses the digits after the escape letter as hex and moves i onto the last digit, so the
    // loop's ++i steps past them: for a\x41, i sits on x, reads "41" as 65 and appends 'A'.
    auto hex = [&](std::size_t digits) {
      int value = std::stoi(std::string(s.substr(i + 1, digits)), nullptr, 16);
      i += digits;
      return value;
    };
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case 'x': out += static_cast<char>(hex(2)); break;
      case 'u': base::AppendRune(out, hex(4)); break;
      case 'U': base::AppendRune(out, hex(8)); break;
      default: ADD_FAILURE() << "unknown escape \\" << c << " in " << quoted;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ReadQuotedPairs(const std::string& fixture_name) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(ReadFixture(fixture_name));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      ADD_FAILURE() << "no tab in fixture line: " << line;
      continue;
    }
    // Everything after the first tab is the second column, so any further tab stays inside it.
    rows.emplace_back(Unquote(line.substr(0, tab)), Unquote(line.substr(tab + 1)));
  }
  return rows;
}

}  // namespace gatewright::testing
