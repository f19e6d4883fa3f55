#include "sysadm/account_table.h"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unordered_set>

namespace gatewright::sysadm {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

base::Result<File> openFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return base::Fail(base::Error::FromErrno(errno, "open " + path));
  return File(f);
}

// Calls `use` with each entry of `path` read by the reentrant `next`; the buffer grows for long
// lines (a group with thousands of members).
template <class Record, class Next, class Use>
base::Status eachEntry(const std::string& path, Next next, Use use) {
  GW_TRY_ASSIGN(File file, openFile(path));
  std::vector<char> buffer(16384);
  for (;;) {
    Record record{};
    Record* found = nullptr;
    long at = std::ftell(file.get());
    int rc = next(file.get(), &record, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 26)) {
      buffer.resize(buffer.size() * 2);
      std::fseek(file.get(), at, SEEK_SET);
      continue;
    }
    if (rc == ENOENT || (rc == 0 && found == nullptr)) return base::Ok();
    if (rc != 0) return base::Fail(base::Error::FromErrno(rc, "read " + path));
    use(*found);
  }
}

}  // namespace

const AccountRecord* AccountTable::Find(const std::string& name) const {
  auto it = index.find(name);
  return it == index.end() ? nullptr : &Accounts[it->second];
}

base::Result<AccountTable> ReadAccountTable(const AccountFiles& files) {
  AccountTable table;
  gid_t jumpGid = 0;
  std::unordered_set<std::string> members;
  GW_TRY_WRAP(eachEntry<group>(files.Group, fgetgrent_r,
                               [&](const group& g) {
                                 if (table.JumpGroupExists || g.gr_name != std::string(kJumpGroup))
                                   return;
                                 table.JumpGroupExists = true;
                                 jumpGid = g.gr_gid;
                                 for (char** m = g.gr_mem; m != nullptr && *m != nullptr; ++m) {
                                   members.insert(*m);
                                 }
                               }),
              "read accounts");
  GW_TRY_WRAP(
      eachEntry<passwd>(
          files.Passwd, fgetpwent_r,
          [&](const passwd& p) {
            AccountRecord r;
            r.Identity = {p.pw_name, p.pw_uid, p.pw_gid, p.pw_dir, members.count(p.pw_name) > 0};
            r.Shell = p.pw_shell;
            r.JumpGroupPrimary = table.JumpGroupExists && p.pw_gid == jumpGid;
            if (table.index.emplace(r.Identity.Username, table.Accounts.size()).second) {
              table.Accounts.push_back(std::move(r));
            }
          }),
      "read accounts");
  // The daemon refuses an account once the day after its expiry date has begun.
  const long today = static_cast<long>(std::time(nullptr) / 86400);
  auto shadowRead = eachEntry<spwd>(files.Shadow, fgetspent_r, [&](const spwd& s) {
    auto it = table.index.find(s.sp_namp);
    if (it == table.index.end()) return;
    table.Accounts[it->second].Expired = s.sp_expire != -1 && today > s.sp_expire;
  });
  if (!shadowRead && !shadowRead.error().IsNotExist()) {
    return base::Fail(shadowRead.error().Wrap("read accounts"));
  }
  return table;
}

}  // namespace gatewright::sysadm
