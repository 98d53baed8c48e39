// Settings that keep the web engine's processes small.
#pragma once

namespace kvn_shell_gtk {

// Environment the engine's processes inherit. Call before any thread starts;
// a variable the user already set is left as it is.
void tune_engine_environment();

}  // namespace kvn_shell_gtk
