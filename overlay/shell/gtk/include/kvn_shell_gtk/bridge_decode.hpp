// A document's message to the shell, decoded from its JSON text. Every field
// is checked by type; anything else is a BadMessage with the text to answer.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace kvn_shell_gtk {

struct InvokeMessage {
  std::string cmd;
  nlohmann::ordered_json args;  // always an object
};

struct ReadyMessage {};

enum class WinOp { ScaleFactor, InnerSize, SetSize, StartDragging, StartResizeDragging };

struct WinMessage {
  WinOp op;
  double width = 0;   // SetSize only: finite, in (0, kMaxWindowSide]
  double height = 0;
};

struct BadMessage {
  std::string error;
};

using BridgeMessage = std::variant<InvokeMessage, ReadyMessage, WinMessage, BadMessage>;

// Larger than any screen, small enough for every integer conversion.
inline constexpr double kMaxWindowSide = 32767;

// Deepest nesting of arrays and objects a message may have.
inline constexpr size_t kMaxNesting = 64;

// Never throws; text that is not JSON is a BadMessage.
BridgeMessage decode_bridge_message(std::string_view json_text);

}  // namespace kvn_shell_gtk
