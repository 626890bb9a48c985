// SHA-256 as 64 lowercase hex digits, for the audit chain and the rule ids.
#pragma once

#include <string>
#include <string_view>

namespace tw::db {

std::string sha256_hex(std::string_view bytes);

}  // namespace tw::db
