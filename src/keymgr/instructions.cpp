/*
 * Renders the Russian-language INSTRUCTIONS.txt in four variants: a new key or an update, each in
 * LocalForward or ProxyJump mode. Helpers supply the shared heads and the numbered service lists.
 * LocalForward entries show the allocated local ports; ProxyJump entries show the same aliases the
 * config names. An empty list gets a placeholder line, and every value taken from the state passes
 * through oneLine. formatTimestamp and genTimestamp give the UTC stamp that the config header
 * carries.
 */
#include "keymgr/instructions.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <iterator>

#include "keymgr/client_config.h"
#include "keymgr/free_text.h"

namespace gatewright::keymgr {
namespace {

// The new-key placeholder ends with one newline because the caller adds '\n' after it. The update
// placeholder carries two, because the closing line follows it directly.
constexpr std::string_view kNoServicesNewKey =
    "  (сервисы ещё не назначены — обратитесь к администратору)\n";
constexpr std::string_view kNoServicesUpdate =
    "  (сервисы не назначены — обратитесь к администратору)\n\n";

// Examples: "pg (main db)", or just "pg" when there is no description.
std::string label(const model::Forward& f) {
  if (f.Description.empty()) return oneLine(f.ServiceName);
  return oneLine(f.ServiceName) + " (" + oneLine(f.Description) + ")";
}

// Lines 2 and 3 of an entry, common to both modes.
void appendEntryTail(std::string& out, const model::Forward& f) {
  auto to = std::back_inserter(out);
  fmt::format_to(to, "     Это: {}\n", label(f));
  // Shows the host name, not the address. The blank line separates entries.
  fmt::format_to(to, "     Реально находится на: {}:{}\n\n", oneLine(f.HostName), f.Port);
}

void appendLocalEntries(std::string& out, const std::vector<AllocatedForward>& forwards) {
  for (std::size_t i = 0; i < forwards.size(); ++i) {
    fmt::format_to(std::back_inserter(out), "  {}. 127.0.0.1:{}\n", i + 1, forwards[i].LocalPort);
    appendEntryTail(out, forwards[i]);
  }
}

void appendAliasEntries(std::string& out, const std::vector<model::Forward>& forwards) {
  const std::vector<std::string> aliases = hostAliases(forwards);
  for (std::size_t i = 0; i < forwards.size(); ++i) {
    // hostAliases gives the same aliases the config's Host blocks use, so each "ssh <alias>" here
    // matches one of them.
    fmt::format_to(std::back_inserter(out), "  {}. ssh {}\n", i + 1, oneLine(aliases[i]));
    appendEntryTail(out, forwards[i]);
  }
}

// The title, the login, the archive's four files and steps 1 and 2, shared by both new-key texts.
void appendNewKeyHead(std::string& out, std::string_view username, std::string_view keyFileName) {
  const std::string user = oneLine(username);
  const std::string key = oneLine(keyFileName);
  out += "КАК ПОДКЛЮЧИТЬСЯ (Windows)\n";
  out += "===========================\n\n";
  out += "Ваш логин: " + user + "\n\n";
  out += "В этом архиве 4 файла:\n";
  out += "  - " + key + "          — ваш секретный ключ (никому не передавайте и не пересылайте)\n";
  out += "  - " + key + ".pub      — открытая часть ключа (можно не трогать)\n";
  out += "  - config                 — настройка подключения\n";
  out += "  - INSTRUCTIONS.txt       — этот файл\n\n";
  out += "ШАГ 1. Разложите файлы по нужной папке\n";
  out += "---------------------------------------\n";
  out += "Создайте (если её ещё нет) папку:\n\n";
  out += "    C:\\Users\\ВАШЕ_ИМЯ\\.ssh\\\n\n";
  // Step 1 copies three files, leaving INSTRUCTIONS.txt out of the four listed.
  out += "И скопируйте туда все 3 файла из архива (" + key + ", " + key + ".pub, config).\n";
  out += "Важно: у файла config не должно быть никакого расширения (не config.txt).\n\n";
  out += "ШАГ 2. Настройте доступ к файлу ключа\n";
  out += "----------------------------------------\n";
  out += "Windows откажется использовать секретный ключ, если его может прочитать\n";
  out += "кто-то ещё, кроме вас. Откройте PowerShell и выполните по очереди (это две\n";
  out += "отдельные команды, копируйте и выполняйте одну за другой):\n\n";
  // The key name goes inside quotes within a PowerShell path built from environment variables. The
  // first command removes inherited rights; the second grants read access to the user alone.
  out += "    icacls \"$env:USERPROFILE\\.ssh\\" + key + "\" /inheritance:r\n";
  out += "    icacls \"$env:USERPROFILE\\.ssh\\" + key + "\" /grant:r \"${env:USERNAME}:(R)\"\n\n";
  out += "Если файлы лежат не в стандартной папке .ssh, а где-то ещё — замените путь\n";
  out += "в обеих командах на реальный путь к файлу ключа (в кавычках, как выше).\n\n";
}

// The head of both update texts, up to the path of the config file.
void appendUpdateHead(std::string& out, std::string_view username) {
  out += "ОБНОВЛЕНИЕ СПИСКА СЕРВИСОВ\n";
  out += "===========================\n\n";
  out += "Ваш логин: " + oneLine(username) + "\n\n";
  out += "Ваш ключ НЕ менялся — трогать его не нужно, продолжайте пользоваться тем же.\n";
  out += "Изменился только список сервисов, поэтому нужно заменить один файл.\n\n";
  out += "Замените файл config (из этого архива) на:\n\n";
  out += "    C:\\Users\\ВАШЕ_ИМЯ\\.ssh\\config\n\n";
  out += "(тот же путь, что и раньше — просто перезапишите старый файл новым).\n\n";
}

}  // namespace

// Converts in UTC through gmtime_r and drops the seconds, giving the shape "YYYY-MM-DD HH:MM UTC".
std::string formatTimestamp(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d} UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min);
}

