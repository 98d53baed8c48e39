#include "kvn_shell_gtk/instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

namespace kvn_shell_gtk {
namespace {

constexpr size_t kMaxBatchBytes = 64 * 1024;

bool make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  ::chmod(dir.c_str(), 0700);
  return true;
}

bool fill_addr(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

InstanceChannel::InstanceChannel(std::filesystem::path dir) : dir_(std::move(dir)) {
  if (!make_private_dir(dir_)) return;
  int fd = ::open((dir_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  lock_fd_ = fd;
}

InstanceChannel::~InstanceChannel() {
  if (source_id_) g_source_remove(source_id_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path().c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool InstanceChannel::listen(Batch on_batch) {
  if (!primary()) return false;
  sockaddr_un addr;
  if (!fill_addr(socket_path(), addr)) return false;
  // We hold the lock, so a socket file left here belongs to a dead primary.
  ::unlink(socket_path().c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  ::chmod(socket_path().c_str(), 0600);
  listen_fd_ = fd;
  on_batch_ = std::move(on_batch);
  source_id_ = g_unix_fd_add(fd, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&InstanceChannel::on_ready), this);
  return true;
}

int InstanceChannel::on_ready(int fd, unsigned, void* data) {
  auto* self = static_cast<InstanceChannel*>(data);
  int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return G_SOURCE_CONTINUE;
  // Only processes of our own user may hand us links.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(conn);
    return G_SOURCE_CONTINUE;
  }
  timeval tv{1, 0};
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string text;
  char buf[4096];
  bool complete = false;
  while (text.size() <= kMaxBatchBytes) {
    ssize_t n = ::read(conn, buf, sizeof buf);
    if (n == 0) { complete = true; break; }
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (complete) (void)!::write(conn, "ok\n", 3);
  ::close(conn);
  if (!complete) return G_SOURCE_CONTINUE;
  std::vector<std::string> urls;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) urls.push_back(line);
  if (self->on_batch_) self->on_batch_(std::move(urls));
  return G_SOURCE_CONTINUE;
}

bool InstanceChannel::forward(const std::vector<std::string>& urls) const {
  sockaddr_un addr;
  if (!fill_addr(socket_path(), addr)) return false;
  std::string text;
  for (const auto& u : urls)
    if (u.find('\n') == std::string::npos) text += u + "\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      size_t off = 0;
      while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      char ack[8];
      ssize_t n = ::read(fd, ack, sizeof ack);
      ::close(fd);
      return off == text.size() && n > 0;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace kvn_shell_gtk
