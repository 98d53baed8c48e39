#include <iostream>

#include "cli.hpp"

namespace kvn_service {
int run_import(const std::vector<std::string>&, std::size_t) {
  std::cerr << "kvn-service: import is not built yet\n";
  return 2;
}
}  // namespace kvn_service
