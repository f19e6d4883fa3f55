#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/hash_internal.h"
#include "model/types.h"

namespace gatewright::model {
namespace {

// The de-duplication key "address:port". The port text never holds a colon, so the pair is
// equivalent to the formatted text and saves building it.
struct Destination {
  std::string_view address;
  std::int64_t port;
  friend bool operator==(const Destination&, const Destination&) = default;
};

struct DestinationHash {
  std::size_t operator()(const Destination& d) const {
    return std::hash<std::string_view>()(d.address) ^
           (std::hash<std::int64_t>()(d.port) * 0x9E3779B97F4A7C15ULL);
  }
};

const Service* FindService(const Host& host, const std::string& name) {
  for (const Service& s : host.Services) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

// The forwards hash of every user over one catalog. StaleConfigUsernames runs on every redraw of
// the main menu over every user, so everything that does not depend on the user is done once:
// each group's references are resolved through the first host and service of their names, every
// destination gets a number for de-duplication, and every forward line gets its place in the
// sorted order, so that a user's lines are sorted as integers and joined from ready text. The
// result is exactly HashForwards(AllowedForwards(u)).
class BulkHasher {
 public:
  explicit BulkHasher(const State& state) {
    std::unordered_map<std::string_view, const Host*> hosts;
    hosts.reserve(state.Hosts.size());
    for (const Host& h : state.Hosts) hosts.emplace(h.Name, &h);  // emplace keeps the first

    std::unordered_map<Destination, std::uint32_t, DestinationHash> destinations;
    std::unordered_map<const Service*, std::uint32_t> forward_ids;
    std::vector<std::pair<const Host*, const Service*>> forwards;
    groups_.reserve(state.Groups.size());
    for (const Group& g : state.Groups) {
      auto [slot, inserted] = groups_.try_emplace(g.Name);
      if (!inserted) continue;  // a later group of the same name is never looked up
      for (const ServiceRef& ref : g.Services) {
        auto host = hosts.find(ref.Host);
        if (host == hosts.end()) continue;
        const Service* service = FindService(*host->second, ref.Service);
        if (service == nullptr) continue;
        auto destination =
            destinations.try_emplace({host->second->Address, service->Port},
                                     static_cast<std::uint32_t>(destinations.size()));
        auto id = forward_ids.try_emplace(service, static_cast<std::uint32_t>(forwards.size()));
        if (id.second) forwards.emplace_back(host->second, service);
        slot->second.push_back({destination.first->second, id.first->second});
      }
    }

    // Replace forward numbers by ranks in the byte-wise order of their lines.
    std::vector<std::string> lines(forwards.size());
    for (std::size_t i = 0; i < forwards.size(); ++i) {
      const auto& [host, service] = forwards[i];
      AppendForwardLine(lines[i], host->Name, host->Address, service->Port, service->Name,
                        service->Description);
    }
    std::vector<std::uint32_t> order(forwards.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return lines[a] < lines[b]; });
    std::vector<std::uint32_t> rank_of(forwards.size());
    lines_.resize(forwards.size());
    for (std::uint32_t rank = 0; rank < order.size(); ++rank) {
      rank_of[order[rank]] = rank;
      lines_[rank] = std::move(lines[order[rank]]);
    }
    for (auto& [name, refs] : groups_) {
      for (Ref& ref : refs) ref.rank = rank_of[ref.rank];
    }
    last_seen_.assign(destinations.size(), 0);
  }

  std::string Hash(const User& u) {
    ++generation_;
    ranks_.clear();
    for (const std::string& name : u.Groups) {
      auto group = groups_.find(name);
      if (group == groups_.end()) continue;
      for (const Ref& ref : group->second) {
        // The first occurrence of a destination wins.
        if (last_seen_[ref.destination] == generation_) continue;
        last_seen_[ref.destination] = generation_;
        ranks_.push_back(ref.rank);
      }
    }
    std::sort(ranks_.begin(), ranks_.end());
    joined_.clear();
    for (std::size_t i = 0; i < ranks_.size(); ++i) {
      if (i > 0) joined_ += '\n';
      joined_ += lines_[ranks_[i]];
    }
    return Sha256Hex(joined_);
  }

 private:
  struct Ref {
    std::uint32_t destination;
    std::uint32_t rank;  // the forward's number until the constructor turns it into its rank
  };
  std::unordered_map<std::string_view, std::vector<Ref>> groups_;
  std::vector<std::string> lines_;  // by rank
  std::vector<std::uint64_t> last_seen_;
  std::uint64_t generation_ = 0;
  std::vector<std::uint32_t> ranks_;
  std::string joined_;
};

}  // namespace

namespace {

// The one resolution of a user's forwards; the callers differ only in how names are looked up.
template <class FindGroupFn, class FindHostFn>
std::vector<Forward> resolveForwards(const User& u, FindGroupFn findGroup, FindHostFn findHost) {
  std::vector<Forward> forwards;
  std::unordered_set<Destination, DestinationHash> seen;
  for (const std::string& groupName : u.Groups) {
    const Group* group = findGroup(groupName);
    if (group == nullptr) continue;
    for (const ServiceRef& ref : group->Services) {
      const Host* host = findHost(ref.Host);
      if (host == nullptr) continue;
      const Service* service = FindService(*host, ref.Service);
      if (service == nullptr) continue;
      if (!seen.insert({host->Address, service->Port}).second) continue;
      forwards.push_back(
          Forward{host->Name, host->Address, service->Port, service->Name, service->Description});
    }
  }
  return forwards;
}

template <class Map>
auto findIn(const Map& map, const std::string& name) -> typename Map::mapped_type {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

std::vector<Forward> State::AllowedForwards(const User& u) const {
  return resolveForwards(
      u, [&](const std::string& name) { return FindGroup(name); },
      [&](const std::string& name) { return FindHost(name); });
}

ForwardsResolver::ForwardsResolver(const State& state) {
  // emplace keeps the first of a name, as the Find functions do.
  for (const Group& g : state.Groups) groups_.emplace(g.Name, &g);
  for (const Host& h : state.Hosts) hosts_.emplace(h.Name, &h);
}

const std::vector<Forward>& ForwardsResolver::AllowedForwards(const User& u) {
  std::string key;
  // Length-prefixed, so that no two lists of names give the same key.
  for (const std::string& group : u.Groups) (key += std::to_string(group.size()) + ':') += group;
  auto [slot, inserted] = byGroups_.try_emplace(std::move(key));
  if (inserted) {
    slot->second = resolveForwards(
        u, [&](const std::string& name) { return findIn(groups_, name); },
        [&](const std::string& name) { return findIn(hosts_, name); });
  }
  return slot->second;
}

bool State::IsConfigStale(const User& u) const {
  if (u.PublicKey.empty()) return false;
  return HashForwards(AllowedForwards(u)) != u.ForwardsHash;
}

std::vector<std::string> State::StaleConfigUsernames() const {
  BulkHasher hasher(*this);
  std::vector<std::string> stale;
  for (const User& u : Users) {
    if (u.Status != kStatusActive || u.PublicKey.empty()) continue;
    if (hasher.Hash(u) != u.ForwardsHash) stale.push_back(u.Username);
  }
  return stale;
}

std::vector<std::string> State::NeverExportedUsernames() const {
  std::vector<std::string> names;
  for (const User& u : Users) {
    if (u.Status == kStatusActive && u.PublicKey.empty()) names.push_back(u.Username);
  }
  return names;
}

}  // namespace gatewright::model
