#pragma once
// The local account files read whole: every account with the fields a comparison with the state
// needs, in one pass over each file instead of one lookup per name.

#include <sys/types.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "sysadm/users.h"

namespace gatewright::sysadm {

// Where the account files live; tests and benchmarks point them at a temporary host layout.
struct AccountFiles {
  std::string Passwd = "/etc/passwd";
  std::string Shadow = "/etc/shadow";
  std::string Group = "/etc/group";
};

struct AccountRecord {
  Account Identity;  // name, ids, home, supplementary membership of the jump group
  std::string Shell;
  bool Expired = false;  // the shadow expiry date has passed, as a lock leaves it (chage -E 1)
  bool JumpGroupPrimary = false;  // the jump group is the account's primary group
};

struct AccountTable {
  bool JumpGroupExists = false;
  std::vector<AccountRecord> Accounts;  // in the order of the passwd file

  // The first account called `name`, or nullptr.
  const AccountRecord* Find(const std::string& name) const;

  std::unordered_map<std::string, std::size_t> index;  // name -> first position in Accounts
};

// Reads the three files. The accounts useradd makes are always in these local files, which is why
// other name services are not asked. A missing shadow file leaves every account unexpired.
// Errors: "read accounts: %w" with the file's open or parse error.
base::Result<AccountTable> ReadAccountTable(const AccountFiles& files = {});

}  // namespace gatewright::sysadm
