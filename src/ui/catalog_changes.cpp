/*
 * Implements the catalog and group changes that mutate runs on the locked state. Each change looks
 * its host, service or group up again, refuses a name another entry already holds, then edits the
 * state. When a change can alter someone's destinations, it first records the affected users'
 * forwards and afterwards passes that record to a resync. Adding a host or group and editing a
 * group skip this, since no destination moves. pickKey and pickedRefs turn the group picker's
 * ticks into an ordered list with each reference once.
 */
#include "ui/catalog_changes.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "ui/sync.h"

namespace gatewright::ui {

namespace {

base::Status ignoreEnded(base::Result<std::vector<std::string>> ended) {
  // Whose sessions ended is the resync's business; the change only needs to know it worked.
  if (!ended) return base::Fail(std::move(ended).error());
  return base::Ok();
}

// Points into host.Services, or is nullptr when no service has that name; the pointer is only good
// until that vector grows or shrinks.
model::Service* findService(model::Host& host, const std::string& name) {
  auto found = std::find_if(host.Services.begin(), host.Services.end(),
                            [&](const model::Service& s) { return s.Name == name; });
  return found == host.Services.end() ? nullptr : &*found;
}

// Always returns a failure: the error for a host name that is already taken.
base::Status hostExists(const std::string& name) {
  return base::Fail("хост " + base::Quote(name) + " уже существует");
}

base::Status groupExists(const std::string& name) {
  return base::Fail("группа " + base::Quote(name) + " уже существует");
}

}  // namespace

base::Status applyAddHost(model::State& st, const HostFields& host) {
  if (st.FindHost(host.name) != nullptr) return hostExists(host.name);
  st.Hosts.push_back({host.name, host.address, host.description, {}});
  return base::Ok();
}

base::Status applyEditHost(model::State& st, const std::string& target, const HostFields& host) {
  // The taken-name check runs only on a rename, so saving a host under its own name passes. It
  // comes before any change, so a refused rename leaves the state as loaded.
  const bool renamed = host.name != target;
  if (renamed && st.FindHost(host.name) != nullptr) return hostExists(host.name);
  // The snapshot is taken under the old name and before the rename, so the resync under the new
  // name compares against the destinations as they were.
  const ForwardsSnapshot before = snapshotHostUsers(st, target);
  if (renamed) st.RenameHost(target, host.name);
  model::Host* found = st.FindHost(host.name);
  if (found == nullptr) return base::Fail("host " + host.name + " not found");
  found->Address = host.address;
  found->Description = host.description;
  return ignoreEnded(resyncHostUsers(st, host.name, before));
}

base::Status applyDeleteHost(model::State& st, const std::string& hostName) {
  // The users are collected before DeleteHost: once the host and the group references to it are
  // gone, they could no longer be found through it.
  const std::vector<std::string> users = st.UsernamesUsingHost(hostName);
  const ForwardsSnapshot before = snapshotForwards(st, users);
  st.DeleteHost(hostName);
  return ignoreEnded(resyncUsernames(st, users, before));
}

base::Status applySaveService(model::State& st, const std::string& hostName,
                              const std::string& target, const ServiceFields& service) {
  model::Host* host = st.FindHost(hostName);
  if (host == nullptr) return base::Fail("host " + hostName + " not found");
  const bool isNew = target.empty();
  // Example: editing "ssh" into "web" fails when "web" is on the host, while saving "ssh" as "ssh"
  // skips the check because the name equals `target`.
  if ((isNew || service.name != target) && findService(*host, service.name) != nullptr) {
    return base::Fail("сервис " + base::Quote(service.name) + " уже существует на этом хосте");
  }
  const ForwardsSnapshot before = snapshotHostUsers(st, hostName);
  if (isNew) {
    host->Services.push_back({service.name, service.port, service.description});
  } else {
    if (service.name != target) st.RenameServiceRefs(hostName, target, service.name);
    // The entry is still found by the old name `target`; only the group references were renamed
    // above.
    if (model::Service* edited = findService(*host, target)) {
      *edited = {service.name, service.port, service.description};
    }
  }
  return ignoreEnded(resyncHostUsers(st, hostName, before));
}

base::Status applyDeleteService(model::State& st, const std::string& hostName,
                                const std::string& serviceName) {
  model::Host* host = st.FindHost(hostName);
  if (host == nullptr) return base::Fail("host " + hostName + " not found");
  // Collected before the erase for the same reason as in applyDeleteHost.
  const std::vector<std::string> users = st.UsernamesUsingService(hostName, serviceName);
  const ForwardsSnapshot before = snapshotForwards(st, users);
  auto gone = std::find_if(host->Services.begin(), host->Services.end(),
                           [&](const model::Service& s) { return s.Name == serviceName; });
  // A service already gone is tolerated: the erase is skipped, but references to it are still
  // removed and its users resynced.
  if (gone != host->Services.end()) host->Services.erase(gone);
  st.RemoveServiceRefs(hostName, serviceName);
  return ignoreEnded(resyncUsernames(st, users, before));
}

base::Status applyCreateGroup(model::State& st, const std::string& name,
                              const std::string& description) {
  if (st.FindGroup(name) != nullptr) return groupExists(name);
  st.Groups.push_back({name, description, {}});
  return base::Ok();
}

base::Status applyEditGroup(model::State& st, const std::string& target, const std::string& name,
                            const std::string& description) {
  const bool renamed = name != target;
  if (renamed && st.FindGroup(name) != nullptr) return groupExists(name);
  if (renamed) st.RenameGroup(target, name);
  model::Group* group = st.FindGroup(name);
  if (group == nullptr) return base::Fail("group " + name + " not found");
  group->Description = description;
  return base::Ok();
}

base::Status applyDeleteGroup(model::State& st, const std::string& groupName) {
  const std::vector<std::string> users = st.UsernamesInGroup(groupName);
  const ForwardsSnapshot before = snapshotForwards(st, users);
  st.DeleteGroup(groupName);
  return ignoreEnded(resyncUsernames(st, users, before));
}

std::string pickKey(const std::string& host, const std::string& service) {
  return host + "/" + service;
}

std::vector<model::ServiceRef> pickedRefs(const model::State& st,
                                          const std::vector<model::ServiceRef>& current,
                                          const PickEdits& edits) {
  // keep is the stored references minus the unticked keys, plus the ticked ones. Example: current
  // {a/x, a/y}, unticked {a/y}, ticked {b/z} gives keep {a/x, b/z}.
  std::unordered_set<std::string> keep;
  for (const model::ServiceRef& ref : current) {
    std::string key = pickKey(ref.Host, ref.Service);
    if (edits.unticked.count(key) == 0) keep.insert(std::move(key));
  }
  keep.insert(edits.ticked.begin(), edits.ticked.end());

  std::vector<model::ServiceRef> out;
  std::unordered_set<std::string> placed;
  // With the catalog holding host a (x, y) and host b (z), the keep set above yields a/x then b/z.
  // placed makes sure each key is emitted once, even if `current` repeats a reference.
  for (const model::Host& host : st.Hosts) {
    for (const model::Service& service : host.Services) {
      std::string key = pickKey(host.Name, service.Name);
      if (keep.count(key) != 0 && placed.insert(std::move(key)).second) {
        out.push_back({host.Name, service.Name});
      }
    }
  }
  // What the catalog lacks can only come from the stored references: a new tick on a vanished
  // service has no place in it and is not kept.
  for (const model::ServiceRef& ref : current) {
    std::string key = pickKey(ref.Host, ref.Service);
    if (keep.count(key) != 0 && placed.insert(std::move(key)).second) out.push_back(ref);
  }
  return out;
}

base::Status applyGroupPick(model::State& st, const std::string& groupName,
                            const PickEdits& edits) {
  model::Group* group = st.FindGroup(groupName);
  if (group == nullptr) return base::Fail("group " + groupName + " not found");
  // Taken before group->Services is replaced, so the resync sees the members' old destinations.
  const ForwardsSnapshot before = snapshotGroupUsers(st, groupName);
  group->Services = pickedRefs(st, group->Services, edits);
  return ignoreEnded(resyncGroupUsers(st, groupName, before));
}

}  // namespace gatewright::ui
