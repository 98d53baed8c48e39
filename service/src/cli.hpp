// The operator commands that read game logs.
#pragma once

#include <string>
#include <vector>

namespace kvn_service {
// kvn-service import --db URL LOG...
int run_import(const std::vector<std::string>& words, std::size_t from);
// kvn-service catalogue build LOG...
int run_catalogue_build(const std::vector<std::string>& words, std::size_t from);
}  // namespace kvn_service
