#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kvn_parser/parser.hpp"

namespace kvn_test {

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Feeds `text` line by line, terminators included, the last line even without one.
inline void feed_text(kvn_parser::Parser& p, std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto len = nl == std::string_view::npos ? text.size() : nl + 1;
    p.feed_line(text.substr(0, len));
    text.remove_prefix(len);
  }
}

// Lines of kvn-parse's output without the board's events (fights and lobby),
// which have goldens of their own.
inline std::string without_board_events(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto len = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(0, len);
    if (!line.starts_with(R"({"type":"combat")") && !line.starts_with(R"({"type":"combat_result")") &&
        !line.starts_with(R"({"type":"lobby")")) {
      out += line;
    }
    text.remove_prefix(len);
  }
  return out;
}

inline std::vector<std::string> json_of(const kvn_parser::Parser& p) {
  std::vector<std::string> out;
  for (const auto& e : p.events()) out.push_back(kvn_parser::to_json(e));
  return out;
}

inline std::vector<std::string> parse_lines(const std::vector<std::string>& lines) {
  kvn_parser::Parser p;
  for (const auto& l : lines) p.feed_line(l + "\n");
  return json_of(p);
}

}  // namespace kvn_test
