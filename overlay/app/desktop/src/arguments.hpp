// The process's arguments, with the links taken out of the process list.
#pragma once

#include <string>
#include <vector>

namespace kvn_desktop {

// Copies every argument, then overwrites each link ("kvn://connect?token=…",
// any argument that starts with a URL scheme) in place with NUL bytes, so
// /proc/PID/cmdline no longer shows it to other local users. The app runs
// on the copies. Call first thing in main().
class Arguments {
 public:
  Arguments(int argc, char** argv);
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  // Appends arguments that never were on the command line (links from a pipe).
  void add(const std::vector<std::string>& more);
  int argc() const { return static_cast<int>(owned_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> owned_;
  std::vector<char*> pointers_;
};

// Whether `arg` starts with "scheme:" (RFC 3986: a letter, then letters,
// digits, "+", "-" or ".").
bool is_link(const char* arg);

}  // namespace kvn_desktop
