/*
 * Keeps its own copy of the command line and blanks link arguments in the original argv. The
 * copies are handed on as a null-terminated pointer array.
 */
#include "arguments.hpp"

#include <cstring>

namespace kvn_desktop {

namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// True for a letter, then letters, digits, "+", "-" or ".", up to a colon. So "a:b" and "C:\dir"
// count, "a/b:c" does not.
bool is_link(const char* arg) {
  if (!arg || !is_alpha(arg[0])) return false;
  for (const char* p = arg + 1; *p; ++p) {
    if (*p == ':') return true;
    if (!is_alpha(*p) && !is_digit(*p) && *p != '+' && *p != '-' && *p != '.') return false;
  }
  return false;
}

Arguments::Arguments(int argc, char** argv) {
  owned_.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) owned_.emplace_back(argv[i] ? argv[i] : "");
  // Runs after copying, so the copies keep the links.
  for (int i = 1; i < argc; ++i)
    if (is_link(argv[i])) std::memset(argv[i], 0, std::strlen(argv[i]));
  for (auto& s : owned_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

void Arguments::add(const std::vector<std::string>& more) {
  if (more.empty()) return;
  owned_.insert(owned_.end(), more.begin(), more.end());
  // Growing the vector can move the strings, so the old pointers are rebuilt.
  pointers_.clear();
  for (auto& s : owned_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

}  // namespace kvn_desktop
