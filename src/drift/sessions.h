#pragma once
// What runs on the host right now: live SSH sessions from the process table and the state of the
// journal collector's service.

#include <optional>
#include <string>
#include <vector>

#include "audit/sessions.h"
#include "base/error.h"

namespace gatewright::drift {

// A live session of the daemon, as the audit view lists it.
using Session = audit::OnlineSession;

// Where systemd runs (`systemdRunDir` exists): nullopt when `service` is active, else what
// "systemctl is-active" said ("inactive", "failed", or its error). Elsewhere nullopt.
std::optional<std::string> collectorProblem(const std::string& service,
                                            const std::string& systemdRunDir);

}  // namespace gatewright::drift
