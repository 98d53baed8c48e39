/*
 * Answers WebKit requests for two custom URI schemes. on_app_scheme looks the path up in the
 * embedded assets and serves the body from memory. on_asset_scheme serves files below the card-art
 * cache folder: resolve_asset_path turns the URI into a path, then open_asset_file opens it under
 * the same root. Either handler finishes its request once, with a response or an error, and then
 * drops its own references.
 */
#include <gio/gunixinputstream.h>

#include "gtk_app_impl.hpp"

#include "kvn_shell_gtk/asset_file.hpp"
#include "kvn_shell_gtk/asset_path.hpp"

namespace kvn_shell_gtk {

void GtkApp::on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = serve_embedded(self->config_.assets, path ? path : "/");
  if (!file) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // WebKit may read the stream after this handler returns, so the body moves to the heap. The
  // GBytes points at it without copying and deletes it when the last reference goes.
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(resp, file->content_type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkApp::on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = self->config_.asset_scheme + "://localhost";
  std::optional<std::filesystem::path> file;
  if (uri.compare(0, prefix.size(), prefix) == 0) {
    std::string rest = uri.substr(prefix.size());
    // npos is the largest size_t, so min picks whichever mark comes first and keeps everything
    // when there is none: "/a.png?v=1#x" becomes "/a.png".
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    file = resolve_asset_path(self->paths_.cache / "card-art", rest);
  }
  AssetFile opened = file ? open_asset_file(self->paths_.cache / "card-art", *file) : AssetFile{};
  // A wrong prefix, a refused path and a failed open all end in the same "forbidden" answer.
  if (opened.fd < 0) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // WebKit reads the stream asynchronously: a file is not pollable, so GIO
  // reads it on a worker thread and the main loop never waits for the disk.
  GInputStream* stream = g_unix_input_stream_new(opened.fd, TRUE);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(opened.size));
  webkit_uri_scheme_response_set_content_type(resp, content_type_for(file->string()).c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

}  // namespace kvn_shell_gtk
