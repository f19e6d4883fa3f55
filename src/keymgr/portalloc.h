#pragma once
// Local ports on the user's machine, one per permitted forward.

#include <cstdint>
#include <vector>

#include "model/types.h"

namespace gatewright::keymgr {

struct AllocatedForward : model::Forward {
  std::int64_t LocalPort = 0;  // loopback port on the user's machine that reaches Address:Port
  friend bool operator==(const AllocatedForward&, const AllocatedForward&) = default;
};

inline constexpr std::int64_t localPortBase = 20000;

// The forward at position i gets localPortBase + i. A port belongs to a position, not to a
// service: nothing is remembered between issuings.
std::vector<AllocatedForward> AllocateLocalPorts(const std::vector<model::Forward>& forwards);

}  // namespace gatewright::keymgr
