#include "audit/audit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/text.h"

namespace gatewright::audit {

namespace {

// Lines longer than this are treated as broken: a reader never holds more than one such buffer.
constexpr std::size_t kMaxLine = 1 << 20;
constexpr std::size_t kBlock = 64 << 10;

void AppendHex4(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// A JSON string that is safe to paste into HTML and JavaScript, the way the log has always been
// written, so that existing readers of the file see the same bytes.
void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const int rune = base::DecodeRune(s, pos);
    if (rune < 0) {
      out += "\\ufffd";
      continue;
    }
    if (rune < 0x80) {
      const char c = static_cast<char>(rune);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          AppendHex4(out, static_cast<unsigned>(rune));
          break;
        default:
          if (rune < 0x20) {
            AppendHex4(out, static_cast<unsigned>(rune));
          } else {
            out += c;
          }
      }
      continue;
    }
    if (rune == 0x2028 || rune == 0x2029) {
      AppendHex4(out, static_cast<unsigned>(rune));
      continue;
    }
    out.append(s.substr(start, pos - start));
  }
  out += '"';
}

void AppendField(std::string& out, std::string_view key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendJsonString(out, value);
}

// Copies the text under `key` into `field`; a missing key or null leaves the field empty and
// gives false.
base::Result<bool> DecodeText(const nlohmann::json& object, const char* key, std::string& field) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_string()) return base::Fail(std::string("audit record: ") + key + " is not a string");
  field = it->get_ref<const std::string&>();
  return true;
}

// Offers one complete line to `out`; false once `n` records have been gathered.
bool TakeLine(std::string_view line, std::size_t n, std::vector<Event>& newest_first) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (auto ev = DecodeEvent(line)) newest_first.push_back(std::move(*ev));
  return newest_first.size() < n;
}

}  // namespace

std::string EncodeEvent(const Event& ev) {
  std::string out;
  out.reserve(64 + ev.User.size() + ev.Action.size() + ev.Detail.size() + ev.SrcIP.size());
  out += "{\"time\":\"";
  out += base::FormatRFC3339Nano(ev.Time);
  out += '"';
  AppendField(out, "user", ev.User);
  AppendField(out, "action", ev.Action);
  if (!ev.Detail.empty()) AppendField(out, "detail", ev.Detail);
  if (!ev.SrcIP.empty()) AppendField(out, "src_ip", ev.SrcIP);
  out += '}';
  return out;
}

base::Result<Event> DecodeEvent(std::string_view line) {
  const nlohmann::json object = nlohmann::json::parse(line.begin(), line.end(), nullptr,
                                                      /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object()) {
    return base::Fail("audit record: not a JSON object");
  }
  Event ev;
  std::string time_text;
  GW_TRY_ASSIGN(const bool has_time, DecodeText(object, "time", time_text));
  GW_TRY(DecodeText(object, "user", ev.User));
  GW_TRY(DecodeText(object, "action", ev.Action));
  GW_TRY(DecodeText(object, "detail", ev.Detail));
  GW_TRY(DecodeText(object, "src_ip", ev.SrcIP));
  if (has_time) {
    GW_TRY_ASSIGN(ev.Time, base::ParseRFC3339(time_text));
  }
  return ev;
}

base::Status Append(const std::string& path, const Event& ev) {
  const std::string lock_path = path + ".lock";
  base::UniqueFd lock(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    return base::Fail(base::Error::FromErrno(errno, "open " + lock_path).Wrap("lock audit log"));
  }
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return base::Fail(base::Error::FromErrno(errno, "flock " + lock_path).Wrap("lock audit log"));
    }
  }
  // Closing `lock` on every way out releases the lock; its own failure does not matter then.
  base::UniqueFd log(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
  if (!log.valid()) {
    return base::Fail(base::Error::FromErrno(errno, "open " + path).Wrap("open audit log"));
  }
  std::string line = EncodeEvent(ev);
  line += '\n';
  return base::WriteAll(log.get(), line, path);
}

Recent ReadRecent(const std::string& path, std::size_t n) {
  Recent result;
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ENOENT) result.Status = base::Fail(base::Error::FromErrno(errno, "open " + path));
    return result;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    result.Status = base::Fail(base::Error::FromErrno(errno, "stat " + path));
    return result;
  }

  std::vector<Event> newest_first;
  // The bytes of the line that runs on to the right of the block being scanned. Scanning goes
  // from the end of the file towards its start, one block at a time.
  std::string tail;
  bool overlong = false;
  std::string block(kBlock, '\0');
  off_t pos = info.st_size;
  bool want_more = n > 0;
  while (want_more && pos > 0) {
    const std::size_t len = static_cast<std::size_t>(std::min<off_t>(pos, kBlock));
    pos -= static_cast<off_t>(len);
    std::size_t got = 0;
    while (got < len) {
      const ssize_t r = ::pread(fd.get(), block.data() + got, len - got, pos + off_t(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        // A read failure, or the file shrank under us (r == 0): return what was found so far.
        if (r < 0) result.Status = base::Fail(base::Error::FromErrno(errno, "read " + path));
        std::reverse(newest_first.begin(), newest_first.end());
        result.Events = std::move(newest_first);
        return result;
      }
      got += static_cast<std::size_t>(r);
    }
    std::size_t end = len;
    while (want_more) {
      const void* found = ::memrchr(block.data(), '\n', end);
      if (found == nullptr) {
        if (!overlong) {
          if (tail.size() + end > kMaxLine) {
            overlong = true;
            tail.clear();
            tail.shrink_to_fit();
          } else {
            tail.insert(0, block.data(), end);
          }
        }
        break;
      }
      const std::size_t newline =
          static_cast<std::size_t>(static_cast<const char*>(found) - block.data());
      const std::size_t start = newline + 1;
      if (!overlong && tail.size() + (end - start) <= kMaxLine) {
        tail.insert(0, block.data() + start, end - start);
        want_more = TakeLine(tail, n, newest_first);
      }
      tail.clear();
      overlong = false;
      end = newline;
    }
  }
  if (want_more && pos == 0 && !overlong && !tail.empty()) TakeLine(tail, n, newest_first);

  std::reverse(newest_first.begin(), newest_first.end());
  result.Events = std::move(newest_first);
  return result;
}

}  // namespace gatewright::audit
