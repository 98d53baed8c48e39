// The HTTP server under the routes. cpp-httplib parses requests and writes the
// answers, but the connections are held here: one thread waits on every
// connection that is idle or still sending its request head (epoll), so a slow
// or idle client never holds a worker; a worker gets a connection only once a
// whole request head has arrived, and gives it back after the answer.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace kvn_service {

struct ServerLimits {
  int threads = 64;                                     // workers answering requests
  std::chrono::milliseconds head_timeout{5000};         // a request head must arrive whole within this
  std::chrono::milliseconds body_timeout{10000};        // its body within this once a worker reads it
  std::chrono::milliseconds keep_alive_timeout{5000};   // an idle connection is closed after this
  std::chrono::milliseconds write_timeout{10000};       // each write of an answer
  std::size_t max_connections = 4096;                   // beyond: the longest idle one goes, else the new one
  std::size_t max_connections_per_client = 64;          // per IPv4 address / IPv6 /64
  std::size_t max_head_bytes = 64 * 1024;               // beyond: 431
};

class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(ServerLimits limits = {});
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket (port 0: a free one) with a backlog for bursts
  // of new clients; answers the port, or -1.
  int bind(const std::string& host, int port);

  // Connections open now (admitted, not yet closed).
  std::size_t open_connections() const;

  class Connections;

 private:
  bool process_and_close_socket(socket_t sock) override;
  friend class Connections;
  std::unique_ptr<Connections> connections_;
};

// For a handler that answers before reading the request's body (a refused
// write): the connection is closed after the answer, since the unread body
// would otherwise be taken for the next request.
void close_after_answer(httplib::Response& res);

}  // namespace kvn_service
