// The system's text for an errno value, with its number, as the core shows
// I/O failures: "Permission denied (os error 13)". Thread-safe.
#pragma once

#include <string>

namespace kvn_parser {

std::string os_error(int err);

}  // namespace kvn_parser
