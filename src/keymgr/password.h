#pragma once
// The batch password that protects every archive of one issuing run.

#include <string>
#include <string_view>

#include "base/error.h"

namespace gatewright::keymgr {

// The 54 symbols a password is drawn from: no 0, 1, I, L, O, i, l or o, which people misread.
inline constexpr std::string_view kPasswordAlphabet =
    "23456789ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz";

// `length` characters (20 when `length` is below 1), each drawn uniformly from kPasswordAlphabet
// with OpenSSL's random source. Error: the random source's own failure text.
base::Result<std::string> GenerateBatchPassword(int length);

}  // namespace gatewright::keymgr
