// Single instance without a session bus: a lock file says who is primary and
// a Unix socket beside it carries the URLs of later launches to the primary.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvn_shell_gtk {

class InstanceChannel {
 public:
  using Batch = std::function<void(std::vector<std::string>)>;

  // Creates `dir` (mode 0700) and takes the lock. `error()` says when the
  // folder cannot be made private to this user (then the channel is neither
  // primary nor able to forward); else `primary()` tells the outcome.
  // A connection that has not delivered its batch within `deadline` is dropped.
  explicit InstanceChannel(std::filesystem::path dir,
                           std::chrono::milliseconds deadline = std::chrono::seconds(5));
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  bool primary() const { return lock_fd_ >= 0; }
  const std::string& error() const { return error_; }

  // Primary only: listens on the socket; each connection from a process of the
  // same user delivers one batch (one URL a line) to `on_batch` on the GLib
  // main context of the calling thread, read without blocking that context.
  // False when the socket cannot be bound.
  bool listen(Batch on_batch);

  // Secondary: hands the URLs to the primary, retrying for a short while
  // until the primary's socket accepts. False when nobody listens or the
  // listener is not a process of this user (then nothing is sent).
  bool forward(const std::vector<std::string>& urls) const;

  std::filesystem::path socket_path() const { return dir_ / "instance.sock"; }

 private:
  struct Connection;
  std::filesystem::path dir_;
  std::chrono::milliseconds deadline_;
  std::string error_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned source_id_ = 0;
  Batch on_batch_;
  std::vector<std::unique_ptr<Connection>> connections_;
  void drop(Connection* c);
  static int on_ready(int fd, unsigned condition, void* self);
  static int on_data(int fd, unsigned condition, void* connection);
  static int on_deadline(void* connection);
};

}  // namespace kvn_shell_gtk
