/*
 * Creates an ed25519 key pair with ssh-keygen under a given directory and returns the private
 * key's path, the trimmed public key line and its fingerprint. The key has an empty passphrase and
 * the comment "<username>@jump". The steps run in order, and the first failing one ends the call:
 * generate, read the .pub file, then list it with ssh-keygen -lf. A tool failure is reported with
 * the step name, the tool's error text and its combined output.
 */
#include "keymgr/keygen.h"

#include <string_view>
#include <utility>

#include "base/file.h"
#include "base/process.h"
#include "keymgr/free_text.h"

namespace gatewright::keymgr {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The second white-space-separated field, or empty text.
std::string secondField(std::string_view s) {
  int field = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i == s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    // For ssh-keygen -lf output such as "256 SHA256:xyz bob@jump (ED25519)", the second field is
    // "SHA256:xyz".
    if (++field == 2) return std::string(s.substr(start, i - start));
  }
  return {};
}

base::Error toolError(std::string_view step, const base::Completed& run) {
  return base::Error::WithCause(
      std::string(step) + ": " + run.status.error().text() + ": " + run.output, run.status.error());
}

}  // namespace

base::Result<KeyPair> GeneratePair(const std::string& dir, const std::string& username) {
  KeyPair pair;
  pair.PrivateKeyPath = joinPath(dir, username + "_jump_key");
  const std::string public_path = pair.PrivateKeyPath + ".pub";

  const base::Completed generated =
      base::RunCombined(argvCommand({"ssh-keygen", "-t", "ed25519", "-N", "", "-C",
                                     username + "@jump", "-f", pair.PrivateKeyPath}));
  if (!generated.status) return base::Fail(toolError("ssh-keygen", generated));

  base::Result<std::string> public_key = base::ReadFile(public_path);
  if (!public_key) return base::Fail(public_key.error().Wrap("read public key"));
  // The .pub file ends in a newline, and trimming drops it so the line can be stored as it is.
  pair.PublicKeyLine = std::string(trimSpace(*public_key));

  const base::Completed listed = base::RunCombined(argvCommand({"ssh-keygen", "-lf", public_path}));
  if (!listed.status) return base::Fail(toolError("fingerprint", listed));
  pair.Fingerprint = secondField(listed.output);
  return pair;
}

}  // namespace gatewright::keymgr
