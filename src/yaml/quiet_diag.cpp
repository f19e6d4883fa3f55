/*
 * Builds libfyaml diagnostics from the defaults, with no output file and an output function that
 * discards every message.
 */
#include "yaml/quiet_diag.h"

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

}  // namespace gatewright::yaml