// Uses the current system time, truncated to whole seconds.
std::string genTimestamp() {
  const auto now = std::chrono::system_clock::now();
  return formatTimestamp(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

std::string RenderInstructions(std::string_view username, std::string_view keyFileName,
                               const std::vector<AllocatedForward>& forwards) {
  std::string out;
  appendNewKeyHead(out, username, keyFileName);
  out += "ШАГ 3. Подключитесь\n";
  out += "---------------------\n";
  out += "В PowerShell введите команду:\n\n";
  // "-N" opens the tunnel without running a remote command. The troubleshooting section below
  // explains the message users see without it.
  out += "    ssh -N jump\n\n";
  out += "Окно «зависнет» и ничего не будет происходить — это нормально, так и должно\n";
  out += "быть. НЕ ЗАКРЫВАЙТЕ это окно — пока оно открыто, работают все сервисы из\n";
  out += "таблицы ниже. Закрыли окно (или выключили компьютер) — доступ пропал, просто\n";
  out += "откройте заново командой выше, когда снова понадобится.\n\n";
  out += "ШАГ 4. Пользуйтесь\n";
  out += "--------------------\n";
  out += "Эта настройка открывает у вас на компьютере (локально) следующие адреса.\n";
  out += "В программе, которая должна подключиться к сервису (браузер, клиент базы\n";
  out += "данных и т.п.), укажите вместо настоящего адреса тот, что указан ниже как\n";
  out += "«127.0.0.1:порт» — и она подключится к нужному сервису через это соединение.\n\n";
  appendLocalEntries(out, forwards);
  // With no forwards, the placeholder takes the place of the service list.
  if (forwards.empty()) out += kNoServicesNewKey;
  out += '\n';
  out += "ЕСЛИ ЧТО-ТО НЕ РАБОТАЕТ\n";
  out += "------------------------\n";
  out += "Написано «This account is currently not available» и соединение сразу\n";
  out += "обрывается? Это нормально, если вы вводили команду БЕЗ \"-N\" (например,\n";
  out += "просто \"ssh jump\") — обычный вход сюда специально отключён, используйте\n";
  out += "именно команду из шага 3 (\"ssh -N jump\").\n\n";
  out += "Если не работает именно шаг 3 или шаг 4 — обратитесь к администратору,\n";
  out += "который выдал вам этот архив. Возможно, изменился список сервисов — тогда\n";
  out += "вам пришлют обновлённый архив.\n";
  return out;
}

// This variant has no step that keeps a window open, because each alias connects through jump when
// it is used.
std::string RenderInstructionsProxyJump(std::string_view username, std::string_view keyFileName,
                                        const std::vector<model::Forward>& forwards) {
  std::string out;
  appendNewKeyHead(out, username, keyFileName);
  out += "ШАГ 3. Подключайтесь\n";
  out += "---------------------\n";
  out += "Никакое окно держать открытым не нужно. Когда понадобится один из сервисов\n";
  out += "из списка ниже, просто выполните в PowerShell соответствующую ему команду\n";
  out += "\"ssh <название>\" — она сама пройдёт через промежуточный узел, отдельно\n";
  out += "ничего для этого включать не нужно.\n\n";
  out += "ШАГ 4. Ваши сервисы\n";
  out += "---------------------\n";
  appendAliasEntries(out, forwards);
  if (forwards.empty()) out += kNoServicesNewKey;
  out += '\n';
  out += "ЕСЛИ ЧТО-ТО НЕ РАБОТАЕТ\n";
  out += "------------------------\n";
  out += "Если команда из шага 4 сразу обрывается или пишет ошибку — обратитесь к\n";
  out += "администратору, который выдал вам этот архив. Возможно, изменился список\n";
  out += "сервисов — тогда вам пришлют обновлённый архив.\n";
  return out;
}

// Shows the same entries as RenderInstructions for the same allocated ports, after the update
// head.
std::string RenderConfigUpdateInstructions(std::string_view username,
                                           const std::vector<AllocatedForward>& forwards) {
  std::string out;
  appendUpdateHead(out, username);
  out += "Дальше подключайтесь как обычно, командой:\n\n";
  out += "    ssh -N jump\n\n";
  out += "Актуальный список сервисов:\n\n";
  appendLocalEntries(out, forwards);
  if (forwards.empty()) out += kNoServicesUpdate;
  out += "Если что-то не работает — обратитесь к администратору.\n";
  return out;
}

// Uses the aliases of the config update itself, so the commands listed match its Host blocks.
std::string RenderConfigUpdateInstructionsProxyJump(std::string_view username,
                                                    const std::vector<model::Forward>& forwards) {
  std::string out;
  appendUpdateHead(out, username);
  out += "Актуальный список сервисов (подключайтесь напрямую соответствующей командой):\n\n";
  appendAliasEntries(out, forwards);
  if (forwards.empty()) out += kNoServicesUpdate;
  out += "Если что-то не работает — обратитесь к администратору.\n";
  return out;
}

}  // namespace gatewright::keymgr
