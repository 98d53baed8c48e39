/*
 * Takes a script message from a page, checks that it came from the application's own document,
 * decodes it and answers through the reply object that came with it. Window operations and the
 * ready signal are answered before the method returns. Commands go to the registered handler with
 * a responder that may answer later and from another thread. All these paths share one pending
 * reply, which lives until its last holder lets go.
 */
#include <cstdio>

#include "gtk_app_impl.hpp"
#include "kvn_shell_gtk/bridge_decode.hpp"

namespace kvn_shell_gtk {

namespace {

// One pending answer to a document's message; lives until answered.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    // The last owner may be a worker thread (an answer given there, or a
    // responder dropped there): WebKit objects are released on the main loop.
    struct Refs {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    // The pointers travel in their own heap object because this one is already gone if the
    // callback runs later. On the main thread the callback may run at once.
    g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
      auto* refs = static_cast<Refs*>(data);
      webkit_script_message_reply_unref(refs->reply);
      g_object_unref(refs->context);
      delete refs;
      return G_SOURCE_REMOVE;
    }, new Refs{reply, context});
  }
  void ok(const kvn_shell::Json& value) {
    // Invalid UTF-8 in a result is replaced; the default error handler would throw here.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* v = jsc_value_new_from_json(context, text.c_str());
    if (!v) v = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
  void error(const std::string& message) { webkit_script_message_reply_return_error_message(reply, message.c_str()); }
};

}  // namespace

void GtkApp::handle_message(GtkWindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Takes its references before the first early return, so every refusal below can be answered
  // through it.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Only our own embedded document may talk to the core.
  if (!own_document(webkit_web_view_get_uri(w.view()))) {
    pending->error("not allowed");
    return;
  }
  g_autofree char* text = jsc_value_to_json(value, 0);
  // A null text becomes an empty view, which does not parse and is answered as "bad message".
  BridgeMessage msg = decode_bridge_message(text ? std::string_view(text) : std::string_view());
  if (auto* bad = std::get_if<BadMessage>(&msg)) {
    pending->error(bad->error);
    return;
  }
  if (auto* call = std::get_if<InvokeMessage>(&msg)) {
    // A command may still be running when the app goes away. The weak pointer does not prolong the
    // app's life, and it is locked before `this` is used; if that fails, the answer is dropped.
    std::weak_ptr<kvn_shell::App> weak_app = weak_from_this();
    auto responder = std::make_shared<kvn_shell::Responder>([this, weak_app, pending](kvn_shell::Reply r) {
      auto app = weak_app.lock();
      if (!app) return;
      auto answer = [pending, r = std::move(r)] {
        if (r.ok())
          pending->ok(r.result());
        else
          pending->error(r.error());
      };
      // The reply object is used on the main thread, so an answer from a worker is queued there.
      if (is_main_thread())
        answer();
      else
        run_on_main(std::move(answer));
    });
    if (!handlers_.command) {
      responder->reject("command not found");
      return;
    }
    // An exception must not unwind through GTK's C frames.
    try {
      // The arguments are moved but the command name is copied, because the catch block below
      // still prints it.
      handlers_.command(*this, kvn_shell::Invocation{call->cmd, std::move(call->args), w.label(),
                                                     responder});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "command `%s` failed: %s\n", call->cmd.c_str(), e.what());
      // The details go to stderr; the page only learns that the command failed.
      responder->reject("internal error");
    }
    return;
  }
  if (std::holds_alternative<ReadyMessage>(msg)) {
    w.bridge_ready();
    pending->ok(nullptr);
    return;
  }
  const auto& win = std::get<WinMessage>(msg);
  switch (win.op) {
    case WinOp::ScaleFactor:
      pending->ok(w.scale());
      break;
    case WinOp::InnerSize: {
      auto s = w.inner_size();
      pending->ok({{"width", s.width}, {"height", s.height}});
      break;
    }
    case WinOp::SetSize:
      // The status holds a value when there is an error, so the true branch is the failure.
      if (auto st = w.set_size({win.width, win.height}))
        pending->error(st->message);
      else
        pending->ok(nullptr);
      break;
    case WinOp::StartDragging:
    case WinOp::StartResizeDragging:
      w.start_drag(win.op == WinOp::StartResizeDragging);
      pending->ok(nullptr);
      break;
  }
}

}  // namespace kvn_shell_gtk
