// The command line as an administrator meets it: the built binary, its exit codes and the exact
// lines it prints.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/file.h"
#include "base/process.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"
#include "sysadm/host_fixture.h"
#include "sysadm/sshd_config.h"

namespace gatewright {
namespace {

// exit_code stays -1 when the binary could not be run at all.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the binary with `args` and no standard input; `as_nobody` drops to uid/gid 65534 first.
Outcome RunBinary(const testing::TempDir& dir, std::vector<std::string> args,
                  bool as_nobody = false) {
  // The shell wrapper sends the binary's stdout and stderr to the files named by GW_OUT and GW_ERR
  // and prints only the exit status. The trailing "sh" becomes $0 and every later element becomes
  // "$@", so arguments pass through without being split again.
  std::vector<std::string> argv = {"sh", "-c", "\"$@\" >\"$GW_OUT\" 2>\"$GW_ERR\"; echo $?", "sh"};
  if (as_nobody) {
    // setpriv runs the binary as uid and gid 65534 with no supplementary groups.
    for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
      argv.push_back(a);
  }
  argv.push_back(GW_BINARY);
  for (auto& a : args) argv.push_back(std::move(a));
  base::Command command{argv};
  command.extra_env = {"GW_OUT=" + dir.Sub("out"), "GW_ERR=" + dir.Sub("err")};
  base::Completed done = base::RunCombined(command);
  Outcome outcome;
  // Empty output means the shell never printed a status, so there is nothing to parse.
  if (!done.status || done.output.empty()) {
    ADD_FAILURE() << "could not run the binary: " << done.output;
    return outcome;
  }
  // stoi reads the leading digits and stops at echo's trailing newline.
  outcome.exit_code = std::stoi(done.output);
  outcome.out = testing::ReadText(dir.Sub("out"));
  outcome.err = testing::ReadText(dir.Sub("err"));
  return outcome;
}

TEST(CommandLineTest, HelpAndUsageErrors) {
  testing::TempDir dir;
  // Every spelling of help exits 0 and prints usage on stdout, including the -config flag with its
  // quoted default path and the command list, where exit status 3 means drift.
  for (const char* help : {"-h", "-help", "--help"}) {
    SCOPED_TRACE(help);
    Outcome o = RunBinary(dir, {help});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_NE(o.out.find("-config"), std::string::npos);
    EXPECT_NE(o.out.find("путь к конфигурации"), std::string::npos);
    EXPECT_NE(o.out.find("\"/etc/gatewright/config.yaml\""), std::string::npos);
    EXPECT_NE(o.out.find("  check       сверить хост с состоянием"), std::string::npos);
    EXPECT_NE(o.out.find("3 — есть расхождения"), std::string::npos);
    EXPECT_NE(o.out.find("  reconcile   привести хост к состоянию"), std::string::npos);
  }
  struct Case {
    std::vector<std::string> args;
    std::string diagnostic;
  };
  // Usage errors exit 2 with stdout empty and the diagnostic first on stderr, followed by the
  // usage text. A double-dash flag is reported with a single dash, and parsing stops at the first
  // bad flag, before any command word.
  const Case cases[] = {
      {{"-verbose"}, "flag provided but not defined: -verbose\n"},
      {{"--nope=1", "install"}, "flag provided but not defined: -nope\n"},
      {{"-config"}, "flag needs an argument: -config\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diagnostic);
    Outcome o = RunBinary(dir, c.args);
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with(c.diagnostic)) << o.err;
    EXPECT_NE(o.err.find("Usage of gatewright:"), std::string::npos);
  }
}

TEST(CommandLineTest, BrokenConfigurationStopsEveryMode) {
  testing::TempDir dir;
  std::string config = dir.Sub("config.yaml");
  testing::WriteText(config, "jump_host: [unclosed\n");
  // Every mode, including none, loads the configuration first, so a syntax error stops all of them
  // with exit 1.
  for (std::vector<std::string> mode : {std::vector<std::string>{},
                                        {"install"},
                                        {"audit-tail"},
                                        {"check"},
                                        {"reconcile"},
                                        {"status"}}) {
    std::vector<std::string> args = {"-config=" + config};
    args.insert(args.end(), mode.begin(), mode.end());
    // For the empty mode, args.back() is the -config argument itself.
    SCOPED_TRACE(args.back());
    Outcome o = RunBinary(dir, args);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_TRUE(o.err.starts_with("gatewright: parse config " + config + ": ")) << o.err;
    // The only newline is the last character, so the parser's message is folded into a single
    // line.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line only";
  }
  // A directory in place of the file cannot be read.
  Outcome unreadable = RunBinary(dir, {"-config", dir.path()});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_TRUE(unreadable.err.starts_with("gatewright: read config " + dir.path() + ": "))
      << unreadable.err;
}

// The checks run in a fixed order: root first, then jump_host, then the state directory.
TEST(CommandLineTest, InterfaceChecksRunInOrder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string empty_host = dir.Sub("empty.yaml");
  testing::WriteText(empty_host, "jump_port: 22\n");

  // Not root: only the root message, even though jump_host is empty too.
  Outcome nobody = RunBinary(dir, {"-config", empty_host}, /*as_nobody=*/true);
  EXPECT_EQ(nobody.exit_code, 1);
  EXPECT_EQ(nobody.err,
            "gatewright: this operation requires root; run gatewright with sudo (управление "
            "пользователями и authorized_keys требует привилегий root)\n");

  // Root with no jump_host: the refusal names the file in effect, and an unknown word is no error.
  Outcome no_host = RunBinary(dir, {"-config", empty_host, "status"});
  EXPECT_EQ(no_host.exit_code, 1);
  EXPECT_EQ(no_host.err, "gatewright: jump_host не задан в " + empty_host +
                             " — укажите публичный адрес этого хоста для генерации клиентских "
                             "конфигов\n");

  // A state directory that cannot be created.
  testing::WriteText(dir.Sub("blocker"), "");
  std::string bad_state = dir.Sub("bad-state.yaml");
  testing::WriteText(bad_state,
                     "jump_host: jump.example.org\nstate_dir: " + dir.Sub("blocker/state") + "\n");
  Outcome no_state = RunBinary(dir, {"-config", bad_state});
  EXPECT_EQ(no_state.exit_code, 1);
  // The failing step names the path component that is in the way.
  EXPECT_EQ(no_state.err,
            "gatewright: create state dir: mkdir " + dir.Sub("blocker") + ": not a directory\n");
}

// A command word ends option parsing, so a -config after it is never taken as a flag.
TEST(CommandLineTest, OptionAfterTheCommandIsNotAnOption) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // The expected message depends on the default path being absent, so a host with a real
  // configuration is skipped.
  if (std::filesystem::exists("/etc/gatewright/config.yaml"))
    GTEST_SKIP() << "host has a real configuration";
  testing::TempDir dir;
  testing::WriteText(dir.Sub("c.yaml"), "jump_host: [broken\n");
  // The broken file named after the word is never read: the default path (missing) is in effect.
  Outcome o = RunBinary(dir, {"status", "-config", dir.Sub("c.yaml")});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err,
            "gatewright: jump_host не задан в /etc/gatewright/config.yaml — укажите публичный "
            "адрес этого хоста для генерации клиентских конфигов\n");
}

