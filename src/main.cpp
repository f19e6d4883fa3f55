// gatewright: administration of an SSH jump host. Wires the modules together: option parsing,
// the configuration, and the modes (interface, "install", "audit-tail", "check", "reconcile").

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "audit/tail.h"
#include "base/error.h"
#include "config/config.h"
#include "drift/drift.h"
#include "store/store.h"
#include "sysadm/install.h"
#include "sysadm/users.h"
#include "tui/program.h"
#include "ui/app.h"

namespace gatewright {
namespace {

constexpr const char* kProgramName = "gatewright";
constexpr const char* kDefaultConfigPath = "/etc/gatewright/config.yaml";

// Ends the process for an unrecoverable error of any mode: "gatewright: <text>" and status 1.
[[noreturn]] void fatal(const base::Error& err) {
  tui::RestoreTerminal();
  std::fprintf(stderr, "%s: %s\n", kProgramName, err.text().c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void printUsage(std::FILE* out) {
  fmt::print(out,
             "Usage of {}:\n"
             "  -config string\n"
             "    \tпуть к конфигурации (default \"{}\")\n"
             "Команды (первый аргумент; без команды запускается интерфейс):\n"
             "  install     подготовить хост: каталоги, конфигурация, группа, drop-in sshd\n"
             "  audit-tail  сборщик журнала sshd для журнала аудита (системная служба)\n"
             "  check       сверить хост с состоянием, ничего не меняя; код выхода 0 — совпадают,\n"
             "              {} — есть расхождения, 1 — проверка не выполнена\n"
             "  reconcile   привести хост к состоянию (под блокировкой состояния); код выхода 0 —\n"
             "              всё исправлено, 1 — что-то исправить не удалось\n",
             kProgramName, kDefaultConfigPath, drift::kExitDrift);
}

[[noreturn]] void usageError(const std::string& diagnostic) {
  fmt::print(stderr, "{}\n", diagnostic);
  printUsage(stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

struct Options {
  std::string configPath = kDefaultConfigPath;
  std::vector<std::string> rest;  // everything from the first argument that is not an option
};

// Single-dash options as the conventional flag parsers take them: -config PATH, -config=PATH, the
// same with two dashes, "--" ends the options, and parsing stops at the first non-option.
Options parseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      usageError(fmt::format("bad flag syntax: {}", arg));
    }
    std::string_view value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      printUsage(stdout);
      std::fflush(stdout);
      std::_Exit(0);
    }
    if (name != "config") usageError(fmt::format("flag provided but not defined: -{}", name));
    if (!hasValue) {
      if (i + 1 >= argc) usageError(fmt::format("flag needs an argument: -{}", name));
      value = argv[++i];
    }
    options.configPath = std::string(value);
  }
  for (; i < argc; ++i) options.rest.emplace_back(argv[i]);
  return options;
}

void runInstall(const std::string& configPath, const config::Config& cfg) {
  auto done = sysadm::RunInstall(configPath, cfg, stdin, stdout);
  if (!done) fatal(done.error());
}

// "check" and "reconcile": root only, like install; their own errors end in fatal.
[[noreturn]] void runDrift(const std::string& command, const config::Config& cfg) {
  if (auto root = sysadm::RequireRoot(); !root) fatal(root.error());
  if (command == "check") {
    auto status = drift::Check(cfg, {}, stdout);
    if (!status) fatal(status.error());
    std::exit(*status);
  }
  if (auto done = drift::Reconcile(cfg, {}, stdout); !done) fatal(done.error());
  std::exit(0);
}

void runTUI(const std::string& configPath, const config::Config& cfg) {
  if (auto root = sysadm::RequireRoot(); !root) {
    fatal(base::Error::WithCause(
        root.error().text() +
            " (управление пользователями и authorized_keys требует привилегий root)",
        root.error()));
  }
  if (cfg.JumpHost.empty()) {
    fatal(base::Error::New(fmt::format(
        "jump_host не задан в {} — укажите публичный адрес этого хоста для генерации клиентских "
        "конфигов",
        configPath)));
  }
  auto st = store::New(cfg.StateDir);
  if (!st) fatal(st.error());
  auto model = ui::New(cfg, *st);
  if (auto ran = ui::Run(model); !ran) fatal(ran.error());
}

}  // namespace
}  // namespace gatewright

int main(int argc, char** argv) {
  using namespace gatewright;
  Options options = parseOptions(argc, argv);
  std::string command = options.rest.empty() ? std::string() : options.rest.front();

  auto cfg = config::Load(options.configPath);
  if (!cfg) fatal(cfg.error());

  if (command == "install") {
    runInstall(options.configPath, *cfg);
    return 0;
  }
  if (command == "audit-tail") {
    // Refused forwards count for the managed accounts: the members of the jump group.
    auto tailed = audit::TailJournal(cfg->AuditLog, {.managedGroup = sysadm::kJumpGroup});
    if (!tailed) fatal(tailed.error());
    return 0;
  }
  if (command == "check" || command == "reconcile") runDrift(command, *cfg);
  runTUI(options.configPath, *cfg);
  return 0;
}
