#include "drift/sessions.h"

#include <unistd.h>

#include <map>
#include <sstream>

#include "base/process.h"

namespace gatewright::drift {

base::Result<std::vector<Session>> liveSessions(const std::unordered_set<std::string>& users) {
  std::map<std::string, bool> watched;
  for (const std::string& user : users) watched[user] = true;
  return audit::ListOnline(watched);
}

std::optional<std::string> collectorProblem(const std::string& service,
                                            const std::string& systemdRunDir) {
  if (::access(systemdRunDir.c_str(), F_OK) != 0) return std::nullopt;
  base::Completed done = base::RunCombined({.argv = {"systemctl", "is-active", service}});
  if (done.status) return std::nullopt;
  std::string said = done.output;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  return said.empty() ? done.status.error().text() : said;
}

}  // namespace gatewright::drift
