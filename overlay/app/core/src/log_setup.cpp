#include "kvn_overlay/log_setup.hpp"
#include "kvn_overlay/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

#include <kvn_parser/regular_file.hpp>
#include <kvn_parser/watch.hpp>

#include "kvn_overlay/kept_aside.hpp"
#include "kvn_overlay/prefix_files.hpp"
#include "kvn_parser/os_error.hpp"

namespace kvn::log_setup {
namespace fs = std::filesystem;

namespace {

using kvn_parser::os_error;

using prefix_files::Place;

// A real log.config or client.config is a few hundred bytes.
constexpr std::uintmax_t kMaxConfigBytes = std::uintmax_t{1} << 20;

// What stands at a settings file's place, and its bytes when it was read.
struct Current {
  Place place;
  std::optional<std::string> text;
  FileCheck::State state = FileCheck::State::Missing;  // Ok: read; Refused or Unreadable: see `why`
  std::string why;
};

Current read_current(const fs::path& root, const fs::path& path) {
  Current c{prefix_files::look_up(root, path), {}, FileCheck::State::Missing, {}};
  if (c.place.state == Place::State::Refused) {
    c.state = FileCheck::State::Refused;
    c.why = c.place.why;
  }
  if (c.place.state != Place::State::File) return c;
  const auto opened = kvn_parser::open_regular_file(c.place.folder.get(), c.place.name.c_str(), kMaxConfigBytes,
                                                    /*follow_links=*/false);
  std::string text;
  if (!opened) {
    using Refusal = kvn_parser::RegularFile::Refusal;
    c.state = opened.refusal == Refusal::failed ? FileCheck::State::Unreadable : FileCheck::State::Refused;
    c.why = opened.why();
    if (opened.refusal == Refusal::too_large) c.why += ", not read";
  } else if (!kvn_parser::read_to_end(opened, text)) {
    c.state = FileCheck::State::Unreadable;
    c.why = os_error(errno);
  } else {
    c.state = FileCheck::State::Ok;
    c.text = std::move(text);
  }
  return c;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Copies the file `name` in `dir` to `copy`, keeping its owner where this
// process may set it.
bool copy_file_at(int dir, const std::string& name, const std::string& copy, const struct stat& st) {
  const auto from = kvn_parser::open_regular_file(dir, name.c_str(), kMaxConfigBytes, /*follow_links=*/false);
  std::string bytes;
  if (!from || !kvn_parser::read_to_end(from, bytes)) return false;
  kvn_parser::UniqueFd to(
      ::openat(dir, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
  if (!to) return false;
  if (::geteuid() == 0 && ::fchown(to.get(), st.st_uid, st.st_gid) != 0) {
    ::unlinkat(dir, copy.c_str(), 0);
    return false;
  }
  if (!write_all(to.get(), bytes)) {
    ::unlinkat(dir, copy.c_str(), 0);
    errno = EIO;
    return false;
  }
  return true;
}

// Keeps the current file under a free "<name>.bak-<UTC time>[-N]" name beside it.
std::optional<std::string> keep_backup(const Place& place, std::chrono::system_clock::time_point now,
                                       std::string& error) {
  const int dir = place.folder.get();
  const auto kept = keep_aside(
      place.name, "bak",
      [&](const std::string& bak) {
        if (::linkat(dir, place.name.c_str(), dir, bak.c_str(), 0) == 0) return 0;
        if (errno == EEXIST) return EEXIST;
        // A file system without hard links: copy it.
        return copy_file_at(dir, place.name, bak, place.st) ? 0 : errno;
      },
      now);
  if (!kept) error = "cannot keep the previous file: " + (errno == EEXIST ? std::string("too many backups") : os_error(errno));
  return kept;
}

// A free temporary name beside the file, created empty and private.
kvn_parser::UniqueFd make_temporary(const Place& place, std::string& name) {
  static thread_local std::mt19937 rng(std::random_device{}());
  for (int tries = 0; tries < 100; ++tries) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp-%06x", static_cast<unsigned>(rng() & 0xffffff));
    name = place.name + suffix;
    kvn_parser::UniqueFd fd(
        ::openat(place.folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return kvn_parser::UniqueFd();
}

// Control characters written as escapes, so a folder's name cannot break a
// line of the report in two or forge one.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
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

bool log_config_unknown(const InstallationCheck& c) {
  // Outside a Wine prefix there is no knowing which user's log.config the game reads.
  return c.log_configs.empty() && (c.installation.kind == "KVN_LOGS_DIR" || c.installation.kind == "Game folder");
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
  if (auto prefix = kvn_parser::wine_prefix_of(file)) return *prefix;
  if (!places.home.empty()) {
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

FileCheck check_file(const fs::path& root, const fs::path& path, std::string_view section,
                     const std::vector<Setting>& settings) {
  FileCheck f{path, root, FileCheck::State::Ok, {}};
  const Current c = read_current(root, path);
  f.state = c.state;
  if (!c.why.empty()) f.problems.push_back(c.why);
  if (c.text) {
    const SectionCheck check = check_section(*c.text, section, settings);
    if (!check.ok()) {
      f.state = FileCheck::State::Incomplete;
      f.problems = check.problems;
    }
  }
  return f;
}

FixResult fix_file(const fs::path& root, const fs::path& given, std::string_view section,
                   const std::vector<Setting>& settings, std::chrono::system_clock::time_point now) {
  FixResult r{given, FixResult::Outcome::Failed, {}, {}};
  Current cur = read_current(root, given);
  if (cur.state == FileCheck::State::Refused || cur.state == FileCheck::State::Unreadable) {
    r.error = cur.why;
    return r;
  }
  const bool existed = cur.text.has_value();
  const std::string text = complete_section(cur.text.value_or(""), section, settings);
  if (existed && text == *cur.text) {
    r.outcome = FixResult::Outcome::Unchanged;
    return r;
  }
  // A link inside the prefix stays a link: the file it names is written.
  const prefix_files::Owner owner = prefix_files::owner_for(root);
  Place place = existed ? std::move(cur.place) : prefix_files::look_up(root, given, &owner);
  if (place.state == Place::State::Refused) {
    r.error = place.why;
    return r;
  }
  if (place.state != (existed ? Place::State::File : Place::State::Missing) || !place.folder) {
    r.error = "changed while being fixed";
    return r;
  }
  const int dir = place.folder.get();
  const struct stat& st = place.st;
  // The owner's write bit decides, also for root: a file made read-only on
  // purpose is not replaced behind the user's back.
  if (existed && ((st.st_mode & S_IWUSR) == 0 || ::faccessat(dir, place.name.c_str(), W_OK, 0) != 0)) {
    r.error = "read-only";
    return r;
  }
  // The file keeps its owner; a new one (or one root left in someone else's
  // prefix) belongs to the prefix's owner.
  std::optional<std::pair<uid_t, gid_t>> owned_by;
  if (owner.change && (!existed || st.st_uid == 0)) {
    owned_by.emplace(owner.uid, owner.gid);
  } else if (existed) {
    owned_by.emplace(st.st_uid, st.st_gid);
  }
  std::string tmp;
  kvn_parser::UniqueFd fd = make_temporary(place, tmp);
  if (!fd) {
    r.error = os_error(errno);
    return r;
  }
  const mode_t mode = existed ? (st.st_mode & 07777) : 0644;
  bool ok = write_all(fd.get(), text) && ::fchmod(fd.get(), mode) == 0;
  int write_err = errno;
  if (ok && owned_by && ::fchown(fd.get(), owned_by->first, owned_by->second) != 0 && ::geteuid() == 0) {
    ok = false;
    r.error = "cannot give " + place.path.string() + " to the prefix's owner (uid " +
              std::to_string(owned_by->first) + "): " + os_error(errno);
  }
  if (ok && ::fsync(fd.get()) != 0) {
    ok = false;
    write_err = errno;
  }
  fd.reset();
  std::string bak;
  if (ok && existed) {
    std::string why;
    if (auto kept = keep_backup(place, now, why)) {
      bak = *kept;
    } else {
      ok = false;
      r.error = why;
    }
  }
  if (ok && ::renameat(dir, tmp.c_str(), dir, place.name.c_str()) != 0) {
    ok = false;
    write_err = errno;
  }
  if (!ok) {
    ::unlinkat(dir, tmp.c_str(), 0);
    if (!bak.empty()) ::unlinkat(dir, bak.c_str(), 0);
    if (r.error.empty()) r.error = os_error(write_err);
    return r;
  }
  if (!bak.empty()) {
    // The previous file lives on as the backup only: root's leftover goes to the owner too.
    if (owner.change && st.st_uid == 0) ::fchownat(dir, bak.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW);
    r.backup = place.path.parent_path() / bak;
  }
  r.outcome = existed ? FixResult::Outcome::Updated : FixResult::Outcome::Created;
  return r;
}

bool InstallationCheck::set_up() const {
  if (client_config.state != FileCheck::State::Ok) return false;
  if (log_configs.empty()) return log_config_unknown(*this);
  return std::all_of(log_configs.begin(), log_configs.end(),
                     [](const FileCheck& f) { return f.state == FileCheck::State::Ok; });
}

Diagnosis diagnose(const kvn_parser::SearchPlaces& places) {
  Diagnosis d;
  const auto installations = kvn_parser::find_installations(places);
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
      if (!ec) c.power_log_written = t;
    }
    d.installations.push_back(std::move(c));
  }
  return d;
}

int exit_status(const Diagnosis& d) {
  if (d.installations.empty()) return 2;
  return std::all_of(d.installations.begin(), d.installations.end(),
                     [](const InstallationCheck& c) { return c.set_up(); })
             ? 0
             : 1;
}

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
    if (log_config_unknown(c)) {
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
  switch (exit_status(d)) {
    case 0:
      out.push_back("result: logging is set up");
      break;
    default:
      out.push_back("result: logging needs fixing (kvn-overlay --doctor --fix)");
      break;
  }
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
  if (report.changed()) report.lines.push_back("Restart Hearthstone so it picks up the change.");
  for (auto& line : report.lines) line = printable(line);
  return report;
}

kvn_parser::SearchPlaces search_places(kvn_shell::App& app) {
  auto places = kvn_parser::search_places();
  if (auto store = app.try_state<settings::Store>()) {
    std::lock_guard lock(store->mutex);
    if (store->settings.game_folder) places.game_folder = *store->settings.game_folder;
  }
  return places;
}

kvn_parser::SearchPlaces search_places(const fs::path& settings_file) {
  auto places = kvn_parser::search_places();
  if (auto folder = settings::game_folder_in(settings_file)) places.game_folder = *folder;
  return places;
}

std::string looked_in(const kvn_parser::SearchPlaces& places) {
  std::string text = (places.applications / "Hearthstone").string() +
                     " and Program Files*/Hearthstone in the Wine prefixes ~/.wine, ~/Games/* (Lutris) and the "
                     "Bottles bottles";
  if (!places.game_folder.empty())
    text = places.game_folder.string() + " (the game folder chosen: no game there), " + text;
  return text;
}

int run_doctor(bool apply_fix, const kvn_parser::SearchPlaces& places, std::FILE* out) {
  Diagnosis d = diagnose(places);
  std::vector<std::string> lines;
  if (apply_fix && exit_status(d) == 1) {
    const FixReport r = fix(d, std::chrono::system_clock::now());
    d = diagnose(places);
    lines = describe(d, fs::file_time_type::clock::now());
    lines.insert(lines.end(), r.lines.begin(), r.lines.end());
  } else {
    lines = describe(d, fs::file_time_type::clock::now());
    if (apply_fix && exit_status(d) == 0) lines.push_back("nothing to fix");
  }
  for (const auto& line : lines) std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
  return exit_status(d);
}

int print_logs_dir(const kvn_parser::SearchPlaces& places, std::FILE* out, std::FILE* err) {
  const auto installations = kvn_parser::find_installations(places);
  if (installations.empty()) {
    std::fprintf(err, "kvn-overlay: the game was not found (kvn-overlay --doctor says where it looked)\n");
    return 2;
  }
  std::fprintf(out, "%s\n", kvn_parser::choose_logs_dir(installations).c_str());
  std::fflush(out);
  return 0;
}

fs::path logs_dir_to_follow(std::stop_token stop, const std::function<kvn_parser::SearchPlaces()>& places,
                            std::chrono::milliseconds every) {
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    const auto installations = kvn_parser::find_installations(places());
    if (!installations.empty() || stop.stop_requested()) return kvn_parser::choose_logs_dir(installations);
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, every, [] { return false; });
  }
}

Status status(const Diagnosis& d) {
  Status s;
  if (d.installations.empty()) {
    s.state = "not_found";
    s.looked = d.looked;
    return s;
  }
  const InstallationCheck* followed = &d.installations.front();
  for (const auto& c : d.installations) {
    if (c.installation.logs_dir == d.logs_dir) {
      followed = &c;
      break;
    }
  }
  if (followed->installation.kind != "KVN_LOGS_DIR" && !followed->set_up()) {
    s.state = "logging_off";
    s.detail = followed->client_config.state == FileCheck::State::Ok ? "log_config" : "size_cap";
    const bool logs_off = !log_config_unknown(*followed) &&
                          (followed->log_configs.empty() ||
                           std::any_of(followed->log_configs.begin(), followed->log_configs.end(),
                                       [](const FileCheck& f) { return f.state != FileCheck::State::Ok; }));
    if (logs_off) s.detail = "log_config";
    return s;
  }
  if (followed->power_log) {
    s.state = "following";
    s.folder = followed->power_log->parent_path();
  } else {
    s.state = "waiting";
  }
  return s;
}

namespace {

kvn_shell::Json to_json(const Status& s) {
  kvn_shell::Json j = {{"state", s.state}, {"detail", s.detail}, {"folder", s.folder.string()}};
  if (!s.looked.empty()) j["looked"] = s.looked;
  return j;
}

}  // namespace

kvn_shell::Json status_json(const kvn_parser::SearchPlaces& places) {
  return to_json(status(diagnose(places)));
}

void enable_logging(const kvn_parser::SearchPlaces& places, kvn_shell::Responder& responder) {
  const Diagnosis before = diagnose(places);
  if (exit_status(before) == 2) return responder.reject("game not found");
  const FixReport r = fix(before, std::chrono::system_clock::now());
  for (const auto& result : r.results) {
    if (result.outcome == FixResult::Outcome::Failed)
      return responder.reject("cannot fix " + result.path.string() + ": " + result.error);
  }
  responder.resolve({{"changed", r.changed()}, {"status", status_json(places)}});
}

}  // namespace kvn::log_setup
