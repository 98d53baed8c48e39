// One call of a named command from a window's web document.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace kvn_shell {

// JSON value that keeps object keys in insertion order: results and payloads
// have a fixed key order on the wire.
using Json = nlohmann::ordered_json;

// The answer to one command call: a JSON result or a rejection text.
struct Reply {
  struct Rejected {
    std::string message;
  };
  std::variant<Json, Rejected> value;

  bool ok() const { return value.index() == 0; }
  const Json& result() const { return std::get<0>(value); }
  const std::string& error() const { return std::get<1>(value).message; }
};

// Delivers the answer of one call exactly once: the first resolve/reject wins,
// later ones are ignored. Thread-safe; may answer later from any thread. The
// shell's `deliver` must itself be callable from any thread (the GTK shell
// hops to the main loop).
class Responder {
 public:
  explicit Responder(std::function<void(Reply)> deliver) : deliver_(std::move(deliver)) {}

  void resolve(Json result) { send(Reply{std::move(result)}); }
  void reject(std::string message) { send(Reply{Reply::Rejected{std::move(message)}}); }
  bool answered() const { return answered_.load(); }

 private:
  void send(Reply reply) {
    if (answered_.exchange(true)) return;
    auto deliver = std::move(deliver_);
    if (deliver) deliver(std::move(reply));
  }

  std::function<void(Reply)> deliver_;
  std::atomic<bool> answered_{false};
};

struct Invocation {
  std::string command;             // exact command name, e.g. "get_game_snapshot"
  Json args;                       // object of named arguments (camelCase keys)
  std::string window_label;        // label of the calling window
  std::shared_ptr<Responder> responder;
};

}  // namespace kvn_shell
