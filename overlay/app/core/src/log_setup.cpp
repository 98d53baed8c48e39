#include "kvn_overlay/log_setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include <kvn_parser/watch.hpp>

namespace kvn::log_setup {
namespace fs = std::filesystem;

const std::vector<Setting> kPowerSettings = {
    {"LogLevel", "1"},
    {"FilePrinting", "true"},
    {"ConsolePrinting", "false"},
    {"ScreenPrinting", "false"},
    {"Verbose", "true"},
};
const std::vector<Setting> kLogSettings = {{"FileSizeLimit.Int", "-1"}};

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// One line of the text: its content and its line ending ("", "\n" or "\r\n").
struct Line {
  std::string_view content;
  std::string_view ending;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back({text, {}});
      break;
    }
    const std::size_t end = nl > 0 && text[nl - 1] == '\r' ? nl - 1 : nl;
    out.push_back({text.substr(0, end), text.substr(end, nl + 1 - end)});
    text.remove_prefix(nl + 1);
  }
  return out;
}

// What a line is, for the parts of the INI form the game uses.
struct Parsed {
  enum class Kind { Other, Section, Key } kind = Kind::Other;
  std::string_view name;   // section or key name
  std::string_view value;  // Key: the value, trimmed
  std::size_t value_at = 0;  // Key: where the value starts in the line
};

Parsed parse(std::string_view content, bool first) {
  if (first && content.starts_with(kBom)) {
    Parsed p = parse(content.substr(kBom.size()), false);
    p.value_at += kBom.size();
    return p;
  }
  const std::string_view t = trim(content);
  if (t.empty() || t.front() == ';' || t.front() == '#') return {};
  if (t.front() == '[') {
    const auto close = t.find(']');
    if (close == std::string_view::npos) return {};
    return {Parsed::Kind::Section, trim(t.substr(1, close - 1)), {}, 0};
  }
  const auto eq = content.find('=');
  if (eq == std::string_view::npos) return {};
  std::size_t at = eq + 1;
  while (at < content.size() && kBlanks.find(content[at]) != std::string_view::npos) ++at;
  return {Parsed::Kind::Key, trim(content.substr(0, eq)), trim(content.substr(eq + 1)), at};
}

const Setting* find_setting(const std::vector<Setting>& settings, std::string_view key) {
  for (const auto& s : settings) {
    if (iequals(s.key, key)) return &s;
  }
  return nullptr;
}

std::string os_error(int err) { return std::strerror(err); }

// The file's bytes; nullopt with `err` set when it cannot be read.
std::optional<std::string> read_file(const fs::path& path, int& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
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

// Keeps the current file under a free "<name>.bak-<stamp>[-N]" name.
std::optional<fs::path> keep_backup(const fs::path& path, const std::string& when, std::string& error) {
  for (int n = 1; n < 100; ++n) {
    fs::path bak = path;
    bak += ".bak-" + when + (n > 1 ? "-" + std::to_string(n) : "");
    if (::link(path.c_str(), bak.c_str()) == 0) return bak;
    if (errno == EEXIST) continue;
    // A file system without hard links: copy it.
    std::error_code ec;
    if (fs::copy_file(path, bak, fs::copy_options::none, ec)) return bak;
    if (ec == std::errc::file_exists) continue;
    error = "cannot keep the previous file: " + ec.message();
    return std::nullopt;
  }
  error = "cannot keep the previous file: too many backups";
  return std::nullopt;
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
  return c.log_configs.empty() && c.installation.kind == "KVN_LOGS_DIR";
}

// The Wine prefix's users folder, named when it holds no user to configure.
fs::path users_folder(const kvn_parser::Installation& inst) {
  fs::path prefix;
  fs::path found;
  for (const auto& part : inst.folder) {
    if (part == "drive_c" && !prefix.empty()) found = prefix / "drive_c" / "users";
    prefix /= part;
  }
  return found;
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
  }
}

}  // namespace

