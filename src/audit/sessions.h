#pragma once
// Live SSH sessions of managed users, from the process table.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace gatewright::audit {

struct OnlineSession {
  std::string User;     // owner of the session's daemon process
  int PID = 0;          // that process's id
  std::string Elapsed;  // its elapsed time exactly as ps prints it
  friend bool operator==(const OnlineSession&, const OnlineSession&) = default;
};

// Whether the sessions of a user are wanted.
using SessionOwners = std::function<bool(std::string_view user)>;

// The sessions in `psOutput` (lines of "user pid etime args", no header): processes whose command
// holds a daemon's per-connection title ("sshd:" or, from OpenSSH 9.8 on, "sshd-session:"), owned
// by a user whose flag in `managedUsers` is set (or whom `owners` accepts), with a decimal process
// id. Other lines are skipped.
std::vector<OnlineSession> ParseSessions(std::string_view psOutput,
                                         const std::map<std::string, bool>& managedUsers);
std::vector<OnlineSession> ParseSessions(std::string_view psOutput, const SessionOwners& owners);

// Runs `ps -eo user:32,pid,etime,args --no-headers` and returns ParseSessions of its output, in
// ps's order. Error: "ps: %w".
base::Result<std::vector<OnlineSession>> ListOnline(
    const std::map<std::string, bool>& managedUsers);
base::Result<std::vector<OnlineSession>> ListOnline(const SessionOwners& owners);

}  // namespace gatewright::audit
