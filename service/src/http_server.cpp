#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "addresses.hpp"
#include "log.hpp"

namespace kvn_service {
namespace {

using Clock = std::chrono::steady_clock;

// How long the rest of a body is read and dropped after an answer that was
// given before it, so the client sees the answer rather than a reset.
constexpr auto kLinger = std::chrono::seconds(2);

struct Conn {
  int fd = -1;
  std::string peer, local, key;
  int peer_port = 0, local_port = 0;
  std::string buf;          // bytes received and not yet parsed: buf[pos..]
  std::size_t pos = 0;
  std::size_t scanned = 0;  // buf[pos..scanned] holds no end of head
  enum class State { head, working, draining } state = State::head;
  bool idle = false;  // nothing of the next request yet
  int requests = 0;   // answered on this connection
  Clock::time_point deadline, since;

  std::size_t unread() const { return buf.size() - pos; }
  void compact() {
    if (pos == buf.size()) buf.clear(), pos = scanned = 0;
    else if (pos > 64 * 1024) buf.erase(0, pos), scanned -= std::min(scanned, pos), pos = 0;
  }
  // Length of the request head at pos when it is all here, else 0.
  std::size_t head_length() {
    std::size_t from = std::max(pos, scanned >= 3 ? scanned - 3 : 0);
    for (std::size_t i = from; i < buf.size(); ++i) {
      if (buf[i] != '\n') continue;
      if (i >= 1 && buf[i - 1] == '\n' && i - 1 >= pos) return i + 1 - pos;
      if (i >= 3 && buf[i - 1] == '\r' && buf[i - 2] == '\n' && buf[i - 3] == '\r' && i - 3 >= pos) return i + 1 - pos;
    }
    scanned = buf.size();
    return 0;
  }
};

enum class Verdict { keep, linger, close };

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The stream a worker parses one request from and writes its answer to: the
// head is already in the buffer; the body is read with a deadline.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(Conn& c, const ServerLimits& limits)
      : c_(c), limits_(limits), body_deadline_(Clock::now() + limits.body_timeout) {}

  bool is_readable() const override { return c_.unread() > 0 || wait_for(c_.fd, POLLIN, body_deadline_); }
  bool is_writable() const override { return wait_for(c_.fd, POLLOUT, Clock::now() + limits_.write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.unread() == 0) {
      ssize_t got = fill();
      if (got <= 0) return got;
    }
    std::size_t n = std::min(size, c_.unread());
    std::memcpy(ptr, c_.buf.data() + c_.pos, n);
    c_.pos += n;
    consumed_ += n;
    c_.compact();
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    const auto deadline = Clock::now() + limits_.write_timeout;
    std::size_t sent = 0;
    while (sent < size) {
      ssize_t n = ::send(c_.fd, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_for(c_.fd, POLLOUT, deadline)) return -1;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peer;
    port = c_.peer_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local;
    port = c_.local_port;
  }
  socket_t socket() const override { return c_.fd; }

  std::size_t consumed() const { return consumed_; }

 private:
  // More bytes into the buffer: their count, 0 at the end, -1 on error or timeout.
  ssize_t fill() {
    char tmp[16384];
    for (;;) {
      ssize_t n = ::recv(c_.fd, tmp, sizeof tmp, 0);
      if (n > 0) {
        c_.buf.append(tmp, static_cast<std::size_t>(n));
        return n;
      }
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait_for(c_.fd, POLLIN, body_deadline_)) return -1;
    }
  }

