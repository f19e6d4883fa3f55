/*
 * Gives each forward a port by its position, so forwards 0, 1 and 2 get ports 20000, 20001 and
 * 20002.
 */
#include "keymgr/portalloc.h"

namespace gatewright::keymgr {

std::vector<AllocatedForward> AllocateLocalPorts(const std::vector<model::Forward>& forwards) {
  std::vector<AllocatedForward> out;
  out.reserve(forwards.size());
  for (std::size_t i = 0; i < forwards.size(); ++i) {
    out.push_back({forwards[i], localPortBase + static_cast<std::int64_t>(i)});
  }
  return out;
}

}  // namespace gatewright::keymgr
