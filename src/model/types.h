#pragma once
// The persisted state: the catalog of hosts and services, access groups and managed users.
// Pure data and lookups; no I/O, no clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace gatewright::model {

struct Service {
  std::string Name;
  std::int64_t Port = 0;
  std::string Description;
  friend bool operator==(const Service&, const Service&) = default;
};

struct Host {
  std::string Name;
  std::string Address;
  std::string Description;
  std::vector<Service> Services;
  friend bool operator==(const Host&, const Host&) = default;
};

struct ServiceRef {
  std::string Host;
  std::string Service;
  friend bool operator==(const ServiceRef&, const ServiceRef&) = default;
};

struct Group {
  std::string Name;
  std::string Description;
  std::vector<ServiceRef> Services;
  friend bool operator==(const Group&, const Group&) = default;
};

// "active" or "locked"; any other stored value is kept as read and counts as not active.
using UserStatus = std::string;
inline const UserStatus kStatusActive = "active";
inline const UserStatus kStatusLocked = "locked";

struct User {
  std::string Username;
  std::vector<std::string> Groups;
  UserStatus Status;
  std::string Fingerprint;
  std::string PublicKey;
  std::string ForwardsHash;
  std::string Comment;
  bool ProxyJump = false;
  // Absent when the file has none; it stays absent when the state is saved again.
  std::optional<base::Timestamp> CreatedAt;
  std::optional<base::Timestamp> LockedAt;
  friend bool operator==(const User&, const User&) = default;
};

// One resolved destination a user may forward to; computed, never stored.
struct Forward {
  std::string HostName;
  std::string Address;
  std::int64_t Port = 0;
  std::string ServiceName;
  std::string Description;
  friend bool operator==(const Forward&, const Forward&) = default;
};

struct State {
  std::vector<Host> Hosts;
  std::vector<Group> Groups;
  std::vector<User> Users;
  friend bool operator==(const State&, const State&) = default;

  // First entry with exactly that name, or nullptr. The pointer is valid until the list changes.
  User* FindUser(const std::string& username);
  const User* FindUser(const std::string& username) const;
  Host* FindHost(const std::string& name);
  const Host* FindHost(const std::string& name) const;
  Group* FindGroup(const std::string& name);
  const Group* FindGroup(const std::string& name) const;

  // Access resolution and config freshness.

  // The destinations `u` may forward to: its groups in its order, each group's references in the
  // group's order, resolved through the first group, host and service of each name; dangling
  // references are skipped and a repeated address:port keeps its first occurrence. Status and key
  // are not looked at.
  std::vector<Forward> AllowedForwards(const User& u) const;
  // Whether `u` holds a key whose client configuration no longer matches its access: a non-empty
  // PublicKey and a ForwardsHash other than HashForwards(AllowedForwards(u)).
  bool IsConfigStale(const User& u) const;
  // Active users with a key and a stale configuration, in user order.
  std::vector<std::string> StaleConfigUsernames() const;
  // Active users who were never issued a key, in user order.
  std::vector<std::string> NeverExportedUsernames() const;

  // Usage queries. Names match exactly, dangling references count like others, user status is
  // not looked at, and the results are fresh lists of names.

  // Groups with at least one reference to the host, in group order.
  std::vector<std::string> GroupNamesReferencingHost(const std::string& hostName) const;
  // Groups with at least one reference to that service of that host, in group order.
  std::vector<std::string> GroupNamesReferencingService(const std::string& hostName,
                                                        const std::string& serviceName) const;
  // Users listing the group, in user order.
  std::vector<std::string> UsernamesInGroup(const std::string& groupName) const;
  // Users of any group referencing the host: group order first, then user order, each name once.
  std::vector<std::string> UsernamesUsingHost(const std::string& hostName) const;
  // Users of any group referencing that service, ordered as UsernamesUsingHost.
  std::vector<std::string> UsernamesUsingService(const std::string& hostName,
                                                 const std::string& serviceName) const;

  // Catalog edits that carry a rename or deletion to every record naming the entry. They check
  // nothing (free names, the name rule, existence) and cannot fail; a missing entry still has the
  // references to it changed. Duplicate names are resolved to the first record.

  // Renames the first host called `oldName` and every group reference to it.
  void RenameHost(const std::string& oldName, const std::string& newName);
  // Removes the first host called `name` with its services, and every group reference to it.
  void DeleteHost(const std::string& name);
  // Points every reference to `oldService` of the host at `newService`; the service record
  // itself is renamed by the caller.
  void RenameServiceRefs(const std::string& hostName, const std::string& oldService,
                         const std::string& newService);
  // Removes every reference to that service of that host; the service record is the caller's.
  void RemoveServiceRefs(const std::string& hostName, const std::string& serviceName);
  // Renames the first group called `oldName` and every user's entry for it, in place.
  void RenameGroup(const std::string& oldName, const std::string& newName);
  // Removes the first group called `name` and every user's entry for it.
  void DeleteGroup(const std::string& name);

 private:
  // Members of the groups, in the order of the groups and then of the users, each name once.
  std::vector<std::string> usernamesInAnyGroup(const std::vector<std::string>& groupNames) const;
};

// AllowedForwards for many users of one state: every group's references are resolved once, so a
// resync over thousands of users does not search the lists again for each of them. The state must
// outlive the resolver and keep its hosts and groups unchanged. Not for use from two threads.
class ForwardsResolver {
 public:
  explicit ForwardsResolver(const State& state);
  // Exactly State::AllowedForwards(u).
  std::vector<Forward> Forwards(const User& u) const;

 private:
  struct Resolved {
    std::uint32_t destination;  // the address and port, numbered for de-duplication
    const Host* host;
    const Service* service;
  };
  std::unordered_map<std::string_view, std::vector<Resolved>> groups_;  // first group of a name
  mutable std::vector<std::uint64_t> taken_;  // per destination: the call that last took it
  mutable std::uint64_t call_ = 0;
};

// A user's AllowedForwards depends on the list of its groups alone, and a site has far fewer
// lists than users: work per user's forwards is done once per list in containers keyed by the
// list, `const std::vector<std::string>*` (User::Groups), with this hash and equality.
struct GroupListHash {
  std::size_t operator()(const std::vector<std::string>* groups) const;
};
struct GroupListEqual {
  bool operator()(const std::vector<std::string>* a, const std::vector<std::string>* b) const {
    return *a == *b;
  }
};

// The name rule for hosts, services and groups: ^[A-Za-z0-9][A-Za-z0-9._-]*$.
bool ValidName(const std::string& s);

// The rule for login names, portable across the account tools: 1 to 32 ASCII letters (either
// case), digits, ".", "_" and "-", not starting with "-" or "." and not all digits. Names become
// home directories and arguments of the account tools, so nothing else ("a/b", "-r", "..", white
// space, control characters) passes. The error text names the user and states the rule.
base::Status ValidUsername(std::string_view username);

// 64 lowercase hex digits of SHA-256 over the sorted "%s|%s|%d|%s|%s" lines, joined by "\n".
std::string HashForwards(const std::vector<Forward>& forwards);

// The state file codec. EncodeState gives the exact bytes of "state.yaml"; DecodeState accepts any
// YAML document that fits the records and fails with the YAML library's message.
std::string EncodeState(const State& state);
base::Result<State> DecodeState(std::string_view yaml);

}  // namespace gatewright::model
