#include "sysadm/users.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "base/file.h"
#include "base/process.h"
#include "base/text.h"
#include "model/types.h"

namespace gatewright::sysadm {
namespace {

// Both lookups share this: the reentrant calls need a caller buffer, and a group with many
// members can outgrow the suggested size. `use` sees the record while its buffer lives. Returns the
// lookup's error number (0 also when nothing has that name) and whether a record was found.
template <class Record, class Lookup, class Use>
std::pair<int, bool> lookupByName(const std::string& name, Lookup lookup, Use use) {
  Record record{};
  Record* found = nullptr;
  std::vector<char> buffer(16384);
  for (;;) {
    int rc = lookup(name.c_str(), &record, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // The files backend reports an unknown name as ENOENT on some C libraries.
    if (rc == ENOENT) rc = 0;
    if (rc == 0 && found != nullptr) use(*found);
    return {rc, rc == 0 && found != nullptr};
  }
}

bool groupExists(const std::string& name) {
  return lookupByName<group>(name, getgrnam_r, [](const group&) {}).second;
}

AccountSource& accountSource() {
  static AccountSource source;
  return source;
}

bool isJumpGroupMember(const std::string& username) {
  bool member = false;
  lookupByName<group>(kJumpGroup, getgrnam_r, [&](const group& g) {
    for (char** name = g.gr_mem; name != nullptr && *name != nullptr; ++name) {
      if (username == *name) member = true;
    }
  });
  return member;
}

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

// Whether a process runs with `uid` as its real, effective, saved or file-system user id, from
// /proc/PID/status (the directory's owner is root for processes that are not dumpable, as sshd's
// are). A process that ends while we look simply is not counted.
bool runsProcesses(uid_t uid) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    auto status = base::ReadFile(std::string("/proc/") + entry->d_name + "/status");
    if (!status) continue;
    size_t at = status->find("\nUid:");
    if (at == std::string::npos) continue;
    std::istringstream ids(status->substr(at + 5, status->find('\n', at + 1) - at - 5));
    for (unsigned long id; ids >> id;) found = found || id == uid;
    if (found) break;
  }
  ::closedir(proc);
  return found;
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

bool UserExists(const std::string& username) {
  return lookupByName<passwd>(username, getpwnam_r, [](const passwd&) {}).second;
}

base::Result<std::optional<Account>> findAccount(const std::string& username) {
  if (accountSource()) return accountSource()(username);
  Account account;
  auto [rc, found] = lookupByName<passwd>(username, getpwnam_r, [&](const passwd& record) {
    account = Account{username, record.pw_uid, record.pw_gid, record.pw_dir};
  });
  if (rc != 0) return base::Fail(base::Error::FromErrno(rc).Wrap("lookup user " + username));
  if (!found) return std::optional<Account>();
  account.JumpGroupMember = isJumpGroupMember(username);
  return std::optional<Account>(std::move(account));
}

base::Status requireManaged(const Account& account) {
  auto refuse = [&](std::string_view why) {
    return base::Fail("account " + base::Quote(account.Username) +
                      " is not managed by gatewright: " + std::string(why));
  };
  if (account.Uid == 0) return refuse("it has uid 0");
  if (!account.JumpGroupMember) return refuse("it is not a member of " + std::string(kJumpGroup));
  return base::Ok();
}

void SetAccountSourceForTesting(AccountSource source) { accountSource() = std::move(source); }

base::Status RequireManagedAccount(const std::string& username) {
  GW_TRY_ASSIGN(std::optional<Account> account, findAccount(username));
  if (!account) return base::Ok();
  return requireManaged(*account);
}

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
  GW_TRY(RequireManagedAccount(username));
  GW_TRY_WRAP(runCmd("usermod", {"-L", username}), "lock account " + username);
  GW_TRY_WRAP(runCmd("chage", {"-E", "1", username}), "expire account " + username);
  return base::Ok();
}

base::Status UnlockSystemUser(const std::string& username) {
  GW_TRY(RequireRoot());
  GW_TRY(model::ValidUsername(username));
  GW_TRY(RequireManagedAccount(username));
  GW_TRY_WRAP(runCmd("usermod", {"-U", username}), "unlock account " + username);
  GW_TRY_WRAP(runCmd("chage", {"-E", "-1", username}), "un-expire account " + username);
  return base::Ok();
}

base::Status SetNologinShell(const std::string& username) {
  GW_TRY(RequireRoot());
  GW_TRY(model::ValidUsername(username));
  GW_TRY(RequireManagedAccount(username));
  GW_TRY_WRAP(runCmd("usermod", {"-s", NologinShell(), username}), "set shell of " + username);
  return base::Ok();
}

base::Status DeleteSystemUser(const std::string& username) {
  GW_TRY(RequireRoot());
  GW_TRY(model::ValidUsername(username));
  GW_TRY(RequireManagedAccount(username));
  return runCmd("userdel", {"-r", username});
}

base::Status TerminateSessions(const std::string& username) {
  GW_TRY(RequireRoot());
  GW_TRY(model::ValidUsername(username));
  GW_TRY_ASSIGN(std::optional<Account> account, findAccount(username));
  // pkill refuses a name it cannot resolve; an account that is gone runs nothing.
  if (!account) return base::Ok();
  GW_TRY(requireManaged(*account));
  const std::vector<std::string> args = {"-KILL", "-u", username};
  base::Completed done = runTool("pkill", args);
  // pkill's status 1 means nothing matched: an account without sessions is the common case.
  if (done.exit_code == 1) return base::Ok();
  if (!done.status) return base::Fail(toolError("pkill", args, done));
  // A killed process lingers until its parent reaps it, and userdel refuses the account while it
  // does; the caller is told the sessions ended only once they are gone.
  for (int waited = 0; runsProcesses(account->Uid); waited += 10) {
    if (waited >= 5000) {
      return base::Fail("sessions of " + username + " still running 5 seconds after pkill");
    }
    ::usleep(10000);
  }
  return base::Ok();
}

}  // namespace gatewright::sysadm
