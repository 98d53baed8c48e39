/*
 * Turns the JSON text of one page message into a typed variant, or into a BadMessage that carries
 * the error text for the page. The text must pass a nesting check before it is parsed; then "k"
 * selects the kind of message, and window messages go on to a second decoder that looks at "op".
 * Malformed input becomes a value, not an exception, and nothing is kept between calls.
 */
#include "kvn_shell_gtk/bridge_decode.hpp"

#include <cmath>

namespace kvn_shell_gtk {
namespace {

using Json = nlohmann::ordered_json;

const Json* field(const Json& msg, const char* name) {
  auto it = msg.find(name);
  return it == msg.end() ? nullptr : &*it;
}

// Null stands for a missing member and for one of another type alike. The pointer refers into msg,
// so it must not outlive it.
const std::string* string_field(const Json& msg, const char* name) {
  const Json* f = field(msg, name);
  return f && f->is_string() ? f->get_ptr<const std::string*>() : nullptr;
}

// Writes out only on success. Zero, negative and non-finite values are refused, while
// kMaxWindowSide itself is accepted. A NaN from the page becomes null in JSON and fails the number
// test.
bool side(const Json* f, double* out) {
  if (!f || !f->is_number()) return false;
  double v = f->get<double>();
  if (!std::isfinite(v) || !(v > 0) || v > kMaxWindowSide) return false;
  *out = v;
  return true;
}

// Copying, printing and comparing JSON recurse once per level; a message
// that nests deeper than any command needs is refused before parsing.
bool nests_too_deep(std::string_view text) {
  // Brackets inside strings do not count: {"a":"[["} only reaches depth 1.
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test above keeps stray closing brackets from wrapping the unsigned counter;
      // the parser refuses such text later.
      --depth;
    }
  }
  return false;
}

BridgeMessage decode_win(const Json& msg) {
  const std::string* op = string_field(msg, "op");
  if (!op) return BadMessage{"bad message"};
  if (*op == "scaleFactor") return WinMessage{WinOp::ScaleFactor};
  if (*op == "innerSize") return WinMessage{WinOp::InnerSize};
  if (*op == "startDragging") return WinMessage{WinOp::StartDragging};
  if (*op == "startResizeDragging") return WinMessage{WinOp::StartResizeDragging};
  if (*op == "setSize") {
    WinMessage m{WinOp::SetSize};
    if (!side(field(msg, "width"), &m.width) || !side(field(msg, "height"), &m.height))
      return BadMessage{"invalid size"};
    return m;
  }
  return BadMessage{"not allowed"};
}

}  // namespace

BridgeMessage decode_bridge_message(std::string_view json_text) {
  if (nests_too_deep(json_text)) return BadMessage{"message nested too deeply"};
  // With exceptions off, a syntax error yields a discarded value, which is not an object and so
  // fails the next test.
  Json msg = Json::parse(json_text.begin(), json_text.end(), nullptr, false);
  if (!msg.is_object()) return BadMessage{"bad message"};
  const std::string* kind = string_field(msg, "k");
  if (!kind) return BadMessage{"bad message"};
  if (*kind == "ready") return ReadyMessage{};
  if (*kind == "win") return decode_win(msg);
  if (*kind == "invoke") {
    const std::string* cmd = string_field(msg, "cmd");
    if (!cmd) return BadMessage{"bad message"};
    auto args = msg.find("args");
    // Missing args become an empty object, but an explicit null is refused, so a command handler
    // gets an object in either case.
    if (args == msg.end()) return InvokeMessage{*cmd, Json::object()};
    if (!args->is_object()) return BadMessage{"command arguments must be an object"};
    return InvokeMessage{*cmd, std::move(*args)};
  }
  return BadMessage{"bad message"};
}

}  // namespace kvn_shell_gtk
