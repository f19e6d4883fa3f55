#include "sysadm/users.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/process.h"
#include "base/text.h"
#include "model/types.h"

namespace gatewright::sysadm {
namespace {

// Both lookups share this: the reentrant calls need a caller buffer, and a group with many
// members can outgrow the suggested size.
template <class Record, class Lookup>
bool lookupByName(const std::string& name, Lookup lookup) {
  Record record{};
  Record* found = nullptr;
  std::vector<char> buffer(16384);
  for (;;) {
    int rc = lookup(name.c_str(), &record, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found != nullptr;
  }
}

bool groupExists(const std::string& name) { return lookupByName<group>(name, getgrnam_r); }

base::Error toolError(const std::string& name, const std::vector<std::string>& args,
                      const base::Completed& done) {
  return base::Error::WithCause(
      name + " " + base::NameList(args) + ": " + done.status.error().text() + ": " + done.output,
      done.status.error());
}

base::Completed runTool(const std::string& name, const std::vector<std::string>& args) {
  base::Command command;
  command.argv.reserve(args.size() + 1);
  command.argv.push_back(name);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return base::RunCombined(command);
}

}  // namespace

const std::string& NologinShell() {
  static const std::string shell =
      firstExisting({"/usr/sbin/nologin", "/sbin/nologin", "/bin/false"});
  return shell;
}

std::string firstExisting(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
  }
  return paths.empty() ? std::string() : paths.back();
}

base::Status RequireRoot() {
  if (::geteuid() != 0) return base::Fail("this operation requires root; run gatewright with sudo");
  return base::Ok();
}

base::Status runCmd(const std::string& name, const std::vector<std::string>& args) {
  base::Completed done = runTool(name, args);
  if (done.status) return base::Ok();
  return base::Fail(toolError(name, args, done));
}

base::Status EnsureJumpGroup() {
  if (groupExists(kJumpGroup)) return base::Ok();
  return runCmd("groupadd", {kJumpGroup});
}

bool UserExists(const std::string& username) { return lookupByName<passwd>(username, getpwnam_r); }

base::Status CreateSystemUser(const std::string& username) {
  GW_TRY(RequireRoot());
  GW_TRY(model::ValidUsername(username));
  if (UserExists(username)) {
    return base::Fail("system user " + base::Quote(username) + " already exists");
  }
  GW_TRY_WRAP(EnsureJumpGroup(), "ensure jump group");
  GW_TRY_WRAP(runCmd("useradd", {"--create-home", "--shell", NologinShell(), "--comment",
                                 "managed by gatewright", "--groups", kJumpGroup, username}),
              "useradd " + username);
  GW_TRY_WRAP(runCmd("passwd", {"-l", username}), "lock password for " + username);
  return base::Ok();
}

base::Status LockSystemUser(const std::string& username) {
  GW_TRY(RequireRoot());
  GW_TRY(model::ValidUsername(username));
  GW_TRY_WRAP(runCmd("usermod", {"-L", username}), "lock account " + username);
  GW_TRY_WRAP(runCmd("chage", {"-E", "1", username}), "expire account " + username);
  return base::Ok();
}

base::Status UnlockSystemUser(const std::string& username) {
  GW_TRY(RequireRoot());
  GW_TRY(model::ValidUsername(username));
  GW_TRY_WRAP(runCmd("usermod", {"-U", username}), "unlock account " + username);
  GW_TRY_WRAP(runCmd("chage", {"-E", "-1", username}), "un-expire account " + username);
  return base::Ok();
}

base::Status DeleteSystemUser(const std::string& username) {
  GW_TRY(RequireRoot());
  GW_TRY(model::ValidUsername(username));
  return runCmd("userdel", {"-r", username});
}

base::Status TerminateSessions(const std::string& username) {
  GW_TRY(RequireRoot());
  GW_TRY(model::ValidUsername(username));
  const std::vector<std::string> args = {"-KILL", "-u", username};
  base::Completed done = runTool("pkill", args);
  // pkill's status 1 means nothing matched: an account without sessions is the common case.
  if (done.status || done.status.error().text() == "exit status 1") return base::Ok();
  return base::Fail(toolError("pkill", args, done));
}

}  // namespace gatewright::sysadm
