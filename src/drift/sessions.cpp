/*
 * Reports the journal collector service's state through systemctl, but only on hosts where the
 * systemd run directory exists.
 */
#include "drift/sessions.h"

#include <unistd.h>

#include <sstream>

#include "base/process.h"

namespace gatewright::drift {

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
