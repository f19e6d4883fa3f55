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

// Walks the references of every group through the first host and service of their names, the
// way AllowedForwards looks them up, numbering each address and port once. Calls
// `take(group's slot in groups, destination number, host, service)` per resolvable reference;
// a later group of an already seen name is skipped, as no lookup ever reaches it. Returns how
// many destinations were numbered.
template <class Refs, class Take>
std::size_t resolveGroupRefs(const State& state, std::unordered_map<std::string_view, Refs>& groups,
                             Take take) {
  std::unordered_map<std::string_view, const Host*> hosts;
  hosts.reserve(state.Hosts.size());
  for (const Host& h : state.Hosts) hosts.emplace(h.Name, &h);  // emplace keeps the first
  std::unordered_map<Destination, std::uint32_t, DestinationHash> destinations;
  groups.reserve(state.Groups.size());
  for (const Group& g : state.Groups) {
    auto [slot, inserted] = groups.try_emplace(g.Name);
    if (!inserted) continue;
    for (const ServiceRef& ref : g.Services) {
      auto host = hosts.find(ref.Host);
      if (host == hosts.end()) continue;
      const Service* service = FindService(*host->second, ref.Service);
      if (service == nullptr) continue;
      auto destination = destinations.try_emplace({host->second->Address, service->Port},
                                                  static_cast<std::uint32_t>(destinations.size()));
      take(slot->second, destination.first->second, host->second, service);
    }
  }
  return destinations.size();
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
    std::unordered_map<const Service*, std::uint32_t> forward_ids;
    std::vector<std::pair<const Host*, const Service*>> forwards;
    const std::size_t destinations = resolveGroupRefs(
        state, groups_,
        [&](std::vector<Ref>& refs, std::uint32_t destination, const Host* host,
            const Service* service) {
          auto id = forward_ids.try_emplace(service, static_cast<std::uint32_t>(forwards.size()));
          if (id.second) forwards.emplace_back(host, service);
          refs.push_back({destination, id.first->second});
        });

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
    last_seen_.assign(destinations, 0);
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

std::vector<Forward> State::AllowedForwards(const User& u) const {
  std::vector<Forward> forwards;
  std::unordered_set<Destination, DestinationHash> seen;
  for (const std::string& groupName : u.Groups) {
    const Group* group = FindGroup(groupName);
    if (group == nullptr) continue;
    for (const ServiceRef& ref : group->Services) {
      const Host* host = FindHost(ref.Host);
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

ForwardsResolver::ForwardsResolver(const State& state) {
  const std::size_t destinations =
      resolveGroupRefs(state, groups_,
                       [](std::vector<Resolved>& refs, std::uint32_t destination, const Host* host,
                          const Service* service) {
                         refs.push_back({destination, host, service});
                       });
  taken_.assign(destinations, 0);
}

std::vector<Forward> ForwardsResolver::Forwards(const User& u) const {
  ++call_;
  std::vector<Forward> forwards;
  for (const std::string& groupName : u.Groups) {
    auto group = groups_.find(groupName);
    if (group == groups_.end()) continue;
    for (const Resolved& r : group->second) {
      if (taken_[r.destination] == call_) continue;
      taken_[r.destination] = call_;
      forwards.push_back(Forward{r.host->Name, r.host->Address, r.service->Port, r.service->Name,
                                 r.service->Description});
    }
  }
  return forwards;
}

std::size_t GroupListHash::operator()(const std::vector<std::string>* groups) const {
  std::size_t hash = groups->size();
  for (const std::string& group : *groups) {
    hash ^= std::hash<std::string>()(group) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  }
  return hash;
}

bool State::IsConfigStale(const User& u) const {
  if (u.PublicKey.empty()) return false;
  return HashForwards(AllowedForwards(u)) != u.ForwardsHash;
}

std::vector<std::string> State::StaleConfigUsernames() const {
  BulkHasher hasher(*this);
  std::unordered_map<const std::vector<std::string>*, std::string, GroupListHash, GroupListEqual>
      hashes;
  std::vector<std::string> stale;
  for (const User& u : Users) {
    if (u.Status != kStatusActive || u.PublicKey.empty()) continue;
    auto [hash, fresh] = hashes.try_emplace(&u.Groups);
    if (fresh) hash->second = hasher.Hash(u);
    if (hash->second != u.ForwardsHash) stale.push_back(u.Username);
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
