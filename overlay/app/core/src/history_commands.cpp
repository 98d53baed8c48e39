/*
 * Answers the history commands that a document sends. Window and folder commands are settled at
 * once, while queries and the export are handed to `History`, whose queue thread settles the
 * responder later. The callbacks hold the shared responder, so it lives until then. Without a
 * history, reads get an empty answer of the usual shape and an export is rejected.
 */
#include "kvn_overlay/history_commands.hpp"

#include <cstdlib>

#include "kvn_overlay/history.hpp"
#include "kvn_overlay/windows.hpp"

namespace kvn {

namespace fs = std::filesystem;
using kvn_shell::Invocation;
using kvn_shell::Json;

namespace {

std::string bad_arg(const Invocation& call, const char* key, const char* expected) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: expected " + expected;
}

// Exports go to the Downloads folder when there is one, else the data folder.
fs::path export_dir(kvn_shell::App& app) {
  // An unset or empty HOME skips Downloads; without a data folder either, exports land in the
  // system's temporary folder.
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::error_code ec;
    const fs::path downloads = fs::path(home) / "Downloads";
    if (fs::is_directory(downloads, ec)) return downloads;
  }
  auto data = app.data_dir();
  return data ? *data / "exports" : fs::temp_directory_path();
}

}  // namespace

// Returns true when the command is one of these, even if it was rejected, and false to leave it to
// another handler.
bool handle_history_command(kvn_shell::App& app, const Invocation& call) {
  const std::string& name = call.command;
  // Keep this list in step with the branches below: the last `else` takes every remaining name as
  // the CSV export.
  if (name != "get_history" && name != "get_history_version" && name != "import_history" &&
      name != "get_hero_records" && name != "export_history_csv" && name != "open_export_folder" &&
      name != "open_history_window") {
    return false;
  }
  auto responder = call.responder;
  if (name == "open_history_window") {
    // The comma makes the function return true after rejecting, since the command has been
    // handled.
    if (auto err = open_history_window(app)) return responder->reject(err->message), true;
    responder->resolve(nullptr);
    return true;
  }
  if (name == "open_export_folder") {
    // Only the exports' own folder: the document names no path.
    const fs::path dir = export_dir(app);
    std::error_code ec;
    // The folder may not exist before the first export; a failure here is left for `open_folder`
    // to deal with.
    fs::create_directories(dir, ec);
    if (auto err = app.open_folder(dir)) return responder->reject(err->message), true;
    responder->resolve(dir.string());
    return true;
  }
  auto history = app.try_state<History>();
  if (name == "get_history") {
    if (!history) {
      responder->resolve(Json{{"games", Json::array()}, {"notice", "The history is not available."}, {"import", Json::object()}});
    } else {
      history->query([responder](Json result) { responder->resolve(std::move(result)); });
    }
  } else if (name == "get_history_version") {
    if (!history) {
      responder->resolve("none");
    } else {
      history->version([responder](std::string v) { responder->resolve(std::move(v)); });
    }
  } else if (name == "import_history") {
    if (history) history->import_logs_folder();
    responder->resolve(nullptr);
  } else if (name == "get_hero_records") {
    // `contains` is asked first because `at` throws on a missing key.
    const Json* heroes = call.args.is_object() && call.args.contains("heroes") ? &call.args.at("heroes") : nullptr;
    std::vector<std::string> ids;
    // Arguments are checked before the history, so a malformed call is rejected whether or not
    // there is one. A single entry that is not a string rejects the whole call.
    if (!heroes || !heroes->is_array()) return responder->reject(bad_arg(call, "heroes", "an array of strings")), true;
    for (const auto& h : *heroes) {
      if (!h.is_string()) return responder->reject(bad_arg(call, "heroes", "an array of strings")), true;
      ids.push_back(h.get<std::string>());
    }
    if (!history) {
      // One null for each requested hero, just as for heroes without games, so the document can
      // match results by position.
      responder->resolve(Json(std::vector<std::nullptr_t>(ids.size(), nullptr)));
    } else {
      history->hero_records(std::move(ids), [responder](Json result) { responder->resolve(std::move(result)); });
    }
  } else {  // export_history_csv
    if (!call.args.is_object() || !call.args.contains("csv") || !call.args.at("csv").is_string()) {
      responder->reject(bad_arg(call, "csv", "a string"));
      return true;
    }
    if (!history) return responder->reject("The history is not available."), true;
    // The text is the written file's path on success and the error message otherwise.
    history->save_csv(call.args.at("csv").get<std::string>(), export_dir(app),
                      [responder](bool ok, std::string text) {
                        if (ok) {
                          responder->resolve(std::move(text));
                        } else {
                          responder->reject(std::move(text));
                        }
                      });
  }
  return true;
}

}  // namespace kvn
