#pragma once
// Pieces of the forwards hash shared by HashForwards and the bulk staleness check.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"

namespace gatewright::model {

// Appends the "%s|%s|%d|%s|%s" line of a forward, fields unescaped, without a newline.
void AppendForwardLine(std::string& out, std::string_view hostName, std::string_view address,
                       std::int64_t port, std::string_view serviceName,
                       std::string_view description);

// 64 lowercase hexadecimal digits of the SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

// Sorts `lines` byte-wise, joins them with "\n" in `buffer` (reused between calls) and returns the
// lowercase hex SHA-256 of the result.
std::string HashLines(std::vector<std::string_view>& lines, std::string& buffer);

}  // namespace gatewright::model
