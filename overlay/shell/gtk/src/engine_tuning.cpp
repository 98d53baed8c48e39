#include "engine_tuning.hpp"

#include <cstdlib>

namespace kvn_shell_gtk {

void tune_engine_environment() {
  // Pages are drawn in software (hardware acceleration is never used), so the
  // DMA-BUF renderer has nothing to carry; without it the app process does
  // not set it up.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The document's scripts are small and event-driven: the interpreter is
  // quick enough, and without the JIT tiers the web process stays smaller.
  ::setenv("JSC_useJIT", "false", 0);
}

WebKitMemoryPressureSettings* web_memory_pressure() {
  WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
  // The web process gives back caches early; it is never killed for its size.
  webkit_memory_pressure_settings_set_memory_limit(s, 160);
  webkit_memory_pressure_settings_set_conservative_threshold(s, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(s, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(s, 0);
  webkit_memory_pressure_settings_set_poll_interval(s, 10);
  return s;
}

}  // namespace kvn_shell_gtk
