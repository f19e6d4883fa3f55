#pragma once
// Access resync: after a catalog or group change, the key files of the affected users are
// rewritten from the changed state inside the same transaction, so removed destinations stop
// working at once and added ones start working without new keys. Users who lost a destination
// also have their live sessions ended, since an open tunnel keeps what its key once allowed.
//
// Use inside mutate's change function: record the affected users' destinations, apply the change,
// resync.
//   auto before = snapshotGroupUsers(st, name);
//   group->Services = picked;
//   GW_TRY_ASSIGN(auto ended, resyncGroupUsers(st, name, before));

#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "model/types.h"
#include "ui/user_effects.h"

namespace gatewright::ui {

// The destinations of users before a change, by user name.
using ForwardsSnapshot = std::unordered_map<std::string, Destinations>;

// Records the destinations of each named user of `st` (names without a user are left out).
ForwardsSnapshot snapshotForwards(const model::State& st,
                                  const std::vector<std::string>& usernames);
// The same for the members of a group, and for the users of a host (by the host's current name).
ForwardsSnapshot snapshotGroupUsers(const model::State& st, const std::string& groupName);
ForwardsSnapshot snapshotHostUsers(const model::State& st, const std::string& hostName);

// Rewrites the key file of each named user, in the given order, from `st` as changed; a name
// without a user, a user without a key and a user that is not "active" are skipped. A user whose
// destinations in `before` are not all still permitted has its sessions ended after its file is
// written; a user missing from `before` counts as having lost nothing. Returns the users whose
// sessions were ended, in order. The first failure stops the run with "resync %s: %w" (user
// name, cause); files already rewritten stay rewritten, later users are not touched.
base::Result<std::vector<std::string>> resyncUsernames(const model::State& st,
                                                       const std::vector<std::string>& usernames,
                                                       const ForwardsSnapshot& before);

// resyncUsernames over the members of the group (UsernamesInGroup).
base::Result<std::vector<std::string>> resyncGroupUsers(const model::State& st,
                                                        const std::string& groupName,
                                                        const ForwardsSnapshot& before);

// resyncUsernames over the users of the host (UsernamesUsingHost), by its name after the change.
base::Result<std::vector<std::string>> resyncHostUsers(const model::State& st,
                                                       const std::string& hostName,
                                                       const ForwardsSnapshot& before);

}  // namespace gatewright::ui
