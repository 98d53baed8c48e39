/*
 * Collects finished fights from a raw log or from a file with one JSON fight per line. For a raw
 * log, the bytes go in chunks through the line assembler into the parser, and the resulting events
 * are then walked in order to pair each combat with the result that follows it. Both ways fill the
 * same record and keep the combat's full JSON for the simulator.
 */
#include "log_fights.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "kvn_parser/event.hpp"
#include "kvn_parser/line_assembler.hpp"
#include "kvn_parser/parser.hpp"

namespace kvn_sim_check {
namespace {

namespace fs = std::filesystem;

std::string year_of(const std::string& name) {
  // The year must not touch other digits: "bg-2023-06.log" gives 2023, while "120234" gives no
  // match. The expression is static, so it is compiled once.
  static const std::regex year(R"((?:^|[^0-9])((?:19|20)[0-9]{2})(?:[^0-9]|$))");
  std::smatch m;
  return std::regex_search(name, m, year) ? m[1].str() : "unknown";
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The length is compared first because the unsigned subtraction would wrap for a name shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<RealFight> read_combats_jsonl(const fs::path& path, const std::string& file) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  std::vector<RealFight> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    RealFight f;
    f.file = file;
    f.year = year_of(file);
    f.game = j.value("game", 0);
    f.round = j.value("round", 0);
    // The outcome is required and throws when missing, while the numbers around it fall back to 0.
    f.outcome = j.at("outcome").get<std::string>();
    f.damage = j.value("damage", 0);
    // Moved last, after every field has been read from it.
    f.combat = std::move(j);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<RealFight> read_log(const fs::path& path, const std::string& file) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  kvn_parser::Parser parser;
  kvn_parser::LineAssembler lines;
  const auto feed = [&](std::string_view line) { parser.feed_line(line); };
  std::string buf(1 << 20, '\0');
  // The last read usually comes up short and fails, yet still leaves bytes in the buffer. Testing
  // gcount() as well keeps that final piece.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    lines.push(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())), feed);
  lines.finish(feed);

  std::vector<RealFight> out;
  // Starts at -1 so that the first game_start makes it 0. Fights seen before any game_start are
  // counted under game 0 too.
  int game = -1;
  nlohmann::json pending;
  for (const auto& event : parser.events()) {
    const std::string_view tag = kvn_parser::wire_tag(event);
    if (tag == "game_start") {
      ++game;
      // A combat still open from the previous game must not be paired with a result in this one.
      pending = nullptr;
    } else if (tag == "combat") {
      // A second combat before any result replaces the first, which is then never reported.
      pending = nlohmann::json::parse(kvn_parser::to_json(event));
    } else if (tag == "combat_result" && pending.is_object()) {
      const auto result = nlohmann::json::parse(kvn_parser::to_json(event));
      RealFight f;
      f.file = file;
      f.year = year_of(file);
      f.game = std::max(game, 0);
      f.round = pending.value("round", 0);
      f.outcome = result.at("outcome").get<std::string>();
      f.damage = result.value("damage", 0);
      f.combat = std::move(pending);
      // Clearing it makes each combat count once: a second result finds no object and is passed
      // over.
      pending = nullptr;
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace

std::vector<RealFight> read_fights(const std::string& path_text) {
  const fs::path path(path_text);
  const std::string file = path.filename().string();
  if (ends_with(file, ".combats.jsonl")) return read_combats_jsonl(path, file);
  auto fights = read_log(path, file);
  if (fights.empty() && ends_with(file, ".log")) {
    const fs::path beside = path.parent_path() / (file.substr(0, file.size() - 4) + ".combats.jsonl");
    // The record keeps the log's own name, although the fights come from "x.combats.jsonl" beside
    // "x.log". Without that file the empty list is returned, which is not an error.
    if (fs::exists(beside)) return read_combats_jsonl(beside, file);
  }
  return fights;
}

}  // namespace kvn_sim_check
