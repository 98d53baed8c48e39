/*
 * Finds a file below a prefix folder without letting any link lead outside it. look_up() walks the
 * path one component at a time, holding an open descriptor for each folder and expanding symbolic
 * links itself, and can create missing folders on the way. Its result is a Place: a file, a
 * missing entry or a refusal with its reason. owner_for() supplies the owner that created folders
 * should get.
 */
#include "kvn_overlay/prefix_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <vector>

namespace kvn::prefix_files {
namespace fs = std::filesystem;
using kvn_parser::UniqueFd;

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// readlinkat cuts long targets silently, so a completely filled buffer may be incomplete; it is
// doubled and read again until there is room to spare.
std::optional<std::string> read_link(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// `p`'s components below `base`, when `p` lies under it.
std::optional<std::deque<std::string>> below(const fs::path& p, const fs::path& base) {
  // Comparing whole components keeps /a/bc from counting as below /a/b, which a plain text prefix
  // test would allow.
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty() && std::next(bi) == base.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return std::nullopt;
  }
  std::deque<std::string> out;
  for (; pi != p.end(); ++pi) out.push_back(pi->string());
  return out;
}

Place refused(std::string why) {
  Place p;
  p.state = Place::State::Refused;
  p.why = std::move(why);
  return p;
}

// Creates the folder `name` in `parent` for `owner`; an empty text when done.
std::string make_folder(int parent, const std::string& name, const fs::path& shown, const Owner& owner) {
  if (::mkdirat(parent, name.c_str(), 0755) != 0) {
    // An existing entry is no error: look_up() examines the name again and applies its usual
    // checks to whatever is there.
    if (errno == EEXIST) return {};
    return "cannot create " + shown.string() + ": " + std::strerror(errno);
  }
  if (!owner.change) return {};
  // Ownership is changed through a descriptor opened with O_NOFOLLOW, so a link found under this
  // name is not followed. If that fails, the new folder is removed again.
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && ::fchown(fd.get(), owner.uid, owner.gid) == 0) return {};
  // Saved first, because unlinkat may overwrite errno.
  const int err = errno;
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  return "cannot give " + shown.string() + " to the prefix's owner (uid " + std::to_string(owner.uid) +
         "): " + std::strerror(err);
}

}  // namespace

Owner owner_for(const fs::path& root) {
  Owner o;
  struct stat st{};
  // Only a process running as root needs to hand folders over, and only when the prefix belongs to
  // another user.
  if (::geteuid() == 0 && ::stat(root.c_str(), &st) == 0 && st.st_uid != 0) {
    o.change = true;
    o.uid = st.st_uid;
    o.gid = st.st_gid;
  }
  return o;
}

// With `create_as` null nothing is created. Otherwise missing folders on the way are made for that
// owner, but never the last component, which is left to the caller.
Place look_up(const fs::path& root, const fs::path& path, const Owner* create_as) {
  // The prefix's own folder may be reached through links (a home on another
  // disk); everything below it may not leave it.
  UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) {
    if (errno == ENOENT) return {};
    return refused("cannot open " + root.string() + ": " + std::strerror(errno));
  }
  const fs::path lexical_root = root.lexically_normal();
  std::error_code ec;
  // Stays empty on failure. It lets an absolute link written with the prefix's resolved location
  // be accepted as well as one using the given path.
  const fs::path real_root = fs::canonical(root, ec);
  auto todo = below(path.lexically_normal(), lexical_root);
  if (!todo || todo->empty()) return refused(path.string() + " is not inside " + root.string());

  // The folders walked so far, the prefix first, and their names.
  std::vector<UniqueFd> folders;
  // `folders` and `at` move together: entering a folder extends both, ".." shortens both, and the
  // prefix stays at the bottom.
  folders.push_back(std::move(root_fd));
  fs::path at = lexical_root;
  auto restart_at_root = [&] {
    folders.resize(1);
    at = lexical_root;
  };
  int links = 0;
  while (!todo->empty()) {
    const std::string part = todo->front();
    todo->pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Relative link targets can bring in ".."; at the prefix itself it would step outside.
      if (folders.size() == 1) return refused("a link in " + path.string() + " leads out of " + root.string());
      folders.pop_back();
      at = at.parent_path();
      continue;
    }
    const bool last = todo->empty();
    const int parent = folders.back().get();
    struct stat st{};
    if (::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return refused("cannot look at " + (at / part).string() + ": " + std::strerror(errno));
      if (last || create_as == nullptr) {
        Place p;
        p.path = at / part;
        // A missing last component comes with its open folder and name; a missing folder further
        // up gives the path alone.
        if (last) {
          p.folder = UniqueFd(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
          p.name = part;
        }
        return p;
      }
      if (auto why = make_folder(parent, part, at / part, *create_as); !why.empty()) return refused(why);
      todo->push_front(part);  // looked at again, now that it exists
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      const auto target = read_link(parent, part);
      if (!target) return refused("cannot read the link " + (at / part).string() + ": " + std::strerror(errno));
      // The cap also ends links that point at each other.
      if (++links > kMaxLinks) return refused("too many links in " + path.string());
      const fs::path t(*target);
      std::deque<std::string> next;
      if (t.is_absolute()) {
        auto inside = below(t.lexically_normal(), lexical_root);
        if (!inside && !real_root.empty()) inside = below(t.lexically_normal(), real_root);
        if (!inside) {
          return refused("a link that leads out of " + root.string() + ": " + (at / part).string() + " -> " +
                         *target);
        }
        // The components found by below() count from the prefix, so the walk must start there
        // again.
        restart_at_root();
        next = std::move(*inside);
      } else {
        for (const auto& c : t) next.push_back(c.string());
      }
      // The target goes ahead of what remains. For a/b where b links to ../c/d, the list becomes
      // "..", "c", "d": the walk leaves a, enters c and looks for d.
      todo->insert(todo->begin(), next.begin(), next.end());
      continue;
    }
    if (last) {
      if (!S_ISREG(st.st_mode)) {
        const fs::path here = at / part;
        return refused(here == path.lexically_normal() ? "not a regular file"
                                                      : "a link to " + here.string() + ", not a regular file");
      }
      Place p;
      p.state = Place::State::File;
      // Duplicated because the descriptors in `folders` close on return, while the Place needs its
      // own.
      p.folder = UniqueFd(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
      p.name = part;
      p.path = at / part;
      p.st = st;
      return p;
    }
    if (!S_ISDIR(st.st_mode)) return refused((at / part).string() + " is not a folder");
    // If the entry has become a link since fstatat, O_NOFOLLOW makes the open fail instead of
    // following it.
    UniqueFd next(::openat(parent, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return refused("cannot open " + (at / part).string() + ": " + std::strerror(errno));
    folders.push_back(std::move(next));
    at /= part;
  }
  return refused(path.string() + " names a folder");
}

}  // namespace kvn::prefix_files
