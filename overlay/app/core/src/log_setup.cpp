/*
 * Finds the game's installations, checks whether their config files make it write a full log,
 * reports the result as lines of text and repairs the files on request. diagnose collects the
 * facts once; exit_status, describe and fix then work from that Diagnosis without searching again.
 * set_up decides for a single installation and exit_status for all of them. Separate helpers build
 * the search places and wait for an installation to appear.
 */
#include "kvn_overlay/log_setup.hpp"
#include "kvn_overlay/settings.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <kvn_parser/watch.hpp>

namespace kvn::log_setup {
namespace fs = std::filesystem;

namespace {

// Control characters written as escapes, so a folder's name cannot break a
// line of the report in two or forge one.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters. Unsigned, the bytes of a UTF-8 name go through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// Whole units, rounded down: 7199 seconds give "1 h ago". A time in the future counts as less than
// a second and gives "just now".
std::string age_text(fs::file_time_type written, fs::file_time_type now) {
  using namespace std::chrono;
  const auto s = duration_cast<seconds>(now - written).count();
  if (s < 1) return "just now";
  if (s < 60) return std::to_string(s) + " s ago";
  if (s < 3600) return std::to_string(s / 60) + " min ago";
  if (s < 86400) return std::to_string(s / 3600) + " h ago";
  const auto days = s / 86400;
  return std::to_string(days) + (days == 1 ? " day ago" : " days ago");
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// The Wine prefix's users folder, named when it holds no user to configure.
fs::path users_folder(const kvn_parser::Installation& inst) {
  const auto prefix = kvn_parser::wine_prefix_of(inst.folder);
  return prefix ? *prefix / "drive_c" / "users" : fs::path();
}

// The folder nothing outside of which is read or written for `file`: its
// Wine prefix; else (macOS, KVN_LOGS_DIR outside a prefix) the home folder
// for the per-user file and the game's folder for the one beside the game.
fs::path root_for(const fs::path& file, const kvn_parser::SearchPlaces& places) {
  // The prefix comes first because it is the narrower limit when it lies within the home folder.
  if (auto prefix = kvn_parser::wine_prefix_of(file)) return *prefix;
  if (!places.home.empty()) {
    // Compares paths as text, after removing dot segments. With home /home/u, /home/u/a/b gives
    // a/b, which is inside; /opt/x gives ../../opt/x, whose first part shows it is outside.
    const auto rel = file.lexically_normal().lexically_relative(places.home.lexically_normal());
    if (!rel.empty() && *rel.begin() != "..") return places.home;
  }
  return file.parent_path();
}

void describe_file(const char* name, const FileCheck& f, std::string_view section, const char* why_missing,
                   std::vector<std::string>& out) {
  const std::string subject = std::string(name) + ": ";
  switch (f.state) {
    case FileCheck::State::Ok:
      out.push_back(subject + "ok: " + f.path.string());
      break;
    case FileCheck::State::Missing:
      out.push_back(subject + "missing: " + f.path.string() + " (" + why_missing + ")");
      break;
    case FileCheck::State::Incomplete:
      out.push_back(subject + "needs fixing: " + f.path.string() + ": [" + std::string(section) + "] " +
                    joined(f.problems));
      break;
    case FileCheck::State::Unreadable:
      out.push_back(subject + "cannot read " + f.path.string() + ": " + joined(f.problems));
      break;
    case FileCheck::State::Refused:
      out.push_back(subject + "left alone: " + f.path.string() + ": " + joined(f.problems));
      break;
  }
}

}  // namespace

// Having no log.config path is excused for these two kinds, where the place of the file cannot be
// told. For another kind it means there is no Windows user yet.
bool InstallationCheck::log_configs_unknown() const {
  return log_configs.empty() && (installation.kind == "KVN_LOGS_DIR" || installation.kind == "Game folder");
}

bool InstallationCheck::set_up() const {
  if (client_config.state != FileCheck::State::Ok) return false;
  // Must come before all_of, which is true for an empty list and would pass an installation that
  // has no user to configure.
  if (log_configs.empty()) return log_configs_unknown();
  return std::all_of(log_configs.begin(), log_configs.end(),
                     [](const FileCheck& f) { return f.state == FileCheck::State::Ok; });
}

Diagnosis diagnose(const kvn_parser::SearchPlaces& places) {
  Diagnosis d;
  const auto installations = kvn_parser::find_installations(places);
  // Filled just when nothing was found, the one case in which describe prints it.
  if (installations.empty()) d.looked = looked_in(places);
  d.logs_dir = kvn_parser::choose_logs_dir(installations);
  for (const auto& inst : installations) {
    InstallationCheck c;
    c.installation = inst;
    for (const auto& path : inst.log_configs)
      c.log_configs.push_back(check_file(root_for(path, places), path, "Power", kPowerSettings));
    const fs::path client = inst.folder / "client.config";
    c.client_config = check_file(root_for(client, places), client, "Log", kLogSettings);
    c.power_log = kvn_parser::newest_power_log(inst.logs_dir);
    std::error_code ec;
    if (c.power_log) {
      const auto t = fs::last_write_time(*c.power_log, ec);
      // The log can vanish after it was found; the time then stays empty and describe leaves out
      // the age.
      if (!ec) c.power_log_written = t;
    }
    d.installations.push_back(std::move(c));
  }
  return d;
}

// 2 means no installation, 0 that each one is set up, and 1 that at least one needs fixing.
// describe takes its closing line from the same value, so the text and the status agree.
int exit_status(const Diagnosis& d) {
  if (d.installations.empty()) return 2;
  return std::all_of(d.installations.begin(), d.installations.end(),
                     [](const InstallationCheck& c) { return c.set_up(); })
             ? 0
             : 1;
}

// Writes the report in a fixed order: per installation its folder, the config files and the log,
// then the folder followed and the result. The caller passes now, so one report measures ages from
// a single moment.
std::vector<std::string> describe(const Diagnosis& d, fs::file_time_type now) {
  std::vector<std::string> out;
  if (d.installations.empty()) {
    out.push_back(printable("installation: none found (looked in " + d.looked + "; " + std::string(kElsewhere) +
                            ")"));
    return out;
  }
  for (const auto& c : d.installations) {
    const auto& inst = c.installation;
    out.push_back("installation: " + inst.folder.string() + " (" + inst.kind + ")");
    if (c.log_configs_unknown()) {
      out.push_back("log.config: not checked (" + inst.kind + " lies outside a Wine prefix)");
    } else if (c.log_configs.empty()) {
      out.push_back("log.config: needs fixing: no Windows user in " + users_folder(inst).string() +
                    " (start the game once)");
    }
    for (const auto& f : c.log_configs) describe_file("log.config", f, "Power", "the game writes no Power.log", out);
    describe_file("client.config", c.client_config, "Log", "the game caps the log's size", out);
    if (c.power_log) {
      out.push_back("Power.log: " + c.power_log->string() +
                    (c.power_log_written ? ", written " + age_text(*c.power_log_written, now) : ""));
    } else {
      out.push_back("Power.log: none yet in " + inst.logs_dir.string());
    }
  }
  out.push_back("logs folder followed: " + d.logs_dir.string());
  // The early return above has dealt with status 2, so the default branch stands for 1.
  switch (exit_status(d)) {
    case 0:
      out.push_back("result: logging is set up");
      break;
    default:
      out.push_back("result: logging needs fixing (kvn-overlay --doctor --fix)");
      break;
  }
  // Escaping is done once on the finished lines, which covers paths and config values from
  // whichever helper put them there.
  for (auto& line : out) line = printable(line);
  return out;
}

bool FixReport::changed() const {
  return std::any_of(results.begin(), results.end(), [](const FixResult& r) {
    return r.outcome == FixResult::Outcome::Created || r.outcome == FixResult::Outcome::Updated;
  });
}

bool FixReport::failed() const {
  return std::any_of(results.begin(), results.end(),
                     [](const FixResult& r) { return r.outcome == FixResult::Outcome::Failed; });
}

// Hands each file that is not Ok to fix_file, including unreadable and refused ones, and records
// the outcome. A failure does not keep the remaining files from being tried. Unchanged files
// appear in results but get no line.
FixReport fix(const Diagnosis& d, std::chrono::system_clock::time_point now) {
  FixReport report;
  auto apply = [&](const FileCheck& f, std::string_view section, const std::vector<Setting>& settings) {
    if (f.state == FileCheck::State::Ok) return;
    FixResult r = fix_file(f.root, f.path, section, settings, now);
    switch (r.outcome) {
      case FixResult::Outcome::Created:
        report.lines.push_back("fixed: wrote " + r.path.string());
        break;
      case FixResult::Outcome::Updated:
        report.lines.push_back("fixed: updated " + r.path.string() + " (previous file kept as " +
                               r.backup.filename().string() + ")");
        break;
      case FixResult::Outcome::Failed:
        report.lines.push_back("cannot fix " + r.path.string() + ": " + r.error);
        break;
      case FixResult::Outcome::Unchanged:
        break;
    }
    report.results.push_back(std::move(r));
  };
  for (const auto& c : d.installations) {
    for (const auto& f : c.log_configs) apply(f, "Power", kPowerSettings);
    apply(c.client_config, "Log", kLogSettings);
  }
  // Said once however many files changed, and left out when none did.
  if (report.changed()) report.lines.push_back("Restart Hearthstone so it picks up the change.");
  for (auto& line : report.lines) line = printable(line);
  return report;
}

kvn_parser::SearchPlaces search_places(kvn_shell::App& app) {
  auto places = kvn_parser::search_places();
  if (auto shared = app.try_state<settings::SharedSettings>()) {
    // The settings are shared, so the folder is read and copied under their mutex. Without shared
    // settings or a chosen folder, the default places stand.
    std::lock_guard lock(shared->mutex);
    if (shared->settings.game_folder) places.game_folder = *shared->settings.game_folder;
  }
  return places;
}

// The variant for callers that have a settings file but no App.
kvn_parser::SearchPlaces search_places(const fs::path& settings_file) {
  auto places = kvn_parser::search_places();
  if (auto folder = settings::game_folder_in(settings_file)) places.game_folder = *folder;
  return places;
}

std::string looked_in(const kvn_parser::SearchPlaces& places) {
  std::string text = (places.applications / "Hearthstone").string() +
                     " and Program Files*/Hearthstone in the Wine prefixes ~/.wine, ~/Games/* (Lutris) and the "
                     "Bottles bottles";
  // The chosen folder is put in front of the usual places, so the user sees first that their own
  // choice holds no game.
  if (!places.game_folder.empty())
    text = places.game_folder.string() + " (the game folder chosen: no game there), " + text;
  return text;
}

// Blocks until an installation is found or a stop is requested. It asks for the places anew in
// each round, so a folder chosen meanwhile is noticed. After a stop the choice is made from an
// empty list.
fs::path logs_dir_to_follow(std::stop_token stop, const std::function<kvn_parser::SearchPlaces()>& places,
                            std::chrono::milliseconds every) {
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    const auto installations = kvn_parser::find_installations(places());
    if (!installations.empty() || stop.stop_requested()) return kvn_parser::choose_logs_dir(installations);
    std::unique_lock lock(mu);
    // Nothing notifies this condition variable; it serves as a sleep that the stop token can cut
    // short. The predicate is false throughout, so a spurious wake-up goes back to waiting for the
    // rest of the interval.
    cv.wait_for(lock, stop, every, [] { return false; });
  }
}

}  // namespace kvn::log_setup
