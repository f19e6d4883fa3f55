/*
 * Shared libfyaml helpers: a diagnostic object whose output function drops every message, and a
 * fast path that slices a one-line plain scalar straight out of the input between its token's
 * start and end marks.
 */
#include "yaml/parser_support.h"

#include <libfyaml.h>

namespace gatewright::yaml {

fy_diag* CreateQuietDiag() {
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  diag_cfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
  diag_cfg.colorize = false;
  return fy_diag_create(&diag_cfg);
}

bool PlainSourceText(fy_token* token, const char* input, std::string_view* text) {
  if (token == nullptr || input == nullptr) return false;
  const fy_mark* start = fy_token_start_mark(token);
  const fy_mark* end = fy_token_end_mark(token);
  // Marks on different lines mean the scalar was folded, so its source bytes differ from its
  // value.
  if (start == nullptr || end == nullptr || start->line != end->line) return false;
  *text = std::string_view(input + start->input_pos, end->input_pos - start->input_pos);
  return true;
}

}  // namespace gatewright::yaml
