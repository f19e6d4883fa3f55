/*
 * Tests GeneratePair in two ways. First it runs the real ssh-keygen and checks that the result
 * holds the key path, a one-line public key, and a fingerprint that the listing output also shows.
 * Then it replaces PATH with fake ssh-keygen scripts from FakeTools and drives each step into
 * failure. This checks the exact error text for a missing tool, a failed generation, a missing
 * .pub file and a failed listing. It also checks how the public line and the fingerprint are
 * parsed from untidy output.
 */
#include "keymgr/keygen.h"

#include <gtest/gtest.h>

#include <string>

#include "base/process.h"
#include "fake_tools.h"
#include "keymgr/free_text.h"
#include "support/temp_dir.h"

namespace gatewright::keymgr {
namespace {

using gatewright::testing::TempDir;

// Runs argv with output and errors merged. A non-zero status only records a failure, and the
// output is still returned, so the calling assertion shows what went wrong.
std::string run(std::vector<std::string> argv) {
  const base::Completed done = base::RunCombined(argvCommand(std::move(argv)));
  EXPECT_TRUE(done.status) << done.output;
  return done.output;
}

TEST(GeneratePair, RealKeygenGivesAnEd25519PairWithoutPassphrase) {
  TempDir dir;
  base::Result<KeyPair> pair = GeneratePair(dir.path(), "olga");
  ASSERT_TRUE(pair) << pair.error().text();

  EXPECT_EQ(pair->PrivateKeyPath, dir.Sub("olga_jump_key"));
  EXPECT_TRUE(pair->PublicKeyLine.starts_with("ssh-ed25519 AAAA")) << pair->PublicKeyLine;
  EXPECT_TRUE(pair->PublicKeyLine.ends_with(" olga@jump")) << pair->PublicKeyLine;
  EXPECT_EQ(pair->PublicKeyLine.find('\n'), std::string::npos);

  // The private key opens with an empty passphrase and belongs to the public line.
  const std::string derived = run({"ssh-keygen", "-y", "-P", "", "-f", pair->PrivateKeyPath});
  // Cutting the public line at its last space and adding " olga@jump\n" back means the derived
  // line must equal the public line plus the newline ssh-keygen prints.
  EXPECT_EQ(derived,
            pair->PublicKeyLine.substr(0, pair->PublicKeyLine.rfind(' ')) + " olga@jump\n");
  EXPECT_TRUE(pair->Fingerprint.starts_with("SHA256:")) << pair->Fingerprint;
  // Listing output looks like "256 SHA256:... olga@jump (ED25519)". Searching with a space on each
  // side makes the fingerprint match a whole field, not part of one.
  EXPECT_NE(run({"ssh-keygen", "-lf", pair->PrivateKeyPath}).find(" " + pair->Fingerprint + " "),
            std::string::npos);
}

TEST(GeneratePair, ReportsEachFailingStep) {
  struct Case {
    const char* name;
    const char* keygen;  // body of the fake ssh-keygen; empty: no ssh-keygen at all
    const char* want;    // error text with DIR for the directory; empty: success
    const char* fingerprint;
  };
  // Each fake tells the listing call apart by its first argument, -lf. For the generation call it
  // takes the last argument as the key path and writes (or skips) "$f.pub". The last case pads the
  // .pub file with leading spaces and a blank line, so the expected PublicKeyLine shows that these
  // are trimmed.
  const std::vector<Case> cases = {
      {"missing tool", "",
       "ssh-keygen: exec: \"ssh-keygen\": executable file not found in $PATH: ", ""},
      {"generation fails", "echo 'Saving key failed: disk full'; exit 1",
       "ssh-keygen: exit status 1: Saving key failed: disk full\n", ""},
      {"no public key written", "[ \"$1\" = -lf ] && exit 0; for a; do f=$a; done; : > \"$f\"",
       "read public key: open DIR/olga_jump_key.pub: no such file or directory", ""},
      {"listing fails",
       "[ \"$1\" = -lf ] && { echo 'not a key file'; exit 255; }\n"
       "for a; do f=$a; done; echo 'ssh-ed25519 AAAA olga@jump' > \"$f.pub\"",
       "fingerprint: exit status 255: not a key file\n", ""},
      {"listing with one field is no error",
       "[ \"$1\" = -lf ] && { echo 256; exit 0; }\n"
       "for a; do f=$a; done; echo 'ssh-ed25519 AAAA olga@jump' > \"$f.pub\"",
       "", ""},
      {"fingerprint is the second field",
       "[ \"$1\" = -lf ] && { printf '256\\tSHA256:abc  olga@jump (ED25519)\\n'; exit 0; }\n"
       "for a; do f=$a; done; printf '  ssh-ed25519 AAAA olga@jump\\n\\n' > \"$f.pub\"",
       "", "SHA256:abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // With keep_path false, PATH holds only the empty fake directory, so the "missing tool" case
    // finds no ssh-keygen at all.
    keymgr::testing::FakeTools fakes(/*keep_path=*/false);
    if (*c.keygen != '\0') fakes.Add("ssh-keygen", c.keygen);
    base::Result<KeyPair> pair = GeneratePair(dir.path(), "olga");
    std::string want = c.want;
    // Only the first DIR is replaced, which is enough because each expected text holds at most
    // one.
    if (const auto at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, dir.path());
    if (want.empty()) {
      ASSERT_TRUE(pair) << pair.error().text();
      EXPECT_EQ(pair->Fingerprint, c.fingerprint);
      EXPECT_EQ(pair->PublicKeyLine, "ssh-ed25519 AAAA olga@jump");
    } else {
      ASSERT_FALSE(pair);
      EXPECT_EQ(pair.error().text(), want);
    }
  }
}

}  // namespace
}  // namespace gatewright::keymgr
