#pragma once
// Helpers shared by the renderers, the key generation and the archive builders.

#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"

namespace gatewright::keymgr {

// `s` with every control character (C0, DEL, C1) and the Unicode line and paragraph separators
// each written as one space. Names, addresses and descriptions come from a state file that may be
// edited by hand; a line break in one of them would otherwise start a new directive in the user's
// ssh configuration or a fake step in the instructions.
std::string oneLine(std::string_view s);

// `dir` and `name` joined with exactly one slash; `name` alone when `dir` is empty.
std::string joinPath(std::string_view dir, std::string_view name);

// A command of `argv` alone: standard input from /dev/null, our environment and directory.
base::Command argvCommand(std::vector<std::string> argv);

}  // namespace gatewright::keymgr
