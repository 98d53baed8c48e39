#include "kvn_parser/os_error.hpp"

#include <cstring>

namespace kvn_parser {

std::string os_error(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);  // GNU: may return a static text instead of buf
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace kvn_parser
