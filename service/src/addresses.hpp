// Network addresses as the limits and the card-art proxy see them.
#pragma once

#include <string>

namespace kvn_service {

// The key the per-client limits count by: the IPv4 address, or the /64 of an
// IPv6 one (a single client usually holds a whole /64).
std::string client_key(const std::string& address);

// An address of the public internet: not loopback, private, link-local,
// shared (CGNAT), multicast, reserved or unspecified (IPv4-mapped IPv6 counts
// as its IPv4 address). False for text that is no address.
bool public_address(const std::string& address);

}  // namespace kvn_service
