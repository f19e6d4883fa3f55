/*
 * Draws a password from kPasswordAlphabet using bytes from OpenSSL's RAND_bytes, taken 64 at a
 * time into a local pool.
 */
#include "keymgr/password.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

namespace gatewright::keymgr {

base::Result<std::string> GenerateBatchPassword(int length) {
  if (length < 1) length = 20;
  constexpr unsigned kSymbols = kPasswordAlphabet.size();
  // Bytes at or above the largest multiple of 54 would favour the first symbols; they are
  // dropped and drawn again.
  constexpr unsigned kLimit = 256 / kSymbols * kSymbols;

  std::string password;
  password.reserve(static_cast<std::size_t>(length));
  std::array<unsigned char, 64> pool{};
  // Starting the pool as used up makes the first pass fill it.
  std::size_t used = pool.size();
  while (password.size() < static_cast<std::size_t>(length)) {
    if (used == pool.size()) {
      if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
        std::array<char, 256> text{};
        ERR_error_string_n(ERR_get_error(), text.data(), text.size());
        return base::Fail("RAND_bytes: " + std::string(text.data()));
      }
      used = 0;
    }
    const unsigned byte = pool[used++];
    // With 54 symbols the limit is 216, so bytes 216 to 255 are skipped and each symbol keeps
    // exactly four byte values.
    if (byte >= kLimit) continue;
    password += kPasswordAlphabet[byte % kSymbols];
  }
  // Clears the unused random bytes before the pool goes out of scope.
  OPENSSL_cleanse(pool.data(), pool.size());
  return password;
}

}  // namespace gatewright::keymgr
