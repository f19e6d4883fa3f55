#include "sysadm/account_table.h"

#include <ctime>
#include <string_view>
#include <unordered_set>

#include "base/file.h"
#include "base/text.h"

namespace gatewright::sysadm {
namespace {

// Calls `use` with the ":"-separated fields of each entry of `text`, read as the C library's own
// file parsers read these files: blank lines and lines starting with "#" (after blanks) are not
// entries, and a line with fewer than `fields` fields is skipped. The files are read whole and
// split in memory; a stream parser asking for its position before every entry costs a system
// call per account, which on a host with ten thousand of them is most of the read.
template <class Use>
void eachEntry(std::string_view text, std::size_t fields, Use use) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    parts.clear();
    for (;;) {
      const std::size_t colon = line.find(':');
      parts.push_back(line.substr(0, colon));
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (parts.size() >= fields && !parts[0].empty()) use(parts);
  }
}

base::Result<std::string> readWhole(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error().Wrap("read accounts"));
  return std::move(*text);
}

}  // namespace

const AccountRecord* AccountTable::Find(const std::string& name) const {
  auto it = index.find(name);
  return it == index.end() ? nullptr : &Accounts[it->second];
}

base::Result<AccountTable> ReadAccountTable(const AccountFiles& files) {
  AccountTable table;
  gid_t jumpGid = 0;
  std::unordered_set<std::string_view> members;
  GW_TRY_ASSIGN(const std::string groups, readWhole(files.Group));
  // group: name:password:gid:member,member,...
  eachEntry(groups, 4, [&](const std::vector<std::string_view>& f) {
    gid_t gid = 0;
    if (table.JumpGroupExists || f[0] != kJumpGroup || !base::ParseDecimal(f[2], gid)) return;
    table.JumpGroupExists = true;
    jumpGid = gid;
    for (std::string_view list = f[3]; !list.empty();) {
      const std::size_t comma = list.find(',');
      if (std::string_view member = list.substr(0, comma); !member.empty()) members.insert(member);
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
  });
  GW_TRY_ASSIGN(const std::string passwd, readWhole(files.Passwd));
  // passwd: name:password:uid:gid:gecos:home:shell
  eachEntry(passwd, 7, [&](const std::vector<std::string_view>& f) {
    AccountRecord r;
    if (!base::ParseDecimal(f[2], r.Identity.Uid) || !base::ParseDecimal(f[3], r.Identity.Gid))
      return;
    r.Identity.Username = f[0];
    r.Identity.HomeDir = f[5];
    r.Identity.JumpGroupMember = members.count(f[0]) > 0;
    r.Shell = f[6];
    r.JumpGroupPrimary = table.JumpGroupExists && r.Identity.Gid == jumpGid;
    if (table.index.emplace(r.Identity.Username, table.Accounts.size()).second) {
      table.Accounts.push_back(std::move(r));
    }
  });
  // The daemon refuses an account once the day after its expiry date has begun.
  const long today = static_cast<long>(std::time(nullptr) / 86400);
  auto shadow = base::ReadFile(files.Shadow);
  if (!shadow && !shadow.error().IsNotExist()) {
    return base::Fail(shadow.error().Wrap("read accounts"));
  }
  // shadow: name:password:changed:min:max:warn:inactive:expire:reserved; an old-style entry of
  // name and password alone has no expiry date.
  if (shadow) {
    eachEntry(*shadow, 2, [&](const std::vector<std::string_view>& f) {
      auto it = table.index.find(std::string(f[0]));
      long expire = -1;
      if (it == table.index.end() || f.size() < 8 || !base::ParseDecimal(f[7], expire)) return;
      table.Accounts[it->second].Expired = expire != -1 && today > expire;
    });
  }
  return table;
}

}  // namespace gatewright::sysadm
