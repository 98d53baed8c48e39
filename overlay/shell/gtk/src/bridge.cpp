/*
 * Builds the script that gives a document its window.__KVN__ object, by filling three placeholders
 * in a fixed text. Calls leave as posted messages tagged by k, while events come in through
 * __KVN_EMIT__ and go to the handlers listed under their name. The script does nothing when the
 * kvn message handler is absent or the object already exists. Emitting walks a copy of the handler
 * list, so a handler may unsubscribe meanwhile, and rethrows a handler's error from a timer so
 * that the others still run.
 */
#include <string>

#include "kvn_shell_gtk/gtk_app.hpp"

namespace kvn_shell_gtk {
namespace {

// window.__KVN__: every call goes through one script-message handler that
// answers each message; events arrive through __KVN_EMIT__, called by the
// shell with the event name and its payload as a JSON literal.
constexpr const char* kBridge = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.kvn;
  if (!port || Object.prototype.hasOwnProperty.call(window, '__KVN__')) return;
  const post = (message) => port.postMessage(message);
  const listeners = new Map();
  let nextId = 1;
  const emit = (event, payload) => {
    const byId = listeners.get(event);
    if (!byId) return;
    for (const handler of Array.from(byId.values())) {
      try { handler(payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  Object.defineProperty(window, '__KVN_EMIT__', { value: emit });
  const win = Object.freeze({
    label: __LABEL__,
    scaleFactor: () => post({ k: 'win', op: 'scaleFactor' }),
    innerSize: () => post({ k: 'win', op: 'innerSize' }),
    setSize: (size) => post({ k: 'win', op: 'setSize',
      width: Number(size && size.width), height: Number(size && size.height) }),
    startDragging: () => post({ k: 'win', op: 'startDragging' }),
    startResizeDragging: () => post({ k: 'win', op: 'startResizeDragging' }),
  });
  const api = Object.freeze({
    invoke: (cmd, args) => post({ k: 'invoke', cmd: String(cmd),
      args: args === undefined || args === null ? {} : args }),
    listen: (event, handler) => {
      if (typeof handler !== 'function') return Promise.reject(new Error('handler is not a function'));
      const name = String(event);
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return Promise.resolve(() => {
        const byId = listeners.get(name);
        if (byId) byId.delete(id);
      });
    },
    convertFileSrc: (path) => __ASSET_BASE__ + encodeURIComponent(String(path)),
    window: win,
    config: Object.freeze(__CONFIG__),
  });
  Object.defineProperty(window, '__KVN__', { value: api, enumerable: true });
})();)JS";

// Continues after the inserted text, so a value that contains the placeholder is not expanded
// again and the loop ends: "a" to "aa" turns "ba" into "baa". The text to find must not be empty.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string bridge_script(const std::string& label, const std::string& asset_base,
                          const nlohmann::json& config) {
  std::string s = kBridge;
  // Dumping as JSON adds the quotes and escapes a script literal needs: main becomes "main".
  replace_all(s, "__LABEL__", nlohmann::json(label).dump());
  replace_all(s, "__ASSET_BASE__", nlohmann::json(asset_base).dump());
  // Filled last, so placeholder names inside the config text stay as they are.
  replace_all(s, "__CONFIG__", config.dump());
  return s;
}

}  // namespace kvn_shell_gtk