  Conn& c_;
  const ServerLimits& limits_;
  Clock::time_point body_deadline_;
  std::size_t consumed_ = 0;
};

std::string address_text(const sockaddr_storage& a, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    port = ntohs(v6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    else inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  }
  return text;
}

// A short answer written straight to the socket, for connections no worker
// will see; best effort.
void answer_and_forget(int fd, int status, const char* reason, const char* error) {
  std::string body = std::string("{\"error\":\"") + error + "\"}";
  std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nContent-Type: application/json\r\nConnection: close\r\n" +
                    (status == 503 ? "Retry-After: 5\r\n" : "") + "Content-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
  (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

void close_after_answer(httplib::Response& res) { res.set_header("Connection", "close"); }

class HttpServer::Connections {
 public:
  Connections(HttpServer& server, ServerLimits limits) : server_(server), limits_(limits) {}

  // The queue httplib's accept loop hands each new socket to: the socket goes
  // to the waiting thread at once; shutting it down lets the requests in
  // flight finish.
  class Acceptor final : public httplib::TaskQueue {
   public:
    explicit Acceptor(Connections& c) : c_(c) { c_.start(); }
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { c_.stop(); }

   private:
    Connections& c_;
  };

  void arrived(int fd) {
    {
      std::lock_guard lock(mutex_);
      arrived_.push_back(fd);
    }
    wake();
  }

  std::atomic<std::size_t> open{0};

 private:
  void start() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_fd_, &ev);
    workers_ = std::make_unique<httplib::ThreadPool>(static_cast<std::size_t>(std::max(1, limits_.threads)));
    waiter_ = std::thread([this] { run(); });
  }

  void stop() {
    stopping_ = true;
    wake();
    workers_->shutdown();  // the requests in flight finish; their connections come back closed
    done_ = true;
    wake();
    waiter_.join();
    ::close(epoll_);
    ::close(wake_fd_);
  }

  void wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // The waiting thread: it alone adds, watches and closes connections.
  void run() {
    epoll_event events[256];
    auto next_sweep = Clock::now();
    for (;;) {
      int n = ::epoll_wait(epoll_, events, 256, 50);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wake_fd_) {
          std::uint64_t count;
          (void)!::read(wake_fd_, &count, sizeof count);
          continue;
        }
        auto it = conns_.find(fd);
        if (it != conns_.end() && it->second->state != Conn::State::working) readable(it->second);
      }
      std::vector<int> arrived;
      std::vector<std::pair<std::shared_ptr<Conn>, Verdict>> returned;
      {
        std::lock_guard lock(mutex_);
        arrived.swap(arrived_);
        returned.swap(returned_);
      }
      for (int fd : arrived) admit(fd);
      for (auto& [c, verdict] : returned) back_from_worker(c, verdict);
      const auto now = Clock::now();
      if (stopping_ || now >= next_sweep) {
        sweep(now);
        next_sweep = now + std::chrono::milliseconds(100);
      }
      if (done_) {
        std::lock_guard lock(mutex_);
        if (arrived_.empty() && returned_.empty()) break;
      }
    }
    while (!conns_.empty()) close_conn(conns_.begin()->second);
  }

  void admit(int fd) {
    sockaddr_storage peer{}, local{};
    socklen_t plen = sizeof peer, llen = sizeof local;
    if (stopping_ || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) {
      ::close(fd);
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen);
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->peer = address_text(peer, c->peer_port);
    c->local = address_text(local, c->local_port);
    c->key = client_key(c->peer);
    if (conns_.size() >= limits_.max_connections && !evict_idle()) return refuse(fd, c->peer, "connections");
    if (per_client_[c->key] >= limits_.max_connections_per_client) {
      if (per_client_[c->key] == 0) per_client_.erase(c->key);
      return refuse(fd, c->peer, "connections from one client");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Answers go out in two writes (head, body); without this each waits for
    // the client's delayed ACK (about 40 ms).
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Nothing sent yet: closed without an answer if it stays so.
    c->idle = true;
    c->since = Clock::now();
    c->deadline = c->since + limits_.head_timeout;
    conns_[fd] = c;
    ++per_client_[c->key];
    ++open;
    watch(*c);
  }

  void refuse(int fd, const std::string& peer, const char* what) {
    answer_and_forget(fd, 503, "Service Unavailable", "too many connections");
    ::close(fd);
    ++refused_;
    const auto now = Clock::now();
    if (now - last_refusal_log_ >= std::chrono::seconds(10)) {
      log_line("refused " + std::to_string(refused_) + " connection(s) over the limit of " + what + " (last from " +
               peer + ")");
      refused_ = 0;
      last_refusal_log_ = now;
    }
  }

  // Closes the connection idle the longest to make room; false when none is idle.
  bool evict_idle() {
    std::shared_ptr<Conn> oldest;
    for (auto& [fd, c] : conns_) {
      if (c->state == Conn::State::head && c->idle && (!oldest || c->since < oldest->since)) oldest = c;
    }
    if (!oldest) return false;
    close_conn(oldest);
    return true;
  }

  void watch(Conn& c) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = c.fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
  }

  void readable(const std::shared_ptr<Conn>& c) {
    char tmp[16384];
    for (;;) {
      ssize_t n = ::recv(c->fd, tmp, sizeof tmp, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return close_conn(c);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (c->state == Conn::State::draining) continue;
      c->buf.append(tmp, static_cast<std::size_t>(n));
      // Empty lines before a request are allowed and skipped.
      while (c->pos < c->buf.size() && (c->buf[c->pos] == '\r' || c->buf[c->pos] == '\n')) ++c->pos;
      c->compact();
      if (c->idle && c->unread() > 0) {
        c->idle = false;
        // A new connection's head is due from its start; a kept one's from its first byte.
        if (c->state == Conn::State::head && c->requests > 0) c->deadline = Clock::now() + limits_.head_timeout;
      }
      if (c->head_length() > 0) return dispatch(c);
      if (c->unread() > limits_.max_head_bytes) {
        answer_and_forget(c->fd, 431, "Request Header Fields Too Large", "request head too large");
        return close_conn(c);
      }
    }
  }

  void dispatch(const std::shared_ptr<Conn>& c) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
    c->state = Conn::State::working;
    workers_->enqueue([this, c] { serve(c); });
  }

  // On a worker: one request, then the connection goes back.
  void serve(const std::shared_ptr<Conn>& c) {
    const std::size_t head = c->head_length();
    ConnStream stream(*c, limits_);
    bool chunked = false, client_closes = false;
    std::uint64_t length = 0;
    bool ok = server_.process_request(stream, stopping_, client_closes, [&](httplib::Request& req) {
      chunked = req.has_header("Transfer-Encoding");
      length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    });
    // A body the answer went out without would be read as the next request.
    const bool body_read = !chunked && stream.consumed() >= head + length;
    Verdict v = !body_read ? Verdict::linger : ok && !client_closes && !stopping_ ? Verdict::keep : Verdict::close;
    {
      std::lock_guard lock(mutex_);
      returned_.emplace_back(c, v);
    }
    wake();
  }

  void back_from_worker(const std::shared_ptr<Conn>& c, Verdict v) {
    if (stopping_ || v == Verdict::close) return close_conn(c);
    c->since = Clock::now();
    if (v == Verdict::linger) {
      ::shutdown(c->fd, SHUT_WR);
      c->state = Conn::State::draining;
      c->buf.clear();
      c->pos = c->scanned = 0;
      c->deadline = c->since + kLinger;
      return watch(*c);
    }
    c->state = Conn::State::head;
    ++c->requests;
    c->scanned = c->pos;
    if (c->head_length() > 0) return dispatch(c);  // the next one was sent along (pipelining)
    c->idle = c->unread() == 0;
    c->deadline = c->since + (c->idle ? limits_.keep_alive_timeout : limits_.head_timeout);
    watch(*c);
  }

  void sweep(Clock::time_point now) {
    std::vector<std::shared_ptr<Conn>> expired;
    for (auto& [fd, c] : conns_) {
      if (c->state == Conn::State::working) continue;
      if (stopping_ || now >= c->deadline) expired.push_back(c);
    }
    for (auto& c : expired) {
      if (!stopping_ && c->state == Conn::State::head && !c->idle) {
        answer_and_forget(c->fd, 408, "Request Timeout", "request head too slow");
      }
      close_conn(c);
    }
  }

  void close_conn(const std::shared_ptr<Conn>& c) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
    ::close(c->fd);
    conns_.erase(c->fd);
    if (auto it = per_client_.find(c->key); it != per_client_.end() && --it->second == 0) per_client_.erase(it);
    --open;
  }

  HttpServer& server_;
  const ServerLimits limits_;
  int epoll_ = -1, wake_fd_ = -1;
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::thread waiter_;
  std::atomic<bool> stopping_{false}, done_{false};

  std::mutex mutex_;  // the two hand-over lists
  std::vector<int> arrived_;
  std::vector<std::pair<std::shared_ptr<Conn>, Verdict>> returned_;

  // The waiting thread's own.
  std::unordered_map<int, std::shared_ptr<Conn>> conns_;
  std::unordered_map<std::string, std::size_t> per_client_;
  std::size_t refused_ = 0;
  Clock::time_point last_refusal_log_{};
};

