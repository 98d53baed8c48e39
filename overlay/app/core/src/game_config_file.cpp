#include "kvn_overlay/game_config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include <kvn_parser/regular_file.hpp>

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

}  // namespace kvn::log_setup
