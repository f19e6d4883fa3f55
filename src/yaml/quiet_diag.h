#pragma once
// libfyaml diagnostics for our parsers.

struct fy_diag;

namespace gatewright::yaml {

// Diagnostics that go nowhere (libfyaml would otherwise print to standard error); nullptr when
// libfyaml cannot create them. The caller destroys them with fy_diag_destroy.
fy_diag* CreateQuietDiag();

}  // namespace gatewright::yaml