SectionCheck check_section(std::string_view text, std::string_view section, const std::vector<Setting>& settings) {
  SectionCheck check;
  std::vector<std::optional<std::string_view>> values(settings.size());
  bool inside = false;
  bool first = true;
  for (const Line& line : split_lines(text)) {
    const Parsed p = parse(line.content, first);
    first = false;
    if (p.kind == Parsed::Kind::Section) {
      inside = iequals(p.name, section);
      check.section_found = check.section_found || inside;
    } else if (p.kind == Parsed::Kind::Key && inside) {
      for (std::size_t i = 0; i < settings.size(); ++i) {
        if (iequals(settings[i].key, p.name)) values[i] = p.value;
      }
    }
  }
  if (!check.section_found) {
    check.problems.push_back("section missing");
    return check;
  }
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const auto& want = settings[i];
    if (!values[i]) {
      check.problems.push_back(std::string(want.key) + " missing");
    } else if (!iequals(*values[i], want.value)) {
      check.problems.push_back(std::string(want.key) + "=" + std::string(*values[i]) + " (wants " +
                               std::string(want.value) + ")");
    }
  }
  return check;
}

std::string complete_section(std::string_view text, std::string_view section, const std::vector<Setting>& settings) {
  if (check_section(text, section, settings).ok()) return std::string(text);
  const auto lines = split_lines(text);
  const std::string_view eol = !lines.empty() && lines.front().ending == "\r\n" ? "\r\n" : "\n";

  // Where the first matching section's settings end, and which keys it lacks.
  std::optional<std::size_t> insert_after;  // index of the line to insert after
  std::vector<bool> seen(settings.size(), false);
  bool inside = false;
  bool first_section_done = false;
  std::vector<std::string> rendered;
  rendered.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const Parsed p = parse(line.content, i == 0);
    std::string content(line.content);
    if (p.kind == Parsed::Kind::Section) {
      if (inside) first_section_done = true;
      inside = iequals(p.name, section);
      if (inside && !first_section_done && !insert_after) insert_after = i;
    } else if (p.kind == Parsed::Kind::Key && inside) {
      if (const Setting* s = find_setting(settings, p.name)) {
        seen[static_cast<std::size_t>(s - settings.data())] = true;
        if (!iequals(p.value, s->value)) {
          content = std::string(line.content.substr(0, p.value_at)) + std::string(s->value);
        }
      }
      if (!first_section_done) insert_after = i;
    }
    rendered.push_back(std::move(content));
  }

  std::string out;
  out.reserve(text.size() + 128);
  std::string added;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (!seen[i]) added += std::string(settings[i].key) + "=" + std::string(settings[i].value) + std::string(eol);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += rendered[i];
    if (insert_after && *insert_after == i && !added.empty()) {
      out += lines[i].ending.empty() ? std::string(eol) : std::string(lines[i].ending);
      out += added;
      // The line that was last without an ending now ends with the added ones.
      if (lines[i].ending.empty()) out.erase(out.size() - eol.size());
    } else {
      out += lines[i].ending;
    }
  }
  if (!insert_after) {
    if (!out.empty() && lines.back().ending.empty()) out += eol;
    if (!out.empty() && !trim(lines.back().content).empty()) out += eol;
    out += "[" + std::string(section) + "]" + std::string(eol) + added;
  }
  return out;
}

FileCheck check_file(const fs::path& path, std::string_view section, const std::vector<Setting>& settings) {
  FileCheck f{path, FileCheck::State::Ok, {}};
  int err = 0;
  const auto text = read_file(path, err);
  if (!text) {
    if (err == ENOENT || err == ENOTDIR) {
      f.state = FileCheck::State::Missing;
    } else {
      f.state = FileCheck::State::Unreadable;
      f.problems.push_back(os_error(err));
    }
    return f;
  }
  const SectionCheck c = check_section(*text, section, settings);
  if (!c.ok()) {
    f.state = FileCheck::State::Incomplete;
    f.problems = c.problems;
  }
  return f;
}

