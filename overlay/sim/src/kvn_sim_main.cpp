// kvn-sim: the odds of one fight. Reads one "combat" event line on standard input and
// prints one line of odds.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "kvn_sim/sim.hpp"

namespace {

// Hands back 2 so that main can return it directly; the other input failures exit with the same
// status.
int usage() {
  std::cerr << "usage: kvn-sim [--runs N] [--seed S] [--threads T] < combat.json\n";
  return 2;
}

// Accepts only a whole decimal number: "12x" stops at the x and "" consumes nothing, so both fail.
// Overflow saturates at the long long limits instead of failing.
bool parse_number(const char* text, long long min, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end && *end == '\0' && end != text && out >= min;
}

}  // namespace

int main(int argc, char** argv) {
  kvn_sim::Options opts;
  // Leaves one hardware thread free: 8 gives 7. An unknown count is reported as 0, giving -1,
  // which the max raises to 1.
  opts.threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    long long value = 0;
    if ((arg == "--runs" || arg == "--seed" || arg == "--threads") && i + 1 < argc) {
      if (!parse_number(argv[++i], arg == "--seed" ? 0 : 1, value)) return usage();
      // Capped while still a long long, so 3000000000 becomes 100000000 instead of overflowing the
      // int.
      if (arg == "--runs") opts.runs = static_cast<int>(std::min(value, 100000000LL));
      else if (arg == "--seed") opts.seed = static_cast<std::uint64_t>(value);
      else opts.threads = static_cast<int>(std::min(value, 256LL));
    } else {
      return usage();
    }
  }
  std::string line;
  // Fails only when input ends before any character; a blank line passes and is rejected by the
  // JSON parser below.
  if (!std::getline(std::cin, line)) {
    std::cerr << "kvn-sim: no combat line on standard input\n";
    return 2;
  }
  try {
    const auto combat = kvn_sim::combat_from_json(nlohmann::json::parse(line));
    std::cout << kvn_sim::odds_to_json(kvn_sim::simulate(combat, opts)).dump() << '\n';
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "kvn-sim: not a combat line: " << e.what() << '\n';
    return 2;
  }
  return 0;
}
