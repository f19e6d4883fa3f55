/*
 * Checks configuration persistence. Save's output is compared with reference fixtures, and Load
 * must return whatever Save wrote, awkward strings included. Decoding hand-written files keeps
 * defaults for missing, null and unknown keys and reports typed errors under a "parse config PATH:
 * " prefix. A missing file loads as Default(), while other file-system failures and the saved
 * file's mode are checked separately.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace gatewright::config {
namespace {

using testing::ReadFixture;
using testing::TempDir;
using testing::WriteText;

// Every field differs from the default, and the state directory holds a space.
Config SetConfig() {
  Config cfg;
  cfg.JumpHost = "jump.example.org";
  cfg.JumpPort = 2222;
  cfg.StateDir = "/srv/gw state";
  cfg.ExportDir = "/srv/gw/exports";
  cfg.ScratchDir = "/srv/gw/scratch";
  cfg.AuditLog = "/audit.jsonl";
  return cfg;
}

TEST(ConfigTest, SavedFilesMatchReferences) {
  TempDir dir;
  ASSERT_TRUE(Save(dir.Sub("default.yaml"), Default()));
  EXPECT_EQ(testing::ReadText(dir.Sub("default.yaml")), ReadFixture("config-default.yaml"));
  ASSERT_TRUE(Save(dir.Sub("set.yaml"), SetConfig()));
  EXPECT_EQ(testing::ReadText(dir.Sub("set.yaml")), ReadFixture("config-set.yaml"));
}

TEST(ConfigTest, LoadsWhatSaveWrote) {
  TempDir dir;
  Config odd = SetConfig();
  odd.JumpHost = "";  // written as an explicit empty string, read back as empty
  // A negative port, text that resolves to a boolean, padding spaces, ": " and " #", and a newline
  // would each change meaning if written plain, so they exercise Save's quoting.
  odd.JumpPort = -1;
  odd.StateDir = "yes";
  odd.ExportDir = " /padded/ ";
  odd.ScratchDir = "/with: colon #and hash";
  odd.AuditLog = "/multi\nline";
  for (const Config& cfg : {Default(), SetConfig(), odd}) {
    ASSERT_TRUE(Save(dir.Sub("c.yaml"), cfg));
    auto loaded = Load(dir.Sub("c.yaml"));
    ASSERT_TRUE(loaded) << loaded.error().text();
    // On a mismatch the encoded form is printed to show what was written.
    EXPECT_EQ(*loaded, cfg) << Encode(cfg);
  }
}

TEST(ConfigTest, DecodingCases) {
  Config host_only = Default();
  host_only.JumpHost = "jump.example.org";
  Config port_only = Default();
  port_only.JumpPort = 2222;
  Config empty_host = Default();
  empty_host.JumpHost = "";

  struct Case {
    const char* name;
    std::string content;
    Config want;
    std::string error;  // after "parse config PATH: "
  };
  // Errors from the YAML layer keep their line and column prefix; a kind mismatch such as a list
  // for a path has none.
  const Case cases[] = {
      {"empty file", "", Default(), ""},
      {"only comments", "# nothing here\n", Default(), ""},
      {"host only", "jump_host: jump.example.org\n", host_only, ""},
      {"null values keep defaults", "jump_host: jump.example.org\njump_port:\nstate_dir: ~\n",
       host_only, ""},
      {"misspelt key ignored", "jump_prot: 2222\njump_host: jump.example.org\n", host_only, ""},
      {"keys in any order", "audit_log: /var/lib/gatewright/audit/audit.jsonl\njump_port: 2222\n",
       port_only, ""},
      {"explicit empty string", "jump_host: \"\"\n", empty_host, ""},
      {"quoted port",
       "jump_port: \"22\"\n",
       {},
       "line 1, column 13: jump_port: cannot read quoted \"22\" as an integer"},
      {"word port",
       "jump_port: ssh\n",
       {},
       "line 1, column 12: jump_port: cannot read \"ssh\" as an integer"},
      {"fractional port",
       "jump_port: 22.5\n",
       {},
       "line 1, column 12: jump_port: cannot read \"22.5\" as an integer"},
      {"list for a path", "state_dir: [a, b]\n", {}, "state_dir: cannot read a sequence as text"},
      {"not a mapping", "- a\n- b\n", {}, "the configuration is not a mapping"},
      {"syntax error",
       "jump_host: [\n",
       {},
       "line 2, column 1: flow sequence without a closing bracket"},
  };
  TempDir dir;
  const std::string path = dir.Sub("config.yaml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path, c.content);
    auto loaded = Load(path);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().text();
      EXPECT_EQ(*loaded, c.want);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().text(), "parse config " + path + ": " + c.error);
    }
  }
}

TEST(ConfigTest, ReadFailures) {
  TempDir dir;
  // A missing file, even under a missing directory, is simply "not configured yet".
  for (const std::string& missing : {dir.Sub("none.yaml"), dir.Sub("no/such/dir/c.yaml")}) {
    auto loaded = Load(missing);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, Default());
  }
  WriteText(dir.Sub("file"), "x");
  const std::string through_file = dir.Sub("file/config.yaml");
  // Unlike a missing file, a path that runs through a regular file is a read error, with the
  // system's message after the prefix.
  auto loaded = Load(through_file);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(),
            "read config " + through_file + ": open " + through_file + ": not a directory");

  auto directory = Load(dir.path());
  ASSERT_FALSE(directory);
  // For a directory only the prefix is pinned, since the system's message after it is not fixed
  // here.
  EXPECT_EQ(directory.error().text().rfind("read config " + dir.path() + ": ", 0), 0u)
      << directory.error().text();
}

TEST(ConfigTest, SaveModes) {
  TempDir dir;
  struct stat st {};
  // The mask is read by setting it and restoring it at once, since umask has no call that only
  // reads it.
  const mode_t mask = umask(022);
  umask(mask);

  ASSERT_TRUE(Save(dir.Sub("new.yaml"), Default()));
  ASSERT_EQ(stat(dir.Sub("new.yaml").c_str(), &st), 0);
  // A new file gets 0644 filtered through the process umask.
  EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);

  WriteText(dir.Sub("private.yaml"), "jump_host: old\n# a comment that goes away\n", 0600);
  ASSERT_EQ(chmod(dir.Sub("private.yaml").c_str(), 0600), 0);
  // Saving over an existing file keeps its 0600 mode but replaces the content wholesale, so the
  // comment disappears.
  ASSERT_TRUE(Save(dir.Sub("private.yaml"), Default()));
  ASSERT_EQ(stat(dir.Sub("private.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::ReadText(dir.Sub("private.yaml")), ReadFixture("config-default.yaml"));

  // The system's error comes back as it is: it already names the path.
  const std::string unwritable = dir.Sub("missing/config.yaml");
  auto saved = Save(unwritable, Default());
  ASSERT_FALSE(saved);
  // The system's error is returned without a prefix of its own.
  EXPECT_EQ(saved.error().text(), "open " + unwritable + ": no such file or directory");
}

}  // namespace
}  // namespace gatewright::config
