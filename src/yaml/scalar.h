#pragma once
// Scalars of our YAML files: the exact writer (the files are written by hand, byte for byte) and
// what a plain scalar means to a reader.

#include <cstdint>
#include <string>
#include <string_view>

namespace gatewright::yaml {

// Appends `value` as the scalar of a block mapping entry or block sequence entry, followed by a
// newline. The style is plain when a reader would take the text back as the same string, single-
// quoted when only indicators or surrounding spaces are in the way, double-quoted for text that
// would read as a number, boolean, null or timestamp, that holds control or non-printable
// characters or two apostrophes in a row, and a literal block for multi-line text. `owner_column`
// is the column of the entry's key or dash, `content_column` where the lines of a literal block
// start (greater than it). Invalid UTF-8 sequences are written as U+FFFD: the files only ever hold
// valid UTF-8.
void AppendScalar(std::string& out, std::string_view value, int owner_column, int content_column);

// Whether a plain scalar with this text would be read by a YAML 1.1 or 1.2 reader as something
// other than a string (null, boolean, integer, float, timestamp, sexagesimal number).
bool ResolvesToNonString(std::string_view text);

// What our readers take a plain scalar for. Null: empty, "~", "null", "Null", "NULL".
bool IsNullText(std::string_view text);
// An integer within 64 bits signed: optional sign, 0x/0o/0b prefixes, underscores between digits.
bool PlainInt(std::string_view text, std::int64_t* out);
// true/false in their three cases and the older y/n, yes/no, on/off forms.
bool PlainBool(std::string_view text, bool* out);

}  // namespace gatewright::yaml
