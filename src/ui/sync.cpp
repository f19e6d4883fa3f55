/*
 * Captures, before a state change, the sorted destinations of a chosen set of users, and
 * afterwards rewrites each of those users' key files from the changed state, comparing against
 * that capture. Both directions build one UserIndex and one ForwardsResolver per call and reuse
 * them for every name. The group and host variants only pick the names through the state. The
 * capture must be taken on the state before the change, and the resync called on the same state
 * after it, because the index holds views into that state's user names.
 */
#include "ui/sync.h"

#include <string_view>

namespace gatewright::ui {

namespace {

// The first user of each name, as FindUser finds it: a run over thousands of names would
// otherwise search the whole list for every one of them.
class UserIndex {
 public:
  explicit UserIndex(const model::State& st) {
    users_.reserve(st.Users.size());
    // emplace leaves an existing entry alone, so with two users named "ann" the first one in
    // st.Users is kept. The keys view the users' own strings, so the index is only usable while
    // `st` and its user list stay unchanged.
    for (const model::User& u : st.Users) users_.emplace(u.Username, &u);
  }
  const model::User* Find(const std::string& name) const {
    auto found = users_.find(name);
    return found == users_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string_view, const model::User*> users_;
};

}  // namespace

ForwardsSnapshot snapshotForwards(const model::State& st,
                                  const std::vector<std::string>& usernames) {
  const UserIndex users(st);
  const model::ForwardsResolver resolve(st);
  ForwardsSnapshot snapshot;
  snapshot.reserve(usernames.size());
  for (const auto& name : usernames) {
    if (const model::User* u = users.Find(name))
      snapshot.emplace(name, destinationsOf(resolve, *u));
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
  // A user absent from `before` is compared against this empty list. lostDestination(empty, after)
  // is false, so such a user is rewritten but keeps its sessions.
  static const Destinations kNothing;
  const UserIndex users(st);
  const model::ForwardsResolver resolve(st);
  std::vector<std::string> ended;
  for (const auto& name : usernames) {
    const model::User* u = users.Find(name);
    if (u == nullptr) continue;
    auto found = before.find(name);
    auto rewritten = rewriteUserKeys(resolve, *u, found == before.end() ? kNothing : found->second);
    // Returning here leaves earlier rewrites and ended sessions in place, and the rest of
    // `usernames` untouched.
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
