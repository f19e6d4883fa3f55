#include "ui/sync.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

namespace gatewright::ui {
namespace {

// AllowedForwards for many users at once. Users share groups, so each group is resolved once (by
// AllowedForwards of a user holding only that group) and a user's forwards are its groups' lists
// joined in its order with each address and port kept at its first occurrence, which is what
// AllowedForwards gives: a run over thousands of users would otherwise search the catalog for
// every reference of every user.
class ForwardsResolver {
 public:
  explicit ForwardsResolver(const model::State& st) : st_(st) {}

  std::vector<model::Forward> Of(const model::User& u) {
    if (u.Groups.size() == 1) return group(u.Groups[0]);
    std::vector<model::Forward> out;
    seen_.clear();
    for (const auto& name : u.Groups) {
      for (const auto& forward : group(name)) {
        if (seen_.insert({forward.Address, forward.Port}).second) out.push_back(forward);
      }
    }
    return out;
  }

  // destinationsOf(Of(u)) without copying the forwards.
  Destinations DestinationsOf(const model::User& u) {
    Destinations out;
    for (const auto& name : u.Groups) {
      for (const auto& forward : group(name)) out.emplace_back(forward.Address, forward.Port);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  struct DestinationHash {
    size_t operator()(const std::pair<std::string, std::int64_t>& d) const {
      return std::hash<std::string>()(d.first) ^ (std::hash<std::int64_t>()(d.second) << 1);
    }
  };

  const std::vector<model::Forward>& group(const std::string& name) {
    auto found = groups_.find(name);
    if (found != groups_.end()) return found->second;
    model::User probe;
    probe.Groups = {name};
    return groups_.emplace(name, st_.AllowedForwards(probe)).first->second;
  }

  const model::State& st_;
  std::unordered_map<std::string, std::vector<model::Forward>> groups_;
  std::unordered_set<std::pair<std::string, std::int64_t>, DestinationHash> seen_;
};

// The first user of each name, as FindUser finds it, without a search per name.
std::unordered_map<std::string_view, const model::User*> usersByName(const model::State& st) {
  std::unordered_map<std::string_view, const model::User*> users;
  users.reserve(st.Users.size());
  for (const auto& u : st.Users) users.emplace(u.Username, &u);
  return users;
}

const model::User* find(const std::unordered_map<std::string_view, const model::User*>& users,
                        const std::string& name) {
  auto found = users.find(name);
  return found == users.end() ? nullptr : found->second;
}

}  // namespace

ForwardsSnapshot snapshotForwards(const model::State& st,
                                  const std::vector<std::string>& usernames) {
  ForwardsSnapshot snapshot;
  snapshot.reserve(usernames.size());
  ForwardsResolver resolver(st);
  const auto users = usersByName(st);
  for (const auto& name : usernames) {
    if (const model::User* u = find(users, name)) {
      snapshot.emplace(name, resolver.DestinationsOf(*u));
    }
  }
  return snapshot;
}

ForwardsSnapshot snapshotGroupUsers(const model::State& st, const std::string& groupName) {
  return snapshotForwards(st, st.UsernamesInGroup(groupName));
}

ForwardsSnapshot snapshotHostUsers(const model::State& st, const std::string& hostName) {
  return snapshotForwards(st, st.UsernamesUsingHost(hostName));
}

base::Result<std::vector<std::string>> resyncUsernames(const model::State& st,
                                                       const std::vector<std::string>& usernames,
                                                       const ForwardsSnapshot& before) {
  static const Destinations kNothing;
  std::vector<std::string> ended;
  ForwardsResolver resolver(st);
  const auto users = usersByName(st);
  for (const auto& name : usernames) {
    const model::User* u = find(users, name);
    if (u == nullptr || u->PublicKey.empty() || u->Status != model::kStatusActive) continue;
    auto found = before.find(name);
    auto rewritten = writeKeysEndingLostSessions(*u, resolver.Of(*u),
                                                 found == before.end() ? kNothing : found->second);
    if (!rewritten) return base::Fail(std::move(rewritten).error().Wrap("resync " + name));
    if (*rewritten == KeyRewrite::kSessionsEnded) ended.push_back(name);
  }
  return ended;
}

base::Result<std::vector<std::string>> resyncGroupUsers(const model::State& st,
                                                        const std::string& groupName,
                                                        const ForwardsSnapshot& before) {
  return resyncUsernames(st, st.UsernamesInGroup(groupName), before);
}

base::Result<std::vector<std::string>> resyncHostUsers(const model::State& st,
                                                       const std::string& hostName,
                                                       const ForwardsSnapshot& before) {
  return resyncUsernames(st, st.UsernamesUsingHost(hostName), before);
}

}  // namespace gatewright::ui