HttpServer::HttpServer(ServerLimits limits) : connections_(std::make_unique<Connections>(*this, limits)) {
  new_task_queue = [this] { return new Connections::Acceptor(*connections_); };
  // Writes carry at most 64 KiB; anything far larger is refused unread.
  set_payload_max_length(1 << 20);
  // Only what the answers' Keep-Alive header says: the connections are kept here.
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.keep_alive_timeout).count());
  set_keep_alive_max_count(1000000);
  // cpp-httplib's default adds SO_REUSEPORT, with which a second service binds
  // a port that one already listens on and the two share its connections; a
  // port in use must fail to bind instead (a restart still may reuse it at once).
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) {
  int bound = port;
  if (port == 0) bound = bind_to_any_port(host);
  else if (!bind_to_port(host, port)) bound = -1;
  // Debian's cpp-httplib listens with a backlog of 5, so a burst of new
  // clients would have connections refused and retried seconds later; a
  // second listen() raises it.
  if (bound > 0) ::listen(svr_sock_, 1024);
  return bound > 0 ? bound : -1;
}

std::size_t HttpServer::open_connections() const { return connections_->open.load(); }

bool HttpServer::process_and_close_socket(socket_t sock) {
  connections_->arrived(sock);
  return true;
}

}  // namespace kvn_service
