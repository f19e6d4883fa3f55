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

using DestinationSet = std::unordered_set<Destination, DestinationHash>;

// Lookups by scanning, as FindGroup and FindHost do: cheapest for a single user.
struct ScanCatalog {
  const State& state;
  const Group* FindGroup(const std::string& name) const { return state.FindGroup(name); }
  const Host* FindHost(const std::string& name) const { return state.FindHost(name); }
};

// The first group and host of each name, indexed once for checks over every user.
class IndexedCatalog {
 public:
  explicit IndexedCatalog(const State& state) {
    groups_.reserve(state.Groups.size());
    for (const Group& g : state.Groups) groups_.emplace(g.Name, &g);  // keeps the first
    hosts_.reserve(state.Hosts.size());
    for (const Host& h : state.Hosts) hosts_.emplace(h.Name, &h);
  }
  const Group* FindGroup(const std::string& name) const {
    auto it = groups_.find(name);
    return it == groups_.end() ? nullptr : it->second;
  }
  const Host* FindHost(const std::string& name) const {
    auto it = hosts_.find(name);
    return it == hosts_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const Group*> groups_;
  std::unordered_map<std::string_view, const Host*> hosts_;
};

const Service* FindService(const Host& host, const std::string& name) {
  for (const Service& s : host.Services) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

// Calls `visit(host, service)` for each forward of `u`, in order, after de-duplication.
template <class Catalog, class Visit>
void ResolveForwards(const Catalog& catalog, const User& u, DestinationSet& seen, Visit visit) {
  seen.clear();
  for (const std::string& groupName : u.Groups) {
    const Group* group = catalog.FindGroup(groupName);
    if (group == nullptr) continue;
    for (const ServiceRef& ref : group->Services) {
      const Host* host = catalog.FindHost(ref.Host);
      if (host == nullptr) continue;
      const Service* service = FindService(*host, ref.Service);
      if (service == nullptr) continue;
      if (!seen.insert({host->Address, service->Port}).second) continue;
      visit(*host, *service);
    }
  }
}

Forward MakeForward(const Host& host, const Service& service) {
  return Forward{host.Name, host.Address, service.Port, service.Name, service.Description};
}

}  // namespace

std::vector<Forward> State::AllowedForwards(const User& u) const {
  std::vector<Forward> forwards;
  DestinationSet seen;
  ResolveForwards(ScanCatalog{*this}, u, seen, [&](const Host& host, const Service& service) {
    forwards.push_back(MakeForward(host, service));
  });
  return forwards;
}

bool State::IsConfigStale(const User& u) const {
  if (u.PublicKey.empty()) return false;
  return HashForwards(AllowedForwards(u)) != u.ForwardsHash;
}

std::vector<std::string> State::StaleConfigUsernames() const {
  // Runs on every redraw of the main menu over every user, so the catalog is indexed once and
  // the line buffers are reused; the result is the same as IsConfigStale for each user.
  const IndexedCatalog catalog(*this);
  DestinationSet seen;
  std::string text;
  std::vector<std::size_t> ends;
  std::vector<std::string_view> lines;
  std::string joined;
  std::vector<std::string> stale;
  for (const User& u : Users) {
    if (u.Status != kStatusActive || u.PublicKey.empty()) continue;
    text.clear();
    ends.clear();
    ResolveForwards(catalog, u, seen, [&](const Host& host, const Service& service) {
      AppendForwardLine(text, host.Name, host.Address, service.Port, service.Name,
                        service.Description);
      ends.push_back(text.size());
    });
    lines.clear();
    std::size_t start = 0;
    for (std::size_t end : ends) {
      lines.emplace_back(text.data() + start, end - start);
      start = end;
    }
    if (HashLines(lines, joined) != u.ForwardsHash) stale.push_back(u.Username);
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
