#pragma once
// A large, deterministic site for benchmarks: the size a busy jump host grows to.

#include "model/types.h"

namespace gatewright::bench {

// 500 hosts with 4 services each, 200 groups with 20 service references each and 10,000 users in
// 3 groups each, every user holding a key, a fingerprint and a forwards hash, current for nine
// users in ten (about 5 MB as state.yaml). The same state on every call.
model::State MakeLargeSite();

}  // namespace gatewright::bench
