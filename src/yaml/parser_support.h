#pragma once
// Pieces both readers take from libfyaml in the same way.

#include <string_view>

struct fy_diag;
struct fy_token;

namespace gatewright::yaml {

// Diagnostics that go nowhere (libfyaml would otherwise print to standard error); nullptr when
// libfyaml cannot create them. The caller destroys them with fy_diag_destroy.
fy_diag* CreateQuietDiag();

// The text of a plain scalar token that stands on one line of `input`: its source text exactly
// (no escapes, no folding, edges already trimmed by the scanner). Taking it from the input is much
// cheaper than libfyaml's general text extraction, which dominates reading otherwise. False for a
// scalar that spans lines, which only libfyaml folds.
bool PlainSourceText(fy_token* token, const char* input, std::string_view* text);

}  // namespace gatewright::yaml
