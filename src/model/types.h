#pragma once
// The persisted state: the catalog of hosts and services, access groups and managed users.
// Pure data and lookups; no I/O, no clock.

#include <cstdint>
#include <optional>
#include <string>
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
  base::Timestamp CreatedAt;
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
  std::vector<Forward> AllowedForwards(const User& u) const;
  bool IsConfigStale(const User& u) const;
  std::vector<std::string> StaleConfigUsernames() const;
  std::vector<std::string> NeverExportedUsernames() const;

};

// The name rule for hosts, services and groups: ^[A-Za-z0-9][A-Za-z0-9._-]*$.
bool ValidName(const std::string& s);

// 64 lowercase hex digits of SHA-256 over the sorted "%s|%s|%d|%s|%s" lines, joined by "\n".
std::string HashForwards(const std::vector<Forward>& forwards);

// The state file codec. EncodeState gives the exact bytes of "state.yaml"; DecodeState accepts any
// YAML document that fits the records and fails with the YAML library's message.
std::string EncodeState(const State& state);
base::Result<State> DecodeState(std::string_view yaml);

}  // namespace gatewright::model
