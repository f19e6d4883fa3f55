/*
 * Turns raw terminal bytes into key names, one key at a time. DecodeKeys walks the input and sends
 * each position to DecodeEscape when it starts with ESC, and to DecodePlain otherwise. Each
 * decoder returns a One that says whether it produced a key, dropped bytes, or needs more input,
 * and how many bytes it covers. Escape sequences are named through the two tables, with CsiName
 * and ModifierPrefix adding the xterm modifier prefix, and DecodeEscape falls back to DecodePlain
 * for an Alt-prefixed key. With `final` false, decoding stops at the first incomplete tail so the
 * caller can retry it later.
 */
#include "tui/keys.h"

#include <string>
#include <utility>

#include "tui/utf8.h"

namespace gatewright::tui {
namespace {

// Pairs a sequence's code with its key name; both views point at string literals in the constant
// tables below, so they stay valid for the program's life.
struct Named {
  std::string_view code;
  std::string_view name;
};

// Sequences ending in "~", keyed by their first parameter (vt220 and xterm).
constexpr Named kTildeKeys[] = {
    {"1", "home"},   {"2", "insert"}, {"3", "delete"}, {"4", "end"},  {"5", "pgup"},
    {"6", "pgdown"}, {"7", "home"},   {"8", "end"},    {"11", "f1"},  {"12", "f2"},
    {"13", "f3"},    {"14", "f4"},    {"15", "f5"},    {"17", "f6"},  {"18", "f7"},
    {"19", "f8"},    {"20", "f9"},    {"21", "f10"},   {"23", "f11"}, {"24", "f12"},
};

// Sequences named by their final letter, after ESC [ (normal cursor mode) or ESC O (application
// cursor mode); both modes name the same keys.
constexpr Named kLetterKeys[] = {
    {"A", "up"},        {"B", "down"}, {"C", "right"}, {"D", "left"}, {"H", "home"}, {"F", "end"},
    {"Z", "shift+tab"}, {"P", "f1"},   {"Q", "f2"},    {"R", "f3"},   {"S", "f4"},
};

// Linear search where the first matching code wins; an unknown code gives an empty view, which
// every caller reads as "no such key".
std::string_view Lookup(const auto& table, std::string_view code) {
  for (const Named& entry : table) {
    if (entry.code == code) return entry.name;
  }
  return {};
}

// Names a C0 control byte or DEL. Bytes with their own key are listed; the rest become ctrl plus a
// letter, e.g. 0x01 gives 'a' + 1 - 1, so "ctrl+a", and 0x1a gives "ctrl+z". 0x08 and 0x7f both
// read as backspace, LF and CR both as enter.
std::string ControlName(unsigned char byte) {
  switch (byte) {
    case 0x00:
      return "ctrl+@";
    case 0x08:
    case 0x7f:
      return "backspace";
    case 0x09:
      return "tab";
    case 0x0a:
    case 0x0d:
      return "enter";
    case 0x1b:
      return "esc";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + byte - 1);
  }
}

// xterm encodes modifiers as 1 + (shift 1 | alt 2 | ctrl 4).
std::string ModifierPrefix(std::string_view param) {
  // A non-digit or a value past 64 gives no prefix rather than a guess. Example: "5" gives bits 4,
  // so "ctrl+"; "6" gives bits 5, so "ctrl+shift+". An empty parameter leaves value 0 and bits -1,
  // so no prefix.
  int value = 0;
  for (char c : param) {
    if (c < '0' || c > '9') return "";
    value = value * 10 + (c - '0');
    if (value > 64) return "";
  }
  int bits = value - 1;
  if (bits <= 0) return "";
  std::string prefix;
  if (bits & 4) prefix += "ctrl+";
  if (bits & 2) prefix += "alt+";
  if (bits & 1) prefix += "shift+";
  return prefix;
}

// Names a complete CSI sequence from its parameter bytes and final byte; "" when unknown.
std::string CsiName(std::string_view params, char final_byte) {
  // Only the first parameter picks the key, and the text after the first ';' is the modifier:
  // "1;5" with final 'A' gives first "1" and modifier "5", so "ctrl+up"; "3" with '~' gives
  // "delete".
  std::string_view first = params;
  std::string_view modifier;
  if (std::size_t semi = params.find(';'); semi != std::string_view::npos) {
    first = params.substr(0, semi);
    modifier = params.substr(semi + 1);
  }
  std::string_view name;
  if (final_byte == '~') {
    name = Lookup(kTildeKeys, first);
  } else if (first.empty() || first == "1") {
    name = Lookup(kLetterKeys, std::string_view(&final_byte, 1));
  }
  if (name.empty()) return "";
  // Shift+tab already names its modifier, so no prefix is added to it.
  if (name == "shift+tab") return std::string(name);
  return ModifierPrefix(modifier) + std::string(name);
}

// kKey carries a name, kDropped covers bytes to skip, and kIncomplete asks for more input with
// length 0.
enum class Step { kKey, kDropped, kIncomplete };

struct One {
  Step step;
  std::size_t length;
  std::string name;
};

// One key that starts with a byte other than ESC: a control byte or a UTF-8 character.
One DecodePlain(std::string_view in, std::size_t pos) {
  auto byte = static_cast<unsigned char>(in[pos]);
  if (byte < 0x20 || byte == 0x7f) return {Step::kKey, 1, ControlName(byte)};
  if (byte < 0x80) return {Step::kKey, 1, std::string(1, static_cast<char>(byte))};
  // Expected length of the UTF-8 sequence from its lead byte; a stray continuation byte (0x80 to
  // 0xBF) counts as 1 and goes straight to NextRune.
  std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  if (need > 1 && pos + need > in.size()) {
    // Only an unfinished but so far valid sequence is worth waiting for.
    bool valid_so_far = true;
    // Waits only when every byte received after the lead is a continuation byte: E2 82 at the end
    // waits for a third byte, but E2 41 goes on to NextRune.
    for (std::size_t i = pos + 1; i < in.size(); ++i) {
      if ((static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) valid_so_far = false;
    }
    if (valid_so_far) return {Step::kIncomplete, 0, {}};
  }
  std::size_t next = pos;
  int rune = internal::NextRune(in, next);
  // A rune NextRune rejects, or one of zero width, is dropped along with every byte NextRune
  // advanced over.
  if (rune < 0 || internal::RuneWidth(rune) == 0) return {Step::kDropped, next - pos, {}};
  return {Step::kKey, next - pos, std::string(in.substr(pos, next - pos))};
}

// One key that starts with ESC at `pos`.
One DecodeEscape(std::string_view in, std::size_t pos, bool final) {
  // ESC as the last byte: only final decoding can tell that it is the Esc key itself and not the
  // start of a sequence.
  if (pos + 1 >= in.size()) {
    return final ? One{Step::kKey, 1, "esc"} : One{Step::kIncomplete, 0, {}};
  }
  char introducer = in[pos + 1];
  if (introducer == '[') {
    // Parameter bytes 0x30 to 0x3F, then intermediate bytes 0x20 to 0x2F, then a final byte 0x40
    // to 0x7E, following the ECMA-48 CSI layout.
    std::size_t i = pos + 2;
    while (i < in.size() && in[i] >= 0x30 && in[i] <= 0x3f) ++i;
    std::size_t params_end = i;
    while (i < in.size() && in[i] >= 0x20 && in[i] <= 0x2f) ++i;
    if (i >= in.size()) {
      // At final decoding an unfinished CSI yields only ESC [ as "alt+["; the bytes after it are
      // decoded again as separate keys.
      return final ? One{Step::kKey, 2, "alt+["} : One{Step::kIncomplete, 0, {}};
    }
    // A byte outside the final range ends the sequence: everything before it is dropped, and that
    // byte is decoded next.
    if (in[i] < 0x40 || in[i] > 0x7e) return {Step::kDropped, i - pos, {}};
    // Sequences with intermediate bytes are never named, so they are consumed and dropped.
    bool has_intermediates = params_end != i;
    std::string name =
        has_intermediates ? "" : CsiName(in.substr(pos + 2, params_end - pos - 2), in[i]);
    return {name.empty() ? Step::kDropped : Step::kKey, i + 1 - pos, std::move(name)};
  }
  if (introducer == 'O') {
    if (pos + 2 >= in.size()) {
      return final ? One{Step::kKey, 2, "alt+O"} : One{Step::kIncomplete, 0, {}};
    }
    // SS3 always takes three bytes, ESC O plus one letter, looked up in the same table as CSI (ESC
    // O A gives "up"); no modifier applies.
    std::string name(Lookup(kLetterKeys, in.substr(pos + 2, 1)));
    return {name.empty() ? Step::kDropped : Step::kKey, 3, std::move(name)};
  }
  // ESC ESC yields one esc key and leaves the second ESC to start the next key.
  if (introducer == '\x1b') return {Step::kKey, 1, "esc"};
  One inner = DecodePlain(in, pos + 1);
  // Anything else is Alt plus the following key; an unfinished character after ESC at final
  // decoding drops the whole rest of the input.
  if (inner.step == Step::kIncomplete && final) inner = {Step::kDropped, in.size() - pos - 1, {}};
  if (inner.step != Step::kKey) {
    // A drop also covers the ESC, while an incomplete result keeps length 0 so that the ESC stays
    // unconsumed.
    if (inner.step == Step::kDropped) inner.length += 1;
    return inner;
  }
  return {Step::kKey, inner.length + 1, "alt+" + inner.name};
}

}  // namespace

DecodedKeys DecodeKeys(std::string_view input, bool final) {
  DecodedKeys out;
  std::size_t pos = 0;
  while (pos < input.size()) {
    // Each step advances by one.length; kIncomplete stops without consuming, so `consumed` marks
    // where the caller must resume once more bytes arrive.
    One one = input[pos] == '\x1b' ? DecodeEscape(input, pos, final) : DecodePlain(input, pos);
    if (one.step == Step::kIncomplete) {
      if (!final) break;
      // At final decoding an incomplete tail becomes a drop of all remaining bytes, which also
      // ends the loop.
      one = {Step::kDropped, input.size() - pos, {}};
    }
    if (one.step == Step::kKey) out.keys.push_back(std::move(one.name));
    pos += one.length;
  }
  out.consumed = pos;
  return out;
}

}  // namespace gatewright::tui
