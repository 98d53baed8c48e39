// Arbitrary text as a document's message: decoding must not throw or crash,
// and what it accepts must hold the decoder's promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kvn_shell_gtk/bridge_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kvn_shell_gtk::BridgeMessage m;
  try {
    m = kvn_shell_gtk::decode_bridge_message(text);
  } catch (...) {
    std::abort();
  }
  if (auto* call = std::get_if<kvn_shell_gtk::InvokeMessage>(&m)) {
    if (!call->args.is_object()) std::abort();
    // The command layer logs and answers with these values.
    (void)call->args.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else if (auto* win = std::get_if<kvn_shell_gtk::WinMessage>(&m)) {
    if (win->op == kvn_shell_gtk::WinOp::SetSize) {
      for (double v : {win->width, win->height})
        if (!std::isfinite(v) || !(v > 0) || v > kvn_shell_gtk::kMaxWindowSide) std::abort();
      (void)std::lround(win->width);
      (void)std::lround(win->height);
    }
  } else if (auto* bad = std::get_if<kvn_shell_gtk::BadMessage>(&m)) {
    if (bad->error.empty()) std::abort();
  }
  return 0;
}
