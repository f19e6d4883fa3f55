#include "sysadm/install.h"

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

std::string firstWord(std::string_view line) {
  constexpr std::string_view kSpace = " \t\r\v\f";
  size_t start = line.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  size_t end = line.find_first_of(kSpace, start);
  return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

void print(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

}  // namespace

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
  for (const auto& [path, mode] : directories) GW_TRY(base::MkdirAll(path, mode));

  if (cfg.JumpHost.empty()) {
    print(out, "Публичный адрес этого jump-хоста (как к нему подключаются пользователи): ");
    std::fflush(out);
    cfg.JumpHost = firstWord(readLine(in));
  }
  GW_TRY(config::Save(configPath, cfg));
  GW_TRY(EnsureJumpGroup());
  GW_TRY(InstallSSHDConfig());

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
