/*
 * Builds the script that gives a page its bridge object, with calls into the shell, event
 * listeners, window operations and configuration. Calls are posted to one message handler and
 * return its promise. Events go straight to the listeners or into a backlog that is drained one
 * event per task; an event also joins the backlog while earlier ones of the same name wait there,
 * which keeps their order. The ready message is posted last, once the emit function and the API
 * are in place. The C++ part fills in the three placeholders.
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
  const deliver = (event, payload) => {
    const byId = listeners.get(event);
    if (!byId) return;
    for (const handler of Array.from(byId.values())) {
      try { handler(payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  // Events that arrive before the document has subscribed to them (the log's
  // first pass comes while the page is still starting) wait here for the
  // first listener, for a while after the document starts; later ones with
  // nobody listening are dropped.
  const startedAt = Date.now();
  const holdMs = 15000;
  const holdMax = 100000;
  let backlog = [];
  let draining = false;
  // A task per event without the clamping of nested timers.
  const tick = new MessageChannel();
  const schedule = () => tick.port2.postMessage(null);
  const listening = (event) => listeners.has(event) && listeners.get(event).size > 0;
  const drain = () => {
    const i = backlog.findIndex(([event]) => listening(event));
    if (i < 0) {
      draining = false;
      return;
    }
    const [[event, payload]] = backlog.splice(i, 1);
    deliver(event, payload);
    // One event per task, as when they arrive live.
    schedule();
  };
  tick.port1.onmessage = drain;
  let expired = false;
  const emit = (event, payload) => {
    if (!expired && Date.now() - startedAt > holdMs) {
      expired = true;
      backlog = backlog.filter(([name]) => listening(name));
    }
    const waiting = backlog.some(([name]) => name === event);
    if (listening(event) && !waiting) return deliver(event, payload);
    if ((waiting || !expired) && backlog.length < holdMax) backlog.push([event, payload]);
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
      // Listeners that subscribe in the same task all receive the backlog.
      if (!draining && backlog.some(([event]) => event === name)) {
        draining = true;
        schedule();
      }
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
  // Tells the shell that events can now be delivered to this document.
  post({ k: 'ready' });
})();)JS";

// Replaces each match from left to right and resumes the search after the inserted text, so a
// replacement that contains the searched text is not expanded again: "a" to "aa" turns "aba" into
// "aabaa". The searched text must not be empty, as an empty string is found at every position and
// the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

}  // namespace

// Returns the complete script for one window. The page appends an encoded path to asset_base, so
// "/home/a b" ends up as the base followed by "%2Fhome%2Fa%20b"; the base must already end with
// any separator it needs.
std::string bridge_script(const std::string& label, const std::string& asset_base,
                          const nlohmann::json& config) {
  std::string s = kBridge;
  // JSON literals are also valid script expressions, so quotes and backslashes arrive escaped: the
  // label a"b is inserted as "a\"b". The dump throws on invalid UTF-8, so the inputs must be
  // valid.
  replace_all(s, "__LABEL__", nlohmann::json(label).dump());
  replace_all(s, "__ASSET_BASE__", nlohmann::json(asset_base).dump());
  // Goes last, so configuration text that happens to look like one of the other placeholders stays
  // as it is.
  replace_all(s, "__CONFIG__", config.dump());
  return s;
}

}  // namespace kvn_shell_gtk
