/*
 * Builds the canonical text of a list of forwards and returns its SHA-256 as lowercase hex.
 * HashForwards writes each forward as one pipe-separated line into a single string and records
 * where each line ends, then takes views of the lines. HashLines sorts those views and joins them
 * with newlines, and Sha256Hex digests the result, so the hash does not depend on the order of the
 * forwards.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "model/hash_internal.h"
#include "model/types.h"

namespace gatewright::model {
namespace {

// Fetched once: an implicit fetch on every digest costs more than hashing a few lines.
const EVP_MD* Sha256() {
  // The static local is initialised once, on the first call, and every later call returns the same
  // digest object.
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

void AppendForwardLine(std::string& out, std::string_view hostName, std::string_view address,
                       std::int64_t port, std::string_view serviceName,
                       std::string_view description) {
  out += hostName;
  out += '|';
  out += address;
  out += '|';
  char digits[24];
  // 24 bytes hold any int64 in decimal, which is at most 19 digits and a sign.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
  out.append(digits, end);
  out += '|';
  out += serviceName;
  out += '|';
  out += description;
}

std::string HashLines(std::vector<std::string_view>& lines, std::string& buffer) {
  std::sort(lines.begin(), lines.end());
  buffer.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes only between lines, with none at the end, so an empty list hashes the
    // empty string.
    if (i > 0) buffer += '\n';
    buffer.append(lines[i]);
  }
  return Sha256Hex(buffer);
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 over memory cannot fail short of a broken library; the digest is then empty.
  if (EVP_Digest(data.data(), data.size(), digest, &length, Sha256(), nullptr) != 1) {
    length = 0;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: a byte 0xa3 gives "a3".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string HashForwards(const std::vector<Forward>& forwards) {
  std::string text;
  std::vector<std::size_t> ends;
  ends.reserve(forwards.size());
  for (const Forward& f : forwards) {
    AppendForwardLine(text, f.HostName, f.Address, f.Port, f.ServiceName, f.Description);
    ends.push_back(text.size());
  }
  // The views are taken only after every line is appended, because appending may reallocate `text`
  // and move its bytes.
  std::vector<std::string_view> lines;
  lines.reserve(forwards.size());
  std::size_t start = 0;
  for (std::size_t end : ends) {
    lines.emplace_back(text.data() + start, end - start);
    start = end;
  }
  std::string buffer;
  return HashLines(lines, buffer);
}

}  // namespace gatewright::model
