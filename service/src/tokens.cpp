/*
 * Makes random tokens, checks a string for their shape, and hashes data to lower-case hex. The
 * functions share no state; the length 43 ties the generator to the shape check, so both must
 * change together.
 */
#include "tokens.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace kvn_service {

std::string random_token() {
  // 32 random bytes as 43 characters of unpadded base64url.
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
  // Base64 gives 4 characters for every 3 bytes begun, plus a closing NUL: 4 * 11 + 1 = 45 for 32
  // bytes. The returned count, 44, leaves out the NUL, and dropping one '=' makes 43.
  std::array<unsigned char, 4 * ((bytes.size() + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), bytes.data(), static_cast<int>(bytes.size()));
  std::string out(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

bool token_shape_ok(std::string_view token) {
  if (token.size() != 43) return false;
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr)) throw std::runtime_error("sha256");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // High half of the byte first, so 0x0a becomes "0a" and 32 bytes give 64 characters.
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace kvn_service
