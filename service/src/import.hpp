#pragma once

#include <kvn_parser/game_record.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "storage.hpp"

namespace kvn_service {

MatchRecord match_of(const kvn_parser::GameRecord& g);

struct ImportCounts {
  int added = 0;
  int repeated = 0;
};
ImportCounts import_logs(Storage& storage, const std::vector<std::filesystem::path>& files,
                         std::vector<std::string>& errors);

// One log of a catalogue build, with its client's language when the operator
// named it (else it is told from the log's names).
struct CatalogueLog {
  std::filesystem::path file;
  std::string locale;
};
Catalogue build_catalogue(const std::vector<CatalogueLog>& logs, std::vector<std::string>& errors);

}  // namespace kvn_service