FixResult fix_file(const fs::path& given, std::string_view section, const std::vector<Setting>& settings,
                   std::chrono::system_clock::time_point now) {
  FixResult r{given, FixResult::Outcome::Failed, {}, {}};
  // A link stays a link: write where it points.
  std::error_code ec;
  fs::path path = given;
  if (fs::is_symlink(fs::symlink_status(given, ec))) {
    path = fs::weakly_canonical(given, ec);
    if (ec) {
      r.error = ec.message();
      return r;
    }
  }
  ec.clear();
  int err = 0;
  const auto old = read_file(path, err);
  if (!old && err != ENOENT) {
    r.error = os_error(err);
    return r;
  }
  const std::string text = complete_section(old.value_or(""), section, settings);
  if (old && text == *old) {
    r.outcome = FixResult::Outcome::Unchanged;
    return r;
  }
  struct stat st{};
  const bool existed = old && ::stat(path.c_str(), &st) == 0;
  // The owner's write bit decides, also for root: a file made read-only on
  // purpose is not replaced behind the user's back.
  if (existed && ((st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0)) {
    r.error = "read-only";
    return r;
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    r.error = "cannot create " + path.parent_path().string() + ": " + ec.message();
    return r;
  }
  std::string tmp = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    r.error = os_error(errno);
    return r;
  }
  const mode_t mode = existed ? (st.st_mode & 07777) : 0644;
  bool ok = write_all(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // Keeps the owner when run as root; for anyone else the file is theirs anyway.
  if (ok && existed && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
  }
  int write_err = errno;
  ::close(fd);
  if (ok && existed) {
    std::string why;
    if (auto bak = keep_backup(path, stamp(now), why)) {
      r.backup = *bak;
    } else {
      ok = false;
      r.error = why;
    }
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    write_err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    if (!r.backup.empty()) ::unlink(r.backup.c_str());
    r.backup.clear();
    if (r.error.empty()) r.error = os_error(write_err);
    return r;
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
  d.logs_dir = kvn_parser::choose_logs_dir(installations);
  for (const auto& inst : installations) {
    InstallationCheck c;
    c.installation = inst;
    for (const auto& path : inst.log_configs) c.log_configs.push_back(check_file(path, "Power", kPowerSettings));
    c.client_config = check_file(inst.folder / "client.config", "Log", kLogSettings);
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
    out.push_back(
        "installation: none found (looked for Hearthstone in /Applications, the Wine prefixes ~/.wine and "
        "~/Games/*, and the Bottles bottles; KVN_LOGS_DIR names a logs folder)");
    return out;
  }
  for (const auto& c : d.installations) {
    const auto& inst = c.installation;
    out.push_back("installation: " + inst.folder.string() + " (" + inst.kind + ")");
    if (log_config_unknown(c)) {
      out.push_back("log.config: not checked (KVN_LOGS_DIR lies outside a Wine prefix)");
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
    FixResult r = fix_file(f.path, section, settings, now);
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
  return report;
}

int run_doctor(bool apply_fix, std::FILE* out) {
  const auto places = kvn_parser::search_places();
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

int print_logs_dir(std::FILE* out, std::FILE* err) {
  const auto installations = kvn_parser::find_installations(kvn_parser::search_places());
  if (installations.empty()) {
    std::fprintf(err, "kvn-overlay: the game was not found (kvn-overlay --doctor says where it looked)\n");
    return 2;
  }
  std::fprintf(out, "%s\n", kvn_parser::choose_logs_dir(installations).c_str());
  std::fflush(out);
  return 0;
}

fs::path logs_dir_to_follow(std::stop_token stop, std::chrono::milliseconds every) {
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    const auto installations = kvn_parser::find_installations(kvn_parser::search_places());
    if (!installations.empty() || stop.stop_requested()) return kvn_parser::choose_logs_dir(installations);
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, every, [] { return false; });
  }
}

Status status(const Diagnosis& d) {
  Status s;
  if (d.installations.empty()) {
    s.state = "not_found";
    return s;
  }
  const InstallationCheck* followed = &d.installations.front();
  for (const auto& c : d.installations) {
    if (c.installation.logs_dir == d.logs_dir) {
      followed = &c;
      break;
    }
  }
  if (!followed->set_up()) {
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
  return {{"state", s.state}, {"detail", s.detail}, {"folder", s.folder.string()}};
}

}  // namespace

kvn_shell::Json status_json() { return to_json(status(diagnose(kvn_parser::search_places()))); }

void enable_logging(kvn_shell::Responder& responder) {
  const auto places = kvn_parser::search_places();
  const Diagnosis before = diagnose(places);
  if (exit_status(before) == 2) return responder.reject("game not found");
  const FixReport r = fix(before, std::chrono::system_clock::now());
  for (const auto& result : r.results) {
    if (result.outcome == FixResult::Outcome::Failed)
      return responder.reject("cannot fix " + result.path.string() + ": " + result.error);
  }
  responder.resolve({{"changed", r.changed()}, {"status", to_json(status(diagnose(places)))}});
}

}  // namespace kvn::log_setup
