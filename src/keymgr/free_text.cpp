/*
 * Text cleaning, path joining and command building shared by the keymgr code.
 */
#include "keymgr/free_text.h"

#include <utility>

namespace gatewright::keymgr {

std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // C0 controls and DEL each become one space.
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
      continue;
    }
    // C1 controls: U+0080..U+009F, encoded as C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        out += ' ';
        // Skips the second byte, so the two-byte pair becomes a single space. A lone C2 at the
        // very end is kept as it is.
        ++i;
        continue;
      }
    }
    // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 and E2 80 A9.
    if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(s[i + 2]);
      if (last == 0xa8 || last == 0xa9) {
        out += ' ';
        // Example: "a\xE2\x80\xA8b" becomes "a b". Other E2 80 xx sequences pass through
        // unchanged.
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

base::Command argvCommand(std::vector<std::string> argv) {
  base::Command command;
  command.argv = std::move(argv);
  return command;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // Example: both joinPath("/tmp", "x") and joinPath("/tmp/", "x") give "/tmp/x". A leading slash
  // in `name` is not trimmed.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace gatewright::keymgr
