#include "ui/sync.h"

namespace gatewright::ui {

ForwardsSnapshot snapshotForwards(const model::State& st,
                                  const std::vector<std::string>& usernames) {
  ForwardsSnapshot snapshot;
  snapshot.reserve(usernames.size());
  for (const auto& name : usernames) {
    if (const model::User* u = st.FindUser(name)) snapshot.emplace(name, destinationsOf(st, *u));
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
  for (const auto& name : usernames) {
    const model::User* u = st.FindUser(name);
    if (u == nullptr) continue;
    auto found = before.find(name);
    auto rewritten = rewriteUserKeys(st, *u, found == before.end() ? kNothing : found->second);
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
