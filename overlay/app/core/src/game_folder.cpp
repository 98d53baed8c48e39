/*
 * Applies the player's choice of game folder, whether typed or picked, and moves the rest of the
 * app to it. `choose` hands the picked path to `set`, which checks it and passes it to `use`,
 * where the setting is stored and the answer for the document is built. A rejected folder never
 * reaches `use`, so the stored one stays.
 */
#include "kvn_overlay/game_folder.hpp"

#include <kvn_parser/install.hpp>

#include "kvn_overlay/app.hpp"
#include "kvn_overlay/history.hpp"
#include "kvn_overlay/log_setup.hpp"
#include "kvn_overlay/log_status.hpp"
#include "kvn_overlay/settings.hpp"

namespace kvn::game_folder {

using kvn_shell::Json;

Json use(kvn_shell::App& app, std::optional<std::string> folder) {
  // Read before the setting is overwritten; the same folder given again only refreshes the status
  // and leaves the log watcher running.
  const bool changed = settings::get_settings(app).game_folder != folder;
  settings::set_game_folder(app, folder);
  // Looked up after the setting is stored, so that the places include the new folder.
  const auto places = log_setup::search_places(app);
  if (changed) {
    restart_log_watcher(app);
    if (auto history = app.try_state<History>())
      history->follow_logs_dir(kvn_parser::choose_logs_dir(kvn_parser::find_installations(places)));
  }
  Json answer = Json::object();
  answer["game_folder"] = folder ? Json(*folder) : Json(nullptr);
  answer["status"] = log_setup::status_json(places);
  return answer;
}

void set(kvn_shell::App& app, std::optional<std::string> path, kvn_shell::Responder& responder) {
  if (!path || path->empty()) return responder.resolve(use(app, std::nullopt));
  auto folder = settings::normalise_game_folder(*path);
  if (!folder) return responder.reject("not an absolute folder path");
  kvn_parser::SearchPlaces places = log_setup::search_places(app);
  places.game_folder = *folder;
  if (kvn_parser::chosen_installations(places).empty()) return responder.reject("no Hearthstone in " + *folder);
  responder.resolve(use(app, std::move(folder)));
}

void choose(kvn_shell::App& app, std::shared_ptr<kvn_shell::Responder> responder) {
  // The dialog may outlive the app, so its callback holds no owning reference.
  std::weak_ptr<kvn_shell::App> weak = app.weak_from_this();
  app.choose_folder("Choose the Hearthstone folder", settings::get_settings(app).game_folder,
                    [weak, responder](std::optional<std::string> picked) {
                      auto a = weak.lock();
                      if (!a || !picked) return responder->resolve(nullptr);  // cancelled
                      set(*a, std::move(picked), *responder);
                    });
}

}  // namespace kvn::game_folder
