// Files inside a game's Wine prefix, reached without leaving it.
//
// The log setup assistant may run as root over a prefix that someone else
// owns and can fill with links. A path is therefore walked one component at a
// time from the prefix's folder, never following a link blindly: a link is
// read and followed only while its target stays inside the prefix, folders the
// walk creates belong to the prefix's owner, and the file at the end is only
// ever a regular file. Everything is done relative to the opened folders, so
// nothing swapped in between two steps is followed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include <kvn_parser/regular_file.hpp>

namespace kvn::prefix_files {

// Who new folders and files in a prefix belong to: its folder's owner, when
// this process runs as root and the prefix is someone else's.
struct Owner {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
};
Owner owner_for(const std::filesystem::path& root);

// Where a file is, once its path was walked.
struct Place {
  enum class State { File, Missing, Refused };
  State state = State::Missing;
  kvn_parser::UniqueFd folder;  // File, Missing with `folder` open: the folder that holds (or would hold) it
  std::string name;             // its name in that folder
  std::filesystem::path path;   // where it is, links inside the prefix resolved
  struct stat st{};             // File: what it is
  std::string why;              // Refused (and a failed folder creation): the reason, e.g.
                                // "a link that leads out of /home/a/.wine (to /etc/passwd)"
};

// Walks `path`, which lies under `root`, from `root`. Links are followed while
// they stay inside `root`; a link that leaves it, a link loop, something at
// the end that is not a regular file, or a component that is not a folder,
// refuses the path. Missing folders are created (given to `create_as` when it
// says so) only when `create_as` is given; otherwise a missing folder makes
// the file Missing without a `folder`.
Place look_up(const std::filesystem::path& root, const std::filesystem::path& path, const Owner* create_as = nullptr);

}  // namespace kvn::prefix_files
