// The comp guide and minion pool windows.
#pragma once

#include <string>
#include <string_view>

#include <kvn_shell/app.hpp>

namespace kvn {

// Keeps only "-", "a"-"z" and "0"-"9".
std::string clean_slug(std::string_view slug);

// Each answers or rejects through `responder` semantics: nullopt is success,
// else the rejection text.
kvn_shell::Status open_comp_window(kvn_shell::App& app, std::string_view slug);
kvn_shell::Status open_pool_window(kvn_shell::App& app);
// The match history, label "history".
kvn_shell::Status open_history_window(kvn_shell::App& app);
void close_overlay_window(kvn_shell::App& app, std::string_view window_label);
// A new game: the comp chosen for the last one no longer applies, so its guide
// closes (and the comp is cleared) when either is there.
void close_comp_guide(kvn_shell::App& app);

}  // namespace kvn
