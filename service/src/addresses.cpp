/*
 * Turns the text of a network address into a key for counting clients, and decides whether an
 * address belongs to the public internet. Both functions work on the bytes that inet_pton yields,
 * so an IPv6 address gives the same result however it is spelled. IPv6 forms that carry an IPv4
 * address in their last four bytes are judged by the IPv4 range table.
 */
#include "addresses.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace kvn_service {
namespace {

bool public_v4(const unsigned char* a) {
  auto in = [&](unsigned char b0, unsigned char b1, int bits) {
    std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (a[2] << 8) | a[3];
    std::uint32_t net = (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16);
    // Shifting a 32-bit value by 32 is undefined, so a zero prefix needs its own case.
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (v & mask) == (net & mask);
  };
  return !(in(0, 0, 8) || in(10, 0, 8) || in(100, 64, 10) || in(127, 0, 8) || in(169, 254, 16) ||
           in(172, 16, 12) || in(192, 0, 24) || in(192, 168, 16) || in(198, 18, 15) || in(224, 0, 4) ||
           in(240, 0, 4));
}

}  // namespace

std::string client_key(const std::string& address) {
  in6_addr v6{};
  // Text without a colon, or that does not parse as IPv6, is its own key unchanged.
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  std::memset(&v6.s6_addr[8], 0, 8);
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

bool public_address(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return public_v4(reinterpret_cast<unsigned char*>(&v4));
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  const unsigned char* b = v6.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6)) return public_v4(b + 12);
  static const unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, nat64, 12) == 0) return public_v4(b + 12);
  if (IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6)) return false;
  if ((b[0] & 0xfe) == 0xfc) return false;                  // unique local fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local fe80::/10
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // site-local fec0::/10
  if (b[0] == 0xff) return false;                           // multicast
  return true;
}

}  // namespace kvn_service
