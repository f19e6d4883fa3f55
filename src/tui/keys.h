#pragma once
// Turning the bytes a terminal sends into key names (see KeyMsg for the names).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gatewright::tui {

struct DecodedKeys {
  std::vector<std::string> keys;
  std::size_t consumed = 0;  // bytes of the input used; the rest waits for more input
};

// Decodes terminal input: control bytes, UTF-8 characters (one key each), CSI (ESC [) and SS3
// (ESC O) sequences in both cursor-key modes, Alt as an ESC prefix. Unknown escape sequences and
// invalid bytes are consumed and dropped.
// With `final` false, a tail that may still grow (a lone ESC, an unfinished sequence or UTF-8
// character) is left unconsumed; the caller waits briefly for more bytes and, when none come,
// decodes the tail again with `final` true, which makes a lone ESC the "esc" key.
DecodedKeys DecodeKeys(std::string_view input, bool final);

}  // namespace gatewright::tui
