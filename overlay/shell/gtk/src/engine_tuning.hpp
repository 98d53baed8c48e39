// Settings that keep the web engine's processes small.
#pragma once

#include <webkit2/webkit2.h>

namespace kvn_shell_gtk {

// Environment the engine's processes inherit. Call before any thread starts;
// a variable the user already set is left as it is.
void tune_engine_environment();

// Memory pressure settings for the web processes (free with
// webkit_memory_pressure_settings_free).
WebKitMemoryPressureSettings* web_memory_pressure();

}  // namespace kvn_shell_gtk
