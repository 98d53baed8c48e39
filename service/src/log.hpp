// The service's own lines on stderr (storage errors, 5xx answers, refused
// connections). Each line goes out in one
// write, so lines of several threads never mix, and control characters are
// escaped, so no value can start a line of its own.
#pragma once

#include <string>
#include <string_view>

namespace kvn_service {

// "kvn-service: " + text, on stderr.
void log_line(std::string_view text);

// All of `line` to `fd`, in one write unless it is cut short; gives up
// silently when nothing can be written.
void write_whole(int fd, std::string_view line);

// Control characters as \xNN, so the text stays one line.
std::string one_line(std::string_view text);

}  // namespace kvn_service
