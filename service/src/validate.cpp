/*
 * Turns untrusted request text into typed values or the first reason to refuse it. Both body
 * parsers begin with parse_object and then check field by field, sharing cards_of and anomaly_of;
 * these helpers answer an empty optional for success and a reason otherwise. Unknown keys are
 * ignored. The query list has its own parser, which uses the same card id check.
 */
#include "validate.hpp"

#include <nlohmann/json.hpp>

#include "catalogue.hpp"

namespace kvn_service {

using nlohmann::json;

namespace {

// The size is checked before parsing, so an oversized body costs no parse. Later lookups by key
// rely on the object check here.
std::optional<std::string> parse_object(const std::string& body, json& out) {
  if (body.size() > kMaxBodyBytes) return "body too large";
  try {
    out = json::parse(body);
  } catch (const json::exception&) {
    return "body is not JSON";
  }
  if (!out.is_object()) return "body must be a JSON object";
  return std::nullopt;
}

// On failure out may already hold the ids before the bad one; the callers then drop the whole
// result. Duplicates are kept and count towards the limit.
std::optional<std::string> cards_of(const json& j, std::vector<std::string>& out) {
  if (!j.contains("cards")) return "cards missing";
  const auto& cards = j["cards"];
  if (!cards.is_array()) return "cards must be a list";
  if (cards.size() > kMaxCards) return "too many cards";
  for (const auto& c : cards) {
    if (!c.is_string() || !card_id_ok(c.get<std::string>())) return "bad card id in cards";
    out.push_back(c.get<std::string>());
  }
  return std::nullopt;
}

std::optional<std::string> anomaly_of(const json& j, std::optional<std::uint32_t>& out) {
  if (!j.contains("anomaly_dbf")) return "anomaly_dbf missing";
  const auto& a = j["anomaly_dbf"];
  // Null is a valid answer and leaves out empty, whereas a missing key was refused above.
  if (a.is_null()) return std::nullopt;
  if (!a.is_number_integer()) return "anomaly_dbf must be an integer or null";
  // The library keeps non-negative parsed integers as unsigned. Reading those as unsigned keeps
  // huge values from wrapping: 4294967295 passes, 4294967296 is refused.
  if (a.is_number_unsigned()) {
    auto v = a.get<std::uint64_t>();
    if (v > 0xffffffffULL) return "anomaly_dbf out of range";
    out = static_cast<std::uint32_t>(v);
  } else {
    auto v = a.get<std::int64_t>();
    if (v < 0 || v > 0xffffffffLL) return "anomaly_dbf out of range";
    out = static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

}  // namespace

std::variant<LobbyStateBody, BadRequest> parse_lobby_state(const std::string& body) {
  json j;
  if (auto e = parse_object(body, j)) return BadRequest{*e};
  LobbyStateBody out;
  if (auto e = cards_of(j, out.cards)) return BadRequest{*e};
  if (!j.contains("hero_card") || !j["hero_card"].is_string()) return BadRequest{"hero_card must be text"};
  out.hero_card = j["hero_card"].get<std::string>();
  // An empty string passes as no hero yet; parse_match takes null for that and sends any string
  // through the id check.
  if (!out.hero_card.empty() && !card_id_ok(out.hero_card)) return BadRequest{"bad hero_card"};
  if (auto e = anomaly_of(j, out.anomaly_dbf)) return BadRequest{*e};
  return out;
}

std::variant<MatchRecord, BadRequest> parse_match(const std::string& body) {
  json j;
  if (auto e = parse_object(body, j)) return BadRequest{*e};
  MatchRecord m;
  if (!j.contains("placement")) return BadRequest{"placement missing"};
  if (!j.contains("game_mode") || !j["game_mode"].is_string()) return BadRequest{"game_mode must be text"};
  m.game_mode = j["game_mode"].get<std::string>();
  if (m.game_mode != "solo" && m.game_mode != "duos") return BadRequest{"unknown game_mode"};
  if (!j["placement"].is_null()) {
    if (!j["placement"].is_number_integer()) return BadRequest{"placement must be an integer or null"};
    // A value too large for the signed type turns negative here, so the range check below still
    // refuses it: 18446744073709551615 becomes -1.
    auto p = j["placement"].get<std::int64_t>();
    // A Duos placement is the team's, among four teams.
    if (p < 1 || p > (m.game_mode == "duos" ? 4 : 8)) return BadRequest{"placement out of range"};
    m.placement = static_cast<int>(p);
  }
  if (!j.contains("hero_card")) return BadRequest{"hero_card missing"};
  if (!j["hero_card"].is_null()) {
    if (!j["hero_card"].is_string() || !card_id_ok(j["hero_card"].get<std::string>())) {
      return BadRequest{"bad hero_card"};
    }
    m.hero_card = j["hero_card"].get<std::string>();
  }
  if (!j.contains("comp_slug")) return BadRequest{"comp_slug missing"};
  if (!j["comp_slug"].is_null()) {
    if (!j["comp_slug"].is_string() || !slug_ok(j["comp_slug"].get<std::string>())) return BadRequest{"bad comp_slug"};
    m.comp_slug = j["comp_slug"].get<std::string>();
  }
  if (auto e = anomaly_of(j, m.anomaly_dbf)) return BadRequest{*e};
  if (auto e = cards_of(j, m.cards)) return BadRequest{*e};
  // Optional: the history's key of the game (decimal seed or "h" and a digest),
  // of the same shape as a card id; older overlays send none.
  if (j.contains("game_key") && !j["game_key"].is_null()) {
    if (!j["game_key"].is_string() || !card_id_ok(j["game_key"].get<std::string>())) return BadRequest{"bad game_key"};
    m.game_key = j["game_key"].get<std::string>();
  }
  return m;
}

// Empty pieces are skipped, so "A,,B," gives A and B, and empty text gives an empty list rather
// than an error.
std::variant<std::vector<std::string>, BadRequest> parse_card_list(const std::string& text, std::size_t max) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(',', start);
    std::string id = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!id.empty()) {
      if (!card_id_ok(id)) return BadRequest{"bad card id"};
      // Checked before the push, so with max 64 the 64th id is kept and the 65th refused. Repeated
      // ids count each time.
      if (out.size() == max) return BadRequest{"too many cards"};
      out.push_back(std::move(id));
    }
    if (end == std::string::npos) break;
    // After a trailing comma start equals the text's length, which substr allows; it gives an
    // empty piece and the loop ends.
    start = end + 1;
  }
  return out;
}

}  // namespace kvn_service
