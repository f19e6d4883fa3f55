/*
 * Finds the live SSH sessions of chosen users in the process table. ListOnline runs ps with user,
 * pid, etime and args columns and passes its output to ParseSessions. That function splits each
 * line into fields, rejoins the command, keeps only sshd per-connection titles, asks an owner
 * predicate about the user and parses the pid. The map overloads wrap the map in a predicate that
 * refers to it.
 */
#include "audit/sessions.h"

#include "base/process.h"
#include "base/text.h"

namespace gatewright::audit {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Runs of white space separate fields and empty fields never appear, so "  alice  42 " gives
// "alice" and "42".
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !IsSpace(line[pos])) ++pos;
    if (pos > start) fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

// The users whose flag in `managedUsers` is set; the map must outlive the result.
SessionOwners ownersIn(const std::map<std::string, bool>& managedUsers) {
  // The map is captured by reference; both callers below use the predicate only within their own
  // call.
  return [&managedUsers](std::string_view user) {
    auto managed = managedUsers.find(std::string(user));
    return managed != managedUsers.end() && managed->second;
  };
}

}  // namespace

std::vector<OnlineSession> ParseSessions(std::string_view psOutput,
                                         const std::map<std::string, bool>& managedUsers) {
  return ParseSessions(psOutput, ownersIn(managedUsers));
}

std::vector<OnlineSession> ParseSessions(std::string_view psOutput, const SessionOwners& owners) {
  std::vector<OnlineSession> sessions;
  while (!psOutput.empty()) {
    const std::size_t eol = psOutput.find('\n');
    const std::string_view line = psOutput.substr(0, eol);
    // A last line without a line feed gives npos, which consumes the rest and ends the loop.
    psOutput.remove_prefix(eol == std::string_view::npos ? psOutput.size() : eol + 1);

    const auto fields = Fields(line);
    if (fields.size() < 4) continue;
    // The arguments are rejoined with single spaces, so "sshd:  alice" becomes "sshd: alice"
    // before the title search.
    std::string command(fields[3]);
    for (std::size_t i = 4; i < fields.size(); ++i) {
      command += ' ';
      command += fields[i];
    }
    if (command.find("sshd:") == std::string::npos &&
        command.find("sshd-session:") == std::string::npos) {
      continue;
    }
    if (!owners(fields[0])) continue;
    OnlineSession session{std::string(fields[0]), 0, std::string(fields[2])};
    // A pid that is not decimal drops the line after the owner has already been asked.
    if (!base::ParseDecimal(fields[1], session.PID)) continue;
    sessions.push_back(std::move(session));
  }
  return sessions;
}

base::Result<std::vector<OnlineSession>> ListOnline(
    const std::map<std::string, bool>& managedUsers) {
  return ListOnline(ownersIn(managedUsers));
}

base::Result<std::vector<OnlineSession>> ListOnline(const SessionOwners& owners) {
  base::Command ps{.argv = {"ps", "-eo", "user:32,pid,etime,args", "--no-headers"}};
  base::Completed done = base::RunCombined(ps);
  if (!done.status) return base::Fail(done.status.error().Wrap("ps"));
  return ParseSessions(done.output, owners);
}

}  // namespace gatewright::audit
