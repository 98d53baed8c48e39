// Single instance without a session bus: a lock file says who is primary and
// a Unix socket beside it carries the URLs of later launches to the primary.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kvn_shell_gtk {

class InstanceChannel {
 public:
  using Batch = std::function<void(std::vector<std::string>)>;

  // Creates `dir` (mode 0700) and takes the lock. `primary()` tells the outcome.
  explicit InstanceChannel(std::filesystem::path dir);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  bool primary() const { return lock_fd_ >= 0; }

  // Primary only: listens on the socket; each connection from a process of the
  // same user delivers one batch (one URL a line) to `on_batch` on the GLib
  // main context of the calling thread. False when the socket cannot be bound.
  bool listen(Batch on_batch);

  // Secondary: hands the URLs to the primary, retrying for a short while
  // until the primary's socket accepts. False when nobody listens.
  bool forward(const std::vector<std::string>& urls) const;

  std::filesystem::path socket_path() const { return dir_ / "instance.sock"; }

 private:
  std::filesystem::path dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned source_id_ = 0;
  Batch on_batch_;
  static int on_ready(int fd, unsigned condition, void* self);
};

}  // namespace kvn_shell_gtk
