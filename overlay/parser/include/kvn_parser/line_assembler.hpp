// Splits a byte stream into whole lines, keeping an unfinished tail for later.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kvn_parser {

class LineAssembler {
 public:
  // Real lines are under 1 KiB; anything longer than this is not a log line
  // and is dropped whole so memory stays bounded.
  static constexpr std::size_t default_max_line = std::size_t{16} << 20;

  explicit LineAssembler(std::size_t max_line = default_max_line) : max_line_(max_line) {}

  // Calls on_line(std::string_view) for each line completed by `data`, newline
  // included, in order. An unfinished tail waits for the next call.
  template <class F>
  void push(std::string_view data, F&& on_line) {
    while (!data.empty()) {
      const void* nl = std::memchr(data.data(), '\n', data.size());
      if (nl == nullptr) {
        if (!discarding_) {
          if (pending_.size() + data.size() > max_line_) {
            drop_pending();
            discarding_ = true;
          } else {
            pending_.append(data);
          }
        }
        return;
      }
      const std::size_t len = static_cast<const char*>(nl) - data.data() + 1;
      const std::string_view piece = data.substr(0, len);
      data.remove_prefix(len);
      if (discarding_) {
        discarding_ = false;
      } else if (pending_.empty()) {
        if (piece.size() <= max_line_) on_line(piece);
      } else if (pending_.size() + piece.size() <= max_line_) {
        pending_.append(piece);
        on_line(std::string_view(pending_));
        pending_.clear();
      } else {
        drop_pending();
      }
    }
  }

  // End of a finite input: hands over the unfinished tail, if any.
  template <class F>
  void finish(F&& on_line) {
    if (!discarding_ && !pending_.empty()) on_line(std::string_view(pending_));
    drop_pending();
    discarding_ = false;
  }

  std::size_t pending_size() const { return pending_.size(); }
  bool discarding() const { return discarding_; }

 private:
  void drop_pending() {
    pending_.clear();
    if (pending_.capacity() > (std::size_t{1} << 20)) std::string().swap(pending_);
  }

  std::size_t max_line_;
  std::string pending_;
  bool discarding_ = false;
};

}  // namespace kvn_parser
