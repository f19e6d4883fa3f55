/*
 * Sets up the host in a fixed order: root check, directories, an optional question for the jump
 * host address, saving the configuration, the group, the daemon drop-in and the collector's
 * systemd unit, then a printed summary. The unit text starts from a template built into the
 * program; AuditUnit rewrites only its ExecStart and ReadWritePaths lines and quotes each path
 * with systemdWord. Each step returns its first failure and leaves earlier steps done. The unit is
 * written only when no unit directory already holds a file or link of that name.
 */
#include "sysadm/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>
#include <utility>

#include "base/file.h"
#include "sysadm/users.h"

namespace gatewright::sysadm {
namespace {

// One line of `in` without its line feed; empty at the end of input or on a read error, which the
// question treats as no answer.
std::string readLine(std::FILE* in) {
  std::string line;
  if (in == nullptr) return line;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

// Returns the first run of non-blank characters, where blank means space, tab, CR, VT or FF; a
// blank line gives an empty string. For example, "  jump1 extra\r" gives "jump1".
std::string firstWord(std::string_view line) {
  constexpr std::string_view kSpace = " \t\r\v\f";
  size_t start = line.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  size_t end = line.find_first_of(kSpace, start);
  // When no blank follows the word, npos is passed as the length, which substr reads as "up to the
  // end".
  return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

void print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// The template's bytes are spliced in at build time. A brace-initialised array gets no added
// terminator, so sizeof gives the exact length.
constexpr char kAuditUnitBytes[] = {
#include "sysadm/audit_unit.inc"
};

// One word of a unit file's command line or path list: "%" and "$" escaped, and double quotes
// with backslash escapes when the word holds anything beyond plain path characters.
std::string systemdWord(std::string_view word) {
  std::string escaped;
  bool plain = !word.empty();
  for (char c : word) {
    // Doubling "%" and "$" makes systemd take them literally. The doubled form needs no quotes, so
    // both also count as path characters below.
    if (c == '%' || c == '$') escaped += c;
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
    const bool pathChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("/._+-@:,%$").find(c) != std::string_view::npos;
    if (!pathChar) plain = false;
  }
  // An empty word starts out not plain, so it becomes a pair of quotes. A word such as /opt/my
  // tool is quoted because of its space.
  return plain ? escaped : "\"" + escaped + "\"";
}

base::Result<std::string> ownExecutable() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // A result equal to the buffer size may be cut short, since readlink writes no terminator; that
  // case is reported as ENAMETOOLONG.
  if (n < 0 || n >= static_cast<ssize_t>(sizeof path)) {
    return base::Fail(
        base::Error::FromErrno(n < 0 ? errno : ENAMETOOLONG, "readlink /proc/self/exe"));
  }
  return std::string(path, static_cast<std::size_t>(n));
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  // When the working directory cannot be read, the relative path is returned unchanged.
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool unitPresent(const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs) {
    struct stat st {};
    // A link (to /dev/null when masked) counts: the administrator has decided about the unit.
    if (::lstat((dir + "/" + kAuditUnitName).c_str(), &st) == 0) return true;
  }
  return false;
}

base::Status placeAuditUnit(const std::string& configPath, const config::Config& cfg,
                            const InstallOptions& options) {
  // An empty directory list skips the unit entirely, and a unit already present in any directory
  // is left alone.
  if (options.unitDirs.empty() || unitPresent(options.unitDirs)) return base::Ok();
  std::string executable = options.executable;
  if (executable.empty()) {
    GW_TRY_ASSIGN(executable, ownExecutable());
  }
  const std::string& dir = options.unitDirs.front();
  GW_TRY(base::MkdirAll(dir, 0755));
  return base::WriteFile(dir + "/" + kAuditUnitName,
                         AuditUnit(executable, configPath, cfg.AuditLog), 0644);
}

}  // namespace

std::string_view AuditUnitTemplate() {
  return std::string_view(kAuditUnitBytes, sizeof kAuditUnitBytes);
}

std::string AuditUnit(const std::string& executable, const std::string& configPath,
                      const std::string& auditLog) {
  std::string unit;
  std::string_view rest = AuditUnitTemplate();
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    // Each line keeps its line feed, so untouched lines are copied byte for byte. A final line
    // without one is copied as it stands.
    std::string_view line = rest.substr(0, eol == std::string_view::npos ? rest.size() : eol + 1);
    rest.remove_prefix(line.size());
    if (line.starts_with("ExecStart=")) {
      unit += "ExecStart=" + systemdWord(executable) + " -config " +
              systemdWord(absolute(configPath)) + " audit-tail\n";
    } else if (line.starts_with("ReadWritePaths=")) {
      unit += "ReadWritePaths=" + systemdWord(base::DirOf(auditLog)) + "\n";
    } else {
      unit += line;
    }
  }
  return unit;
}

base::Status RunInstall(const std::string& configPath, config::Config cfg, std::FILE* in,
                        std::FILE* out, const InstallOptions& options) {
  GW_TRY(RequireRoot());

  const std::pair<std::string, mode_t> directories[] = {
      {cfg.StateDir, 0750},
      {cfg.ExportDir, 0750},
      {cfg.ScratchDir, 0700},
      {base::DirOf(cfg.AuditLog), 0750},
      {base::DirOf(configPath), 0755},
  };
  // The configuration's own directory is among these, so it exists before config::Save runs.
  for (const auto& [path, mode] : directories) GW_TRY(base::MkdirAll(path, mode));

  if (cfg.JumpHost.empty()) {
    print(out, "Публичный адрес этого jump-хоста (как к нему подключаются пользователи): ");
    // The prompt is flushed so it appears before the read blocks.
    std::fflush(out);
    // At end of input the answer is empty, and an empty JumpHost is saved without error.
    cfg.JumpHost = firstWord(readLine(in));
  }
  GW_TRY(config::Save(configPath, cfg));
  GW_TRY(EnsureJumpGroup());
  GW_TRY(InstallSSHDConfig());
  GW_TRY_WRAP(placeAuditUnit(configPath, cfg, options), "install service unit");

  if (!DropInIncluded(options.sshdMainConfig)) {
    print(out,
          "ВНИМАНИЕ: /etc/ssh/sshd_config не похож на включающий sshd_config.d/*.conf.\n"
          "Добавьте туда вручную строку: Include /etc/ssh/sshd_config.d/*.conf\n");
  }
  print(out, "Установка завершена.\n");
  print(out, "Конфигурация: " + configPath + "\n");
  print(out, "Состояние (git-репозиторий): " + cfg.StateDir + "\n");
  print(out, "Архивы экспорта: " + cfg.ExportDir + "\n");
  print(out,
        "Не забудьте включить фоновый сборщик журнала: systemctl enable --now "
        "gatewright-audit.service\n");
  std::fflush(out);
  return base::Ok();
}

}  // namespace gatewright::sysadm
