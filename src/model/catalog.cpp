/*
 * Answers which groups and users depend on a host, service or group, and carries renames and
 * deletions of those names into every record that refers to them. Queries scan the lists in order.
 * A group matches when any of its references passes a predicate, and the user queries feed the
 * matching group names into UsernamesInGroup, dropping repeated names. Edits copy their string
 * arguments and change the first matching record. They then walk every group or user to rewrite or
 * drop the references.
 */
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/types.h"

namespace gatewright::model {
namespace {

template <class Match>
std::vector<std::string> GroupsWithReference(const std::vector<Group>& groups, Match match) {
  std::vector<std::string> names;
  for (const Group& g : groups) {
    // any_of stops at the first matching reference, so a group with several references to the host
    // is still listed once.
    if (std::any_of(g.Services.begin(), g.Services.end(), match)) names.push_back(g.Name);
  }
  return names;
}

template <class T, class Match>
void RemoveIf(std::vector<T>& list, Match match) {
  // Erase-remove: every matching element is dropped, not just the first, and the survivors keep
  // their order.
  list.erase(std::remove_if(list.begin(), list.end(), match), list.end());
}

}  // namespace

std::vector<std::string> State::GroupNamesReferencingHost(const std::string& hostName) const {
  return GroupsWithReference(Groups, [&](const ServiceRef& r) { return r.Host == hostName; });
}

std::vector<std::string> State::GroupNamesReferencingService(const std::string& hostName,
                                                             const std::string& serviceName) const {
  return GroupsWithReference(
      Groups, [&](const ServiceRef& r) { return r.Host == hostName && r.Service == serviceName; });
}

std::vector<std::string> State::UsernamesInGroup(const std::string& groupName) const {
  std::vector<std::string> names;
  for (const User& u : Users) {
    if (std::find(u.Groups.begin(), u.Groups.end(), groupName) != u.Groups.end()) {
      names.push_back(u.Username);
    }
  }
  return names;
}

std::vector<std::string> State::usernamesInAnyGroup(
    const std::vector<std::string>& groupNames) const {
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (const std::string& group : groupNames) {
    // The temporary list lives for the whole loop, so its names can be moved out.
    for (std::string& name : UsernamesInGroup(group)) {
      // insert reports true only for a name not seen before, and the set has already stored its
      // own copy, so the move leaves the set intact. Groups g1 {alice, bob} and g2 {bob, carol}
      // give alice, bob, carol.
      if (taken.insert(name).second) names.push_back(std::move(name));
    }
  }
  return names;
}

std::vector<std::string> State::UsernamesUsingHost(const std::string& hostName) const {
  return usernamesInAnyGroup(GroupNamesReferencingHost(hostName));
}

std::vector<std::string> State::UsernamesUsingService(const std::string& hostName,
                                                      const std::string& serviceName) const {
  return usernamesInAnyGroup(GroupNamesReferencingService(hostName, serviceName));
}

void State::RenameHost(const std::string& oldName, const std::string& newName) {
  // Copies first: the arguments may be references into the records being changed.
  const std::string from = oldName, to = newName;
  if (Host* host = FindHost(from)) host->Name = to;
  for (Group& g : Groups) {
    for (ServiceRef& r : g.Services) {
      if (r.Host == from) r.Host = to;
    }
  }
}

void State::DeleteHost(const std::string& name) {
  // The copy keeps the comparisons below valid if `name` refers into the host being erased.
  const std::string target = name;
  auto it =
      std::find_if(Hosts.begin(), Hosts.end(), [&](const Host& h) { return h.Name == target; });
  // Only the first host of that name is removed; a later duplicate stays, while group references
  // to the name are dropped either way.
  if (it != Hosts.end()) Hosts.erase(it);
  for (Group& g : Groups) {
    RemoveIf(g.Services, [&](const ServiceRef& r) { return r.Host == target; });
  }
}

void State::RenameServiceRefs(const std::string& hostName, const std::string& oldService,
                              const std::string& newService) {
  const std::string host = hostName, from = oldService, to = newService;
  for (Group& g : Groups) {
    for (ServiceRef& r : g.Services) {
      if (r.Host == host && r.Service == from) r.Service = to;
    }
  }
}

void State::RemoveServiceRefs(const std::string& hostName, const std::string& serviceName) {
  const std::string host = hostName, service = serviceName;
  for (Group& g : Groups) {
    RemoveIf(g.Services,
             [&](const ServiceRef& r) { return r.Host == host && r.Service == service; });
  }
}

void State::RenameGroup(const std::string& oldName, const std::string& newName) {
  const std::string from = oldName, to = newName;
  if (Group* group = FindGroup(from)) group->Name = to;
  for (User& u : Users) {
    // Every occurrence in the user's list is replaced in place, duplicates included, so the list
    // keeps its order.
    std::replace(u.Groups.begin(), u.Groups.end(), from, to);
  }
}

void State::DeleteGroup(const std::string& name) {
  const std::string target = name;
  auto it =
      std::find_if(Groups.begin(), Groups.end(), [&](const Group& g) { return g.Name == target; });
  if (it != Groups.end()) Groups.erase(it);
  for (User& u : Users) {
    // Drops every entry naming the group, so a user listing it twice loses both.
    RemoveIf(u.Groups, [&](const std::string& g) { return g == target; });
  }
}

}  // namespace gatewright::model
