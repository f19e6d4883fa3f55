#include "drift/sessions.h"

#include <unistd.h>

#include <charconv>
#include <sstream>

#include "base/process.h"

namespace gatewright::drift {

base::Result<std::vector<Session>> liveSessions(const std::unordered_set<std::string>& users) {
  base::Completed done =
      base::RunCombined({.argv = {"ps", "-eo", "user:32,pid,etime,args", "--no-headers"}});
  if (!done.status) return base::Fail(done.status.error().Wrap("ps"));
  std::vector<Session> sessions;
  std::istringstream lines(done.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string user, pid, elapsed, word, command;
    if (!(fields >> user >> pid >> elapsed)) continue;
    while (fields >> word) command += (command.empty() ? "" : " ") + word;
    if (command.empty() || command.find("sshd:") == std::string::npos) continue;
    if (users.count(user) == 0) continue;
    long long id = 0;
    auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), id);
    if (ec != std::errc() || end != pid.data() + pid.size()) continue;
    sessions.push_back({user, id, elapsed});
  }
  return sessions;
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
