/*
 * Makes one process the primary for a private folder and lets later processes hand it batches of
 * text lines over a Unix socket. The constructor settles the role by trying to lock a file in that
 * folder; the primary then calls listen, another process calls forward. On the listening side the
 * GLib main loop drives the work: on_ready accepts a connection, on_data collects its text until
 * the sender shuts its writing side, and on_deadline drops a connection that takes too long. The
 * lock descriptor stays open for the object's lifetime and the role with it.
 */
#include "kvn_shell_gtk/instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

namespace kvn_shell_gtk {
namespace {

// on_data tests for more than this after each append, so a batch of exactly 65536 bytes passes and
// one of 65537 is dropped.
constexpr size_t kMaxBatchBytes = 64 * 1024;
constexpr size_t kMaxOpenConnections = 8;

// The folder must end up a real directory of ours that only we can enter:
// a socket or lock in anyone else's folder could be swapped under us.
std::string make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st {};
  // What is on disk decides, not ec, which only feeds the message. lstat does not follow links, so
  // a symlink fails the folder test below even if it points to a folder.
  if (::lstat(dir.c_str(), &st) != 0)
    return "cannot create the private folder " + dir.string() + ": " + (ec ? ec.message() : std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
  if (st.st_uid != ::getuid()) return dir.string() + " belongs to another user";
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return "cannot make " + dir.string() + " private (mode 0700): " + std::strerror(errno);
  // chmod goes by path and follows links, so the entry is looked at afresh: the answer rests on
  // the state after the change.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 07777) != 0700)
    return dir.string() + " is not private to this user (owner, mode 0700)";
  return {};
}

bool fill_addr(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  // The closing NUL must fit too. On Linux sun_path has 108 bytes, so a path of 107 is accepted
  // and one of 108 refused rather than cut short.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// The kernel, not the peer, says who is at the other end. on_ready asks this about senders and
// forward about the listener; a failed query counts as a stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == ::getuid();
}

}  // namespace

// One accepted connection being read without blocking the main loop.
struct InstanceChannel::Connection {
  InstanceChannel* owner = nullptr;
  int fd = -1;
  // An id of 0 means there is no source to remove, which drop relies on.
  unsigned read_source = 0;
  unsigned deadline_source = 0;
  std::string text;
};

InstanceChannel::InstanceChannel(std::filesystem::path dir, std::chrono::milliseconds deadline)
    : dir_(std::move(dir)), deadline_(deadline) {
  error_ = make_private_dir(dir_);
  if (!error_.empty()) return;
  int fd = ::open((dir_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = "cannot open " + (dir_ / "instance.lock").string() + ": " + std::strerror(errno);
    return;
  }
  // LOCK_NB returns at once instead of waiting for the holder to end. Not getting the lock leaves
  // error_ empty, so coming second can be told from a failed setup.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  lock_fd_ = fd;
}

// Connections go first because their sources hold raw pointers to them. The socket file is
// unlinked before the lock is released, so a successor that takes the lock cannot lose its new
// socket to this call.
InstanceChannel::~InstanceChannel() {
  while (!connections_.empty()) drop(connections_.front().get());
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
  // The main loop keeps a raw pointer to this object, so it must stay at the same address until
  // the destructor removes the source.
  source_id_ = g_unix_fd_add(fd, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&InstanceChannel::on_ready), this);
  return true;
}

int InstanceChannel::on_ready(int fd, unsigned, void* data) {
  auto* self = static_cast<InstanceChannel*>(data);
  int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // A failed accept must not end the source, or later senders would never be heard.
  if (conn < 0) return G_SOURCE_CONTINUE;
  // Only processes of our own user may hand us links.
  if (!peer_is_us(conn) || self->connections_.size() >= kMaxOpenConnections) {
    ::close(conn);
    return G_SOURCE_CONTINUE;
  }
  auto c = std::make_unique<Connection>();
  c->owner = self;
  c->fd = conn;
  c->read_source = g_unix_fd_add(conn, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&InstanceChannel::on_data), c.get());
  // The deadline counts from the accept and arriving data does not renew it, so a slow sender
  // cannot keep its slot. The raw pointer stays valid when connections_ grows, as only the
  // unique_ptr moves.
  c->deadline_source = g_timeout_add(static_cast<unsigned>(self->deadline_.count()),
                                     &InstanceChannel::on_deadline, c.get());
  self->connections_.push_back(std::move(c));
  return G_SOURCE_CONTINUE;
}

// Reads what has arrived; the batch is whole once the peer shuts its side.
int InstanceChannel::on_data(int fd, unsigned, void* data) {
  auto* c = static_cast<Connection*>(data);
  InstanceChannel* self = c->owner;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      c->text.append(buf, static_cast<size_t>(n));
      if (c->text.size() > kMaxBatchBytes) break;  // too much: dropped
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    // The ack goes out before the batch is handled, so it means received, not acted on. Empty
    // lines are skipped: "a\n\nb\n" gives a and b, and an empty text still calls on_batch_ with no
    // lines.
    if (n == 0) {
      (void)!::send(fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::vector<std::string> urls;
      std::istringstream in(c->text);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) urls.push_back(line);
      c->read_source = 0;  // ends with this callback
      // This frees c, so from here on only self and the local urls are used.
      self->drop(c);
      if (self->on_batch_) self->on_batch_(std::move(urls));
      return G_SOURCE_REMOVE;
    }
    break;
  }
  // Reached on a read error or too much text. The connection closes without an ack, so forward
  // returns false at the sender.
  c->read_source = 0;
  self->drop(c);
  return G_SOURCE_REMOVE;
}

int InstanceChannel::on_deadline(void* data) {
  auto* c = static_cast<Connection*>(data);
  c->deadline_source = 0;  // ends with this callback
  c->owner->drop(c);
  return G_SOURCE_REMOVE;
}

void InstanceChannel::drop(Connection* c) {
  // Sources end before the descriptor is closed, so the main loop does not poll a closed number. A
  // callback that is ending its own source zeroes that id before it calls here.
  if (c->read_source) g_source_remove(c->read_source);
  if (c->deadline_source) g_source_remove(c->deadline_source);
  ::close(c->fd);
  for (auto it = connections_.begin(); it != connections_.end(); ++it)
    if (it->get() == c) {
      connections_.erase(it);
      break;
    }
}

bool InstanceChannel::forward(const std::vector<std::string>& urls) const {
  sockaddr_un addr;
  if (!fill_addr(socket_path(), addr)) return false;
  std::string text;
  for (const auto& u : urls)
    if (u.find('\n') == std::string::npos) text += u + "\n";
  // A primary may hold the lock without listening yet, so a failed connect is repeated every 100
  // ms for about five seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // The links may carry the account token: they go to our own user's
      // instance only, never to whatever listens at that path.
      if (!peer_is_us(fd)) {
        ::close(fd);
        return false;
      }
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      size_t off = 0;
      while (off < text.size()) {
        ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      char ack[8];
      ssize_t n = ::read(fd, ack, sizeof ack);
      ::close(fd);
      // Success needs every byte sent and some reply; on_data replies only after the SHUT_WR above
      // tells it the batch is whole.
      return off == text.size() && n > 0;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace kvn_shell_gtk
