#pragma once
// Each managed user's ~/.ssh/authorized_keys: one key confined to forwarding towards exactly the
// user's permitted destinations. Root writes into directories the user owns here, so nothing on
// the way is followed through a symbolic link.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "model/types.h"
#include "sysadm/users.h"

namespace gatewright::sysadm {

// The header line of a managed key file, without its line feed.
inline constexpr std::string_view kManagedKeyHeader =
    "# gatewright managed key — do not edit by hand, use the TUI";

// Checks a host address before it goes into permitopen="ADDRESS:PORT". sshd compares the host
// literally ("*" would permit every host) and rejects the whole key line on a malformed one, which
// locks the user out, so refused are: an empty address, a double quote, a backslash, a control
// character, white space, "*", "/" (sshd splits host and port on it), more than 1024 bytes, and a
// ":" outside square brackets (an IPv6 address is written [::1]). The error text names the address
// and the rule it breaks.
base::Status ValidForwardAddress(std::string_view address);

// The rules ValidForwardAddress enforces, each one way an address can break them.
enum class AddressFault {
  kEmpty,
  kTooLong,            // more than 1024 bytes
  kQuoteOrControl,     // a double quote, a backslash or a control character
  kWhiteSpace,         // ASCII or Unicode white space
  kStar,               // "*"
  kSlash,              // "/"
  kBracketedNotOneIp,  // "[...]" that is not one bracketed address
  kStrayBracket,       // a bracket that does not enclose the whole address
  kBareIpv6,           // a ":" outside square brackets
};

// The first rule `address` breaks, or nothing when sshd will read it as written. For callers that
// explain the refusal in their own words (the host form does, in Russian).
std::optional<AddressFault> ForwardAddressFault(std::string_view address);

// "restrict" for no forwards; else "restrict,port-forwarding" and one permitopen="ADDRESS:PORT"
// per forward, in the given order, joined by "," with no spaces. Never fails.
std::string BuildKeyOptions(const std::vector<model::Forward>& forwards);

// The bytes WriteAuthorizedKeys writes: the header line, then "OPTIONS KEY" with the key trimmed
// of surrounding white space, each ended by a line feed. Errors: a refused address or port, "public
// key for %s spans several lines".
base::Result<std::string> AuthorizedKeysContent(const std::string& username,
                                                std::string_view pubKeyLine,
                                                const std::vector<model::Forward>& forwards);

// AuthorizedKeysContent in two steps, for callers building many users' files from few sets of
// forwards. First the options, BuildKeyOptions after every address and port has passed (errors:
// a refused address or port); one builder serves many lists over one catalog and checks each
// address once.
class KeyOptionsBuilder {
 public:
  base::Result<std::string> Build(const std::vector<model::Forward>& forwards);

 private:
  std::unordered_map<std::string, base::Status> addresses_;
};
// Then the file for one key under options from Build (error: "public key for %s spans several
// lines").
base::Result<std::string> KeyFileContent(const std::string& username, std::string_view pubKeyLine,
                                         std::string_view options);
// Whether KeyFileContent(…, pubKeyLine, options) would succeed and give exactly `content`,
// without building it.
bool IsKeyFileContent(std::string_view content, std::string_view pubKeyLine,
                      std::string_view options);

// The locked form of a key file's content: every line sshd would read as a key (after optional
// blanks, anything but "#" and empty lines) gets the prefix "# LOCKED: "; other lines and the line
// structure stay byte for byte.
std::string DisabledKeysContent(std::string_view content);

// Replaces the user's authorized_keys with the header line and one key line ("OPTIONS KEY", the
// key trimmed of surrounding white space), then gives .ssh and its entries to the user. The new
// file replaces the old one through a rename, so sshd never reads a half-written file; it keeps an
// existing file's mode, else gets 0600; .ssh is created with 0700 when missing. A home, .ssh or key
// file that is a symbolic link is refused. Errors: the name rule, "lookup user %s: %w",
// RequireManagedAccount's refusal (nothing written), a refused
// address or port (nothing written), "create .ssh dir: %w", "write authorized_keys: %w",
// "chown .ssh dir: %w".
base::Status WriteAuthorizedKeys(const std::string& username, std::string_view pubKeyLine,
                                 const std::vector<model::Forward>& forwards);

// Comments out every key line by prefixing "# LOCKED: ": every line sshd would read as a key,
// whatever its options, so a key added by hand is locked out too. Empty lines, "#" lines and the
// line structure stay as they were. A missing file (or home, or .ssh) is success and nothing is
// created. The file is replaced through a rename keeping its mode and owner; links are refused as
// above. Errors: the name rule, "lookup user %s: %w", RequireManagedAccount's refusal (nothing
// touched), "read authorized_keys: %w", or the write's own error.
base::Status DisableAuthorizedKeys(const std::string& username);

// What a user's key file should hold.
enum class KeyFileForm {
  kActive,  // the managed file for the key and forwards (AuthorizedKeysContent)
  kLocked,  // the locked form of that file (DisabledKeysContent of it)
  kNoKey,   // no key line: a link in the file's place is removed, key lines are commented out
};

// Puts the user's key file into `form` whatever it is now: for kActive and kLocked the file is
// replaced through a rename (a link in its place is replaced, never followed) with mode 0600 and
// the user as owner, and .ssh is given to the user; for kNoKey a link is removed and the key lines
// of a regular file are commented out as DisableAuthorizedKeys does, nothing is created. The home
// and .ssh are never followed through links. Errors: those of WriteAuthorizedKeys, and for kNoKey
// those of DisableAuthorizedKeys and "remove PATH: %w".
base::Status RestoreAuthorizedKeys(const std::string& username, std::string_view pubKeyLine,
                                   const std::vector<model::Forward>& forwards, KeyFileForm form);

// A key file as it is, read without following links.
struct KeyFile {
  enum class Type { kMissing, kRegular, kLink, kOther };
  Type type = Type::kMissing;  // kMissing also when the home or .ssh does not exist
  mode_t mode = 0;             // permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  std::string content;  // of a regular file
};

// Reads ~/.ssh/authorized_keys under `homeDir`. Errors: a home or .ssh that is a link or not a
// directory ("PATH is a symbolic link; refusing to follow it"), and open or read failures.
base::Result<KeyFile> ReadKeyFile(const std::string& homeDir);

// Internal; declared for the tests.

// Gives the open directory `dirFd` and each entry directly inside it (in name order, not
// descending) to the account, never following a link. `dirPath` only names things in errors:
// "chown PATH: reason". A non-directory entry with more than one hard link is refused, since it may
// be a link to a file of someone else.
base::Status chownRecursive(int dirFd, const std::string& dirPath, const Account& u);

}  // namespace gatewright::sysadm