TEST(CommandLineTest, AuditTailAppendsTheDaemonsEventsAndEndsWithJournalctl) {
  testing::TempDir dir;
  testing::FakePrograms fakes;
  const std::string log = dir.Sub("audit.jsonl");
  testing::WriteText(dir.Sub("c.yaml"), "audit_log: " + log + "\n");
  // 2026-07-23T05:29:05.5Z, in the collector's local zone, which the test pins to UTC.
  testing::WriteText(
      dir.Sub("journal"),
      R"({"__CURSOR":"s=1","__REALTIME_TIMESTAMP":"1784784545500000","_EXE":"/usr/sbin/sshd",)"
      R"("_UID":"0","MESSAGE":"Accepted publickey for alice from 203.0.113.7 port 50022 ssh2"})"
      "\n"
      R"({"__CURSOR":"s=2","__REALTIME_TIMESTAMP":"1784784600000000","_EXE":"/usr/sbin/sshd",)"
      R"("_UID":"1001","MESSAGE":"Disconnected from user alice 203.0.113.7 port 50022"})"
      "\n");
  // The fake journalctl prints the saved journal and then exits with JOURNAL_EXIT, or 0 when that
  // is unset.
  fakes.AddScript("journalctl", "cat '" + dir.Sub("journal") + "'; exit ${JOURNAL_EXIT:-0}");
  ::setenv("TZ", "UTC", 1);
  Outcome o = RunBinary(dir, {"-config", dir.Sub("c.yaml"), "audit-tail"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // The first timestamp ends in 500000 µs, giving the .5 fraction; the second is 1784784600000000
  // − 1784784545500000 = 54500000 µs later, which turns :29:05.5 into :30:00.
  EXPECT_EQ(testing::ReadText(log),
            "{\"time\":\"2026-07-23T05:29:05.5Z\",\"user\":\"alice\",\"action\":\"connect\","
            "\"src_ip\":\"203.0.113.7\"}\n"
            "{\"time\":\"2026-07-23T05:30:00Z\",\"user\":\"alice\",\"action\":\"disconnect\","
            "\"src_ip\":\"203.0.113.7\"}\n");
  // The cursor of the last event is saved beside the log with a newline, and the next run resumes
  // after it.
  EXPECT_EQ(testing::ReadText(log + ".cursor"), "s=2\n");

  ::setenv("JOURNAL_EXIT", "2", 1);
  o = RunBinary(dir, {"-config", dir.Sub("c.yaml"), "audit-tail"});
  ::unsetenv("JOURNAL_EXIT");
  ::unsetenv("TZ");
  EXPECT_EQ(o.exit_code, 1);
  // A failing journalctl ends the run with exit 1 and its exit status as the whole message.
  EXPECT_EQ(o.err, "gatewright: exit status 2\n");
  // The last recorded call shows the resume from the saved cursor and the match on the daemon's
  // executable or its command name, joined by "+".
  EXPECT_EQ(fakes.Calls().back(),
            "journalctl --follow --quiet --output=json --output-fields=_EXE,_UID,_COMM,MESSAGE "
            "--after-cursor=s=2 _EXE=/usr/sbin/sshd + _COMM=sshd");
}

// The drift commands through their exit statuses: 1 when they cannot run, 3 for drift.
TEST(CommandLineTest, DriftCommandsExitStatuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  sysadm::testhost::HostGuard host;
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string config = dir.Sub("config.yaml");
  testing::WriteText(
      config, "state_dir: " + dir.Sub("state") + "\naudit_log: " + dir.Sub("audit.jsonl") + "\n");
  // For check and reconcile the root refusal is the bare message, without the extra reason the
  // default mode prints.
  for (const char* command : {"check", "reconcile"}) {
    SCOPED_TRACE(command);
    Outcome nobody = RunBinary(dir, {"-config", config, command}, /*as_nobody=*/true);
    EXPECT_EQ(nobody.exit_code, 1);
    EXPECT_EQ(nobody.out, "");
    EXPECT_EQ(nobody.err, "gatewright: this operation requires root; run gatewright with sudo\n");
  }

  // Without the drop-in the host differs from any state.
  host.SaveDropIn(sysadm::kDropInPath);
  ::unlink(sysadm::kDropInPath);
  // A missing drop-in is drift: exit 3, its line first on stdout and nothing on stderr.
  Outcome drift = RunBinary(dir, {"-config", config, "check"});
  EXPECT_EQ(drift.exit_code, 3);
  EXPECT_TRUE(
      drift.out.starts_with("drop-in /etc/ssh/sshd_config.d/50-gatewright.conf: "
                            "отсутствует\n"))
      << drift.out;
  EXPECT_EQ(drift.err, "");

  ::mkdir(dir.Sub("state").c_str(), 0750);
  // An unclosed flow sequence in the state makes both commands unable to run, which is exit 1
  // rather than a drift report.
  testing::WriteText(dir.Sub("state/state.yaml"), "users: [\n");
  for (const char* command : {"check", "reconcile"}) {
    SCOPED_TRACE(command);
    Outcome broken = RunBinary(dir, {"-config", config, command});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_TRUE(broken.err.starts_with("gatewright: parse state: ")) << broken.err;
  }
}

}  // namespace
}  // namespace gatewright
