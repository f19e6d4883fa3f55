/*
 * Builds one fixed large State from a fixed-seed generator: hosts with services, groups that refer
 * to random host services, and users in groups. A second pass fills the forwards hash of users
 * left without one. Every draw comes from one generator in a set order, so adding or reordering
 * draws changes every value after it.
 */
#include "support/large_site.h"

#include <cstdint>
#include <string>

namespace gatewright::bench {
namespace {

constexpr int kHosts = 500;
constexpr int kServicesPerHost = 4;
constexpr int kGroups = 200;
constexpr int kRefsPerGroup = 20;
constexpr int kUsers = 10000;
constexpr int kGroupsPerUser = 3;

// A small fixed-seed generator so the site is identical across runs and machines.
struct Lcg {
  std::uint64_t state;
  // Unsigned arithmetic wraps modulo 2^64. The shift returns the top 31 bits, leaving out the low
  // bits, whose period is short.
  std::uint64_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
};

std::string Hex(Lcg& rng, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digits);
  // One draw per digit; the low 4 bits pick it.
  for (int i = 0; i < digits; ++i) out.push_back(kDigits[rng.Next() & 15]);
  return out;
}

std::string Base64ish(Lcg& rng, int length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(length);
  // The low 6 bits pick one of 64 characters.
  for (int i = 0; i < length; ++i) out.push_back(kAlphabet[rng.Next() & 63]);
  return out;
}

}  // namespace

model::State MakeLargeSite() {
  static constexpr const char* kServiceNames[kServicesPerHost] = {"ssh", "pg", "http", "rdp"};
  static constexpr int kPorts[kServicesPerHost] = {22, 5432, 8080, 3389};
  Lcg rng{20260723};
  model::State state;

  state.Hosts.reserve(kHosts);
  for (int h = 0; h < kHosts; ++h) {
    model::Host host;
    host.Name = "host-" + std::to_string(h);
    host.Address = "10." + std::to_string(h / 250) + "." + std::to_string(h % 250) + ".10";
    // Every third host has a description: rack h/40, row h%40.
    if (h % 3 == 0)
      host.Description = "rack " + std::to_string(h / 40) + ", row " + std::to_string(h % 40);
    for (int s = 0; s < kServicesPerHost; ++s) {
      model::Service service{kServiceNames[s], kPorts[s], ""};
      // The first service, ssh, keeps an empty description.
      if (s != 0) service.Description = std::string(kServiceNames[s]) + " on " + host.Name;
      host.Services.push_back(std::move(service));
    }
    state.Hosts.push_back(std::move(host));
  }

  state.Groups.reserve(kGroups);
  for (int g = 0; g < kGroups; ++g) {
    model::Group group;
    group.Name = "group-" + std::to_string(g);
    group.Description = "team " + std::to_string(g);
    for (int r = 0; r < kRefsPerGroup; ++r) {
      // Host and service are drawn separately, so one group can name the same service twice.
      const int host = static_cast<int>(rng.Next() % kHosts);
      const int service = static_cast<int>(rng.Next() % kServicesPerHost);
      group.Services.push_back({"host-" + std::to_string(host), kServiceNames[service]});
    }
    state.Groups.push_back(std::move(group));
  }

  state.Users.reserve(kUsers);
  for (int u = 0; u < kUsers; ++u) {
    model::User user;
    user.Username = "user" + std::to_string(u);
    for (int k = 0; k < kGroupsPerUser; ++k) {
      // User u joins groups (7u + 61k) mod 200. For example, user 3 joins groups 21, 82 and 143.
      user.Groups.push_back("group-" + std::to_string((u * 7 + k * 61) % kGroups));
    }
    // Every 50th user is locked and is also given LockedAt below.
    user.Status = (u % 50 == 0) ? model::kStatusLocked : model::kStatusActive;
    user.Fingerprint = "SHA256:" + Base64ish(rng, 43);
    user.PublicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + Base64ish(rng, 32) + " " +
                     user.Username + "@gatewright";
    // Most users hold a current configuration; every tenth one is stale.
    user.ForwardsHash = (u % 10 == 0) ? Hex(rng, 64) : "";
    user.Comment = "Employee number " + std::to_string(u);
    user.ProxyJump = (u % 4 == 0);
    // Creation times are spaced 60 seconds apart per user, with a drawn fraction below 1e9.
    user.CreatedAt = {1780000000 + u * 60, static_cast<std::int32_t>(rng.Next() % 1000000000),
                      10800};
    if (user.Status == model::kStatusLocked) user.LockedAt = base::Timestamp{1790000000, 0, 10800};
    state.Users.push_back(std::move(user));
  }
  // Only empty hashes are replaced, with the hash of the user's allowed forwards in the finished
  // state.
  for (model::User& user : state.Users) {
    if (user.ForwardsHash.empty())
      user.ForwardsHash = model::HashForwards(state.AllowedForwards(user));
  }
  return state;
}

}  // namespace gatewright::bench
