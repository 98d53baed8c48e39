#include "kvn_overlay/card_names.hpp"

#include <fstream>
#include <sstream>

#include "kvn_overlay/file_replace.hpp"

namespace kvn::card_names {

using kvn_shell::Json;

namespace {

std::optional<std::filesystem::path> names_file(kvn_shell::App& app) {
  auto dir = app.data_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

// The saved names; a file that cannot be read as names teaches nothing and is
// written over with the next names learnt (they come back from the log).
void load(kvn_shell::App& app, Learnt& learnt) {
  if (learnt.loaded) return;
  learnt.loaded = true;
  const auto file = names_file(app);
  if (!file) return;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const Json saved = Json::parse(text.str(), nullptr, false);
  if (!saved.is_object()) return;
  for (const auto& [id, name] : saved.items()) {
    if (name.is_string() && !id.empty() && !name.get_ref<const std::string&>().empty())
      learnt.names[id] = name.get<std::string>();
  }
}

Json to_object(const std::map<std::string, std::string>& names) {
  Json out = Json::object();
  for (const auto& [id, name] : names) out[id] = name;
  return out;
}

}  // namespace

Json all(kvn_shell::App& app) {
  auto learnt = app.try_state<Learnt>();
  if (!learnt) return Json::object();
  std::lock_guard lock(learnt->mutex);
  load(app, *learnt);
  return to_object(learnt->names);
}

void learn(kvn_shell::App& app, const std::vector<kvn_parser::CardName>& names) {
  auto learnt = app.try_state<Learnt>();
  if (!learnt) return;
  Json changed = Json::object();
  {
    std::lock_guard lock(learnt->mutex);
    load(app, *learnt);
    for (const auto& n : names) {
      auto& known = learnt->names[n.card_id];
      if (known == n.name) continue;
      known = n.name;
      changed[n.card_id] = n.name;
    }
    if (changed.empty()) return;
    if (const auto file = names_file(app)) {
      std::error_code ec;
      std::filesystem::create_directories(file->parent_path(), ec);
      // A failed save costs only the names of this session's log, learnt again next time.
      (void)replace_file_atomically(*file, to_object(learnt->names).dump(), 0644);
    }
  }
  (void)app.emit("kvn://card-names", changed);
}

}  // namespace kvn::card_names
