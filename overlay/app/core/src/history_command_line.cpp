/*
 * Runs the history's command-line options without the overlay: importing logs and listing stored
 * games. `run_cli` picks the option, and both open the store in the data folder through the same
 * helper. Results go to `out`, while errors, notices and progress go to `err`, so the output can
 * be piped. The exit code is 0 for success, 1 for a failure and 2 for wrong usage.
 */
#include "kvn_overlay/history_command_line.hpp"

#include <algorithm>

#include "kvn_overlay/history_import.hpp"
#include "kvn_overlay/history_store.hpp"

namespace kvn::history {

namespace fs = std::filesystem;

namespace {

// Null means the store did not open, and the reason is already printed. A notice is printed too
// but does not stop the command.
std::unique_ptr<Store> open_store(const fs::path& data_dir, std::ostream& err) {
  std::string error;
  auto store = Store::open(data_dir / kFileName, &error);
  if (!store) {
    err << "kvn-overlay: cannot open the history: " << error << "\n";
  } else if (!store->notice().empty()) {
    err << "kvn-overlay: " << store->notice() << "\n";
  }
  return store;
}

int import_logs(const std::vector<std::string>& paths, const fs::path& data_dir, std::ostream& out,
                std::ostream& err, bool show_progress) {
  if (paths.empty()) {
    err << "usage: kvn-overlay --import-logs PATH...\n";
    return 2;
  }
  auto store = open_store(data_dir, err);
  if (!store) return 1;
  std::vector<fs::path> roots(paths.begin(), paths.end());
  const auto files = find_logs(roots);
  ImportCount count;
  try {
    count = import_files(*store, files, [&](std::size_t done, std::size_t total) {
      // The carriage return redraws the same terminal line, which is why a line break must follow
      // before other text is printed.
      if (show_progress) err << "\rreading logs: " << done << "/" << total << std::flush;
    });
  } catch (const std::exception& e) {
    if (show_progress) err << "\n";
    err << "kvn-overlay: " << e.what() << "\n";
    return 1;
  }
  if (show_progress && !files.empty()) err << "\n";
  for (const auto& e : count.errors) err << "kvn-overlay: " << e << "\n";
  out << count.added << (count.added == 1 ? " game" : " games") << " added, " << count.existing
      << " already recorded\n";
  // Errors from single files give 1 even when games from other files were added.
  return count.errors.empty() ? 0 : 1;
}

int list_history(bool json, const fs::path& data_dir, std::ostream& out, std::ostream& err) {
  auto store = open_store(data_dir, err);
  if (!store) return 1;
  try {
    for (const auto& game : store->games()) {
      if (json) {
        out << history_json(game).dump() << "\n";
      } else {
        const auto& g = game.record;
        // A missing start time falls back to the first timestamp, and a missing placement or hero
        // prints "-". The unary plus promotes a byte-sized number, which would otherwise print as
        // a character.
        out << (g.started.empty() ? g.first_timestamp : g.started) << "  "
            << (g.placement ? std::to_string(+*g.placement) : "-") << "  " << (g.hero.empty() ? "-" : g.hero)
            << "  turns " << g.turns << "  tier " << +g.tier << "\n";
      }
    }
  } catch (const std::exception& e) {
    err << "kvn-overlay: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

// No value means that the arguments name no history option and the caller decides what happens
// next. Only the first argument is looked at to choose one.
std::optional<int> run_cli(const std::vector<std::string>& args, const fs::path& data_dir, std::ostream& out,
                           std::ostream& err, bool show_progress) {
  if (args.empty()) return std::nullopt;
  if (args[0] == "--import-logs") {
    return import_logs({args.begin() + 1, args.end()}, data_dir, out, err, show_progress);
  }
  if (args[0] == "--history") {
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--json") {
        json = true;
      } else {
        err << "usage: kvn-overlay --history [--json]\n";
        return 2;
      }
    }
    return list_history(json, data_dir, out, err);
  }
  return std::nullopt;
}

}  // namespace kvn::history
