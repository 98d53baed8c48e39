// Links handed from the front executable to the overlay it starts: through a
// pipe named by KVN_LINKS_FD, never on the command line, which every local
// user can read in /proc/PID/cmdline.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvn_desktop {

// The most the links of one launch may hold (the running overlay takes no more).
inline constexpr std::size_t kMaxLinkBytes = 60 * 1024;

// Writes the links (one a line) into a new pipe and sets KVN_LINKS_FD to its
// reading end, which stays open across exec. The error text when they are too
// long or the pipe cannot be made.
std::optional<std::string> pass_links(const std::vector<std::string>& links);

// The links of KVN_LINKS_FD, read once: the variable is removed and the pipe
// closed, so nothing started later inherits them. Only a pipe is read.
std::vector<std::string> take_passed_links();

}  // namespace kvn_desktop
