// Overlay tokens: 32 random bytes in base64url; the service keeps only their SHA-256.
#pragma once

#include <string>
#include <string_view>

namespace kvn_service {

std::string random_token();                       // 43 characters, base64url without padding
bool token_shape_ok(std::string_view token);      // what random_token() makes
std::string sha256_hex(std::string_view data);

}  // namespace kvn_service
