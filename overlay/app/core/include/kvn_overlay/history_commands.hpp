// The history window's commands.
#pragma once

#include <kvn_shell/app.hpp>

namespace kvn {

// "get_history", "get_history_version", "import_history", "get_hero_records",
// "export_history_csv", "open_export_folder" and
// "open_history_window". False for any other name. Database work is answered
// later from the history's threads, never on the main thread.
bool handle_history_command(kvn_shell::App& app, const kvn_shell::Invocation& call);

}  // namespace kvn
