// kvn-sim-check LOG...: the predicted odds of every real fight beside what happened, and how
// accurate they were: coverage, impossible outcomes, Brier score, damage error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "accuracy.hpp"
#include "kvn_sim/sim.hpp"
#include "log_fights.hpp"

namespace {

using kvn_sim_check::Summary;

// Returns the exit code, so main can print the help and leave in one statement.
int usage() {
  std::cerr << "usage: kvn-sim-check [--json | --markdown] [--runs N] [--seed S] [--threads T] LOG...\n"
               "  LOG: a Power.log (or a NAME.combats.jsonl of fights with their results)\n";
  return 2;
}

std::string fixed(double v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

nlohmann::ordered_json summary_json(const Summary& s) {
  return {{"fights", s.fights},       {"modeled", s.modeled}, {"coverage", s.coverage()},
          {"impossible", s.impossible}, {"brier", s.brier()},  {"damage_mae", s.damage_mae()}};
}

// The map is ordered by its text keys, so years rise down the table and "unknown" follows the
// digits. The total row comes last, and stands alone when no fight was read.
void print_markdown(const std::map<std::string, Summary>& by_year, const Summary& all) {
  std::cout << "| year | fights | coverage | impossible | Brier | damage MAE |\n"
               "|---|---|---|---|---|---|\n";
  auto row = [](const std::string& name, const Summary& s) {
    std::cout << "| " << name << " | " << s.fights << " | " << fixed(s.coverage(), 2) << " | " << s.impossible
              << " | " << fixed(s.brier(), 3) << " | " << fixed(s.damage_mae(), 2) << " |\n";
  };
  for (const auto& [year, s] : by_year) row(year, s);
  row("all", all);
}

}  // namespace

int main(int argc, char** argv) {
  kvn_sim::Options opts;
  // hardware_concurrency() may return 0 when it cannot tell. That gives -1 here, which max() lifts
  // to 1; with 8 cores the default is 7.
  opts.threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  bool json = false, markdown = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--markdown") {
      markdown = true;
    } else if ((arg == "--runs" || arg == "--seed" || arg == "--threads") && i + 1 < argc) {
      char* end = nullptr;
      const long long v = std::strtoll(argv[++i], &end, 10);
      // A character left at end means the value was not a plain number, as in "10x". A seed may be
      // 0, but runs and threads start at 1.
      if (!end || *end || v < (arg == "--seed" ? 0 : 1)) return usage();
      // The value is capped while it is still a long long, so the cast to int cannot overflow.
      if (arg == "--runs") opts.runs = static_cast<int>(std::min(v, 100000000LL));
      else if (arg == "--seed") opts.seed = static_cast<std::uint64_t>(v);
      else opts.threads = static_cast<int>(std::min(v, 256LL));
    } else if (!arg.empty() && arg[0] == '-') {
      // Also reached by --runs, --seed or --threads as the last argument, since the branch above
      // needs a value after it.
      return usage();
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) return usage();

  Summary all;
  std::map<std::string, Summary> by_year;
  for (const auto& path : files) {
    std::vector<kvn_sim_check::RealFight> fights;
    // The first file that cannot be read ends the whole run with code 2. Lines already printed for
    // earlier files stand, but no summary follows.
    try {
      fights = kvn_sim_check::read_fights(path);
    } catch (const std::exception& e) {
      std::cerr << "kvn-sim-check: " << e.what() << '\n';
      return 2;
    }
    for (const auto& f : fights) {
      // Every fight uses the same options, seed included, so its odds do not depend on which files
      // or fights came before it.
      const auto odds = kvn_sim::simulate(kvn_sim::combat_from_json(f.combat), opts);
      const auto scored = kvn_sim_check::score(odds, f.outcome, f.damage);
      all.add(scored);
      // The same score goes into both totals, so the "all" row covers exactly the fights of the
      // year rows. A year seen for the first time starts from an empty Summary.
      by_year[f.year].add(scored);
      if (json) {
        // The ordered type keeps the keys as written here. odds_to_json needs no namespace because
        // its argument's type lets the compiler find it in kvn_sim.
        nlohmann::ordered_json line = {{"file", f.file},     {"game", f.game},          {"round", f.round},
                                       {"outcome", f.outcome}, {"damage", f.damage},    {"win", odds.win},
                                       {"tie", odds.tie},     {"loss", odds.loss},
                                       {"damage_dealt", odds_to_json(odds)["damage_dealt"]},
                                       {"damage_taken", odds_to_json(odds)["damage_taken"]},
                                       {"modeled", odds.modeled}, {"unmodeled", odds.unmodeled},
                                       {"brier", scored.brier}, {"impossible", scored.impossible}};
        // Passed on only when the input has this key, so other lines carry no empty field.
        if (f.combat.contains("fighter")) line["fighter"] = f.combat["fighter"];
        std::cout << line.dump() << '\n';
      } else if (!markdown) {
        // The IMPOSSIBLE mark also needs a modeled fight, because score() sets the flag without
        // looking at that. The summary's count follows the same rule.
        std::cout << f.file << " game " << f.game << " round " << f.round << ": win " << fixed(odds.win, 3)
                  << " tie " << fixed(odds.tie, 3) << " loss " << fixed(odds.loss, 3) << " | actual " << f.outcome
                  << ' ' << f.damage << (scored.impossible && odds.modeled ? " IMPOSSIBLE" : "");
        if (!odds.modeled) {
          std::cout << " | not modelled:";
          for (const auto& id : odds.unmodeled) std::cout << ' ' << id;
        }
        std::cout << '\n';
      }
    }
  }
  if (markdown) {
    print_markdown(by_year, all);
  } else if (json) {
    // The totals are one last line under a single "summary" key, which lets a reader of the stream
    // tell them from the fight lines.
    std::cout << nlohmann::ordered_json{{"summary", summary_json(all)}}.dump() << '\n';
  } else {
    std::cout << "fights " << all.fights << ", coverage " << fixed(all.coverage(), 2) << ", impossible "
              << all.impossible << ", Brier " << fixed(all.brier(), 3) << ", damage MAE "
              << fixed(all.damage_mae(), 2) << '\n';
  }
  return 0;
}
