#pragma once
// The state changes of the catalog and groups sections, for mutate. Each one works on the state
// loaded under the store's lock, looks names up again there, and rewrites the key files of the
// users whose access it touches. Their destinations are recorded before the change, so that a
// user who loses one has its live sessions ended once its file is rewritten.
//
//   m.mutate("добавлен хост " + name, [&](model::State& st) { return applyAddHost(st, fields); });

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/types.h"

namespace gatewright::ui {

struct HostFields {
  std::string name;
  std::string address;
  std::string description;
};

struct ServiceFields {
  std::string name;
  std::int64_t port = 0;
  std::string description;
};

// Appends a host without services; nobody's access changes. Error: "хост %q уже существует".
base::Status applyAddHost(model::State& st, const HostFields& host);

// Renames the host `target` (with every group reference to it) when the name changed, sets its
// address and description, and rewrites the key files of every user of the host, even when
// nothing changed. Errors: "хост %q уже существует" for a new name taken by another host,
// "host %s not found" when the host is gone, the resync's.
base::Status applyEditHost(model::State& st, const std::string& target, const HostFields& host);

// Removes the host with its services and every group reference to it, and rewrites the key files
// of the users who reached it. Errors: the resync's.
base::Status applyDeleteHost(model::State& st, const std::string& hostName);

// Adds a service to the host (empty `target`) or changes the service `target` of it, renaming the
// group references along; then rewrites the key files of every user of the host. An edited
// service that is gone meanwhile is not brought back. Errors: "host %s not found",
// "сервис %q уже существует на этом хосте", the resync's.
base::Status applySaveService(model::State& st, const std::string& hostName,
                              const std::string& target, const ServiceFields& service);

// Removes the service from the host and from every group, and rewrites the key files of the users
// who reached it. Errors: "host %s not found", the resync's.
base::Status applyDeleteService(model::State& st, const std::string& hostName,
                                const std::string& serviceName);

// Appends a group without references; nobody's access changes. Error: "группа %q уже существует".
base::Status applyCreateGroup(model::State& st, const std::string& name,
                              const std::string& description);

// Renames the group `target` (in every user's list too) when the name changed and sets its
// description; destinations stay, so no key file is written. Errors: "группа %q уже существует",
// "group %s not found".
base::Status applyEditGroup(model::State& st, const std::string& target, const std::string& name,
                            const std::string& description);

// Removes the group and drops it from every user's list, and rewrites the key files of its former
// members. Errors: the resync's.
base::Status applyDeleteGroup(model::State& st, const std::string& groupName);

// The picker's selection key of a service: "host/service". Names never hold a "/".
std::string pickKey(const std::string& host, const std::string& service);

// What the administrator did in the picker, relative to what it showed on opening.
struct PickEdits {
  std::set<std::string> ticked;    // keys ticked that were not ticked on opening
  std::set<std::string> unticked;  // keys ticked on opening and no longer
};

// The group's references after `edits`, applied to `current` (the group's references as stored
// now, which may hold what another administrator added meanwhile): each reference once, first the
// ones the catalog has, in catalog order (hosts as stored, then each host's services as stored),
// then the ones it lacks, in their order in `current`. A tick on a service that has left the
// catalog meanwhile is dropped rather than saved as a reference to nothing, which would grant a
// later service of that name unasked.
std::vector<model::ServiceRef> pickedRefs(const model::State& st,
                                          const std::vector<model::ServiceRef>& current,
                                          const PickEdits& edits);

// Sets the group's references to pickedRefs and rewrites the key files of its members. Errors:
// "group %s not found", the resync's.
base::Status applyGroupPick(model::State& st, const std::string& groupName, const PickEdits& edits);

}  // namespace gatewright::ui
