// Asking the service in tests as its clients do: match reports, bearer
// tokens, JSON answers; and a fixture whose tests run against each engine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support.hpp"

namespace kvn_test {

inline constexpr const char* kKelThuzad = "TB_BaconShop_HERO_KelThuzad";

inline std::string match_body(int placement, const std::string& hero, const char* slug, std::vector<std::string> cards,
                              std::optional<int> anomaly = std::nullopt) {
  using nlohmann::json;
  return json{{"placement", placement},
              {"game_mode", "solo"},
              {"hero_card", hero},
              {"comp_slug", slug ? json(slug) : json(nullptr)},
              {"anomaly_dbf", anomaly ? json(*anomaly) : json(nullptr)},
              {"cards", cards}}
      .dump();
}

inline httplib::Headers auth(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

inline int post(httplib::Client& c, const std::string& path, const std::string& token, const std::string& body) {
  auto res = c.Post(path, auth(token), body, "application/json");
  return res ? res->status : -1;
}

inline nlohmann::json get_json(httplib::Client& c, const std::string& path, int want = 200) {
  auto res = c.Get(path);
  EXPECT_TRUE(res);
  if (!res) return {};
  EXPECT_EQ(res->status, want) << path << " " << res->body;
  return nlohmann::json::parse(res->body);
}

// Its tests run once per storage engine: sqlite, postgresql.
class EngineTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string db() { return fresh_database(GetParam()); }
};

}  // namespace kvn_test
