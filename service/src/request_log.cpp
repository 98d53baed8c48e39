#include "request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "log.hpp"

namespace kvn_service {
namespace {

// The logger runs on the worker that ran the handler, right after the answer.
thread_local std::string failure;

class AccessLog {
 public:
  explicit AccessLog(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640)) {
    if (fd_ < 0) throw std::runtime_error("cannot open access log " + path + ": " + std::strerror(errno));
  }
  ~AccessLog() { ::close(fd_); }
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // One write a line (O_APPEND), so lines of several workers never mix.
  void add(const httplib::Request& req, const httplib::Response& res) {
    char when[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::string line = std::string(when) + " " + req.remote_addr + " " + one_line(req.method) + " " +
                       one_line(req.path) + " " + std::to_string(res.status) + " " + std::to_string(res.body.size()) +
                       "\n";
    write_whole(fd_, line);
  }

 private:
  int fd_;
};

}  // namespace

void note_failure(const std::string& detail) { failure = detail; }

void install_request_log(httplib::Server& server, const std::string& access_log) {
  std::shared_ptr<AccessLog> access;
  if (!access_log.empty()) access = std::make_shared<AccessLog>(access_log);
  // A note left by an answer that was never logged (its client went away)
  // must not be told as the cause of the next one.
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    failure.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([access](const httplib::Request& req, const httplib::Response& res) {
    if (res.status >= 500) {
      log_line(std::to_string(res.status) + " " + req.method + " " + req.path + " from " + req.remote_addr +
               (failure.empty() ? "" : ": " + failure));
    }
    failure.clear();
    if (access) access->add(req, res);
  });
}

}  // namespace kvn_service
